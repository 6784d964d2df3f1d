// The topology routines of the C interface.
#include <mpi.h>

#include "mpi/comm/entry_frame.h"
#include "mpi/comm/topology.h"
#include "mpi/core/entry_point.h"

namespace mpi {

// Exposes the topology calls of the C interface; the topology work itself is done by the
// lower-case functions that the bodies call. MPI_ENTRY gives each routine a hidden body, an
// exported PMPI_ alias and a weak MPI_ alias that a profiling library can replace. Each body hands
// its public name and a lambda to `framed`, and the lambda's result becomes the return code.
// Inside that frame, calls on an existing communicator run through `traced`, and those that
// produce a new one through `traced_making`.
MPI_ENTRY(int, Cart_create, MPI_Comm comm_old, int ndims, const int dims[], const int periods[],
          int reorder, MPI_Comm* comm_cart) {
  return framed("MPI_Cart_create", [&] {
    // Takes the address `comm_cart`, not a handle, because the new handle exists only once the
    // inner call has stored it.
    return traced_making(comm_old, comm_cart, [&] {
      return cart_create(comm_old, ndims, dims, periods, reorder, comm_cart);
    });
  });
}

MPI_ENTRY(int, Dims_create, int nnodes, int ndims, int dims[]) {
  // No communicator is passed, so there is nothing to hand to `traced`; `dims` is both input and
  // output, with nonzero entries kept as constraints: 6 nodes with {0, 3} give {2, 3}.
  return framed("MPI_Dims_create", [&] { return dims_create(nnodes, ndims, dims); });
}

MPI_ENTRY(int, Graph_create, MPI_Comm comm_old, int nnodes, const int index[], const int edges[],
          int reorder, MPI_Comm* comm_graph) {
  return framed("MPI_Graph_create", [&] {
    return traced_making(comm_old, comm_graph, [&] {
      // `index` holds cumulative degrees: with {2, 3, 4}, node 0 owns edges[0] and edges[1], and
      // node 1 owns edges[2].
      return graph_create(comm_old, nnodes, index, edges, reorder, comm_graph);
    });
  });
}

MPI_ENTRY(int, Topo_test, MPI_Comm comm, int* status) {
  return framed("MPI_Topo_test",
                [&] { return traced(comm, [&] { return topo_test(comm, status); }); });
}

MPI_ENTRY(int, Graphdims_get, MPI_Comm comm, int* nnodes, int* nedges) {
  return framed("MPI_Graphdims_get",
                [&] { return traced(comm, [&] { return graphdims_get(comm, nnodes, nedges); }); });
}

MPI_ENTRY(int, Graph_get, MPI_Comm comm, int maxindex, int maxedges, int index[], int edges[]) {
  return framed("MPI_Graph_get", [&] {
    // `maxindex` and `maxedges` are the capacities of the caller's arrays; MPI_Graphdims_get
    // supplies the sizes needed.
    return traced(comm, [&] { return graph_get(comm, maxindex, maxedges, index, edges); });
  });
}

MPI_ENTRY(int, Cartdim_get, MPI_Comm comm, int* ndims) {
  return framed("MPI_Cartdim_get",
                [&] { return traced(comm, [&] { return cartdim_get(comm, ndims); }); });
}

MPI_ENTRY(int, Cart_get, MPI_Comm comm, int maxdims, int dims[], int periods[], int coords[]) {
  return framed("MPI_Cart_get", [&] {
    return traced(comm, [&] { return cart_get(comm, maxdims, dims, periods, coords); });
  });
}

MPI_ENTRY(int, Cart_rank, MPI_Comm comm, const int coords[], int* rank) {
  // `coords` comes without a length, so it must hold one entry per grid dimension.
  return framed("MPI_Cart_rank",
                [&] { return traced(comm, [&] { return cart_rank(comm, coords, rank); }); });
}

MPI_ENTRY(int, Cart_coords, MPI_Comm comm, int rank, int maxdims, int coords[]) {
  return framed("MPI_Cart_coords", [&] {
    return traced(comm, [&] { return cart_coords(comm, rank, maxdims, coords); });
  });
}

MPI_ENTRY(int, Graph_neighbors_count, MPI_Comm comm, int rank, int* nneighbors) {
  return framed("MPI_Graph_neighbors_count", [&] {
    return traced(comm, [&] { return graph_neighbors_count(comm, rank, nneighbors); });
  });
}

MPI_ENTRY(int, Graph_neighbors, MPI_Comm comm, int rank, int maxneighbors, int neighbors[]) {
  return framed("MPI_Graph_neighbors", [&] {
    return traced(comm, [&] { return graph_neighbors(comm, rank, maxneighbors, neighbors); });
  });
}

MPI_ENTRY(int, Cart_shift, MPI_Comm comm, int direction, int disp, int* rank_source,
          int* rank_dest) {
  return framed("MPI_Cart_shift", [&] {
    // Past a non-periodic edge the result is MPI_PROC_NULL: on a line of 4 with `disp` 1, rank 0
    // has no source and destination 1.
    return traced(comm, [&] { return cart_shift(comm, direction, disp, rank_source, rank_dest); });
  });
}

MPI_ENTRY(int, Cart_sub, MPI_Comm comm, const int remain_dims[], MPI_Comm* newcomm) {
  return framed("MPI_Cart_sub", [&] {
    // One flag per dimension: a 2 x 3 x 4 grid with {0, 1, 1} splits into two 3 x 4 grids.
    return traced_making(comm, newcomm, [&] { return cart_sub(comm, remain_dims, newcomm); });
  });
}

MPI_ENTRY(int, Cart_map, MPI_Comm comm, int ndims, const int dims[], const int periods[],
          int* newrank) {
  return framed("MPI_Cart_map", [&] {
    // Only a rank is produced, hence `traced` although the arguments resemble those of
    // MPI_Cart_create.
    return traced(comm, [&] { return cart_map(comm, ndims, dims, periods, newrank); });
  });
}

MPI_ENTRY(int, Graph_map, MPI_Comm comm, int nnodes, const int index[], const int edges[],
          int* newrank) {
  return framed("MPI_Graph_map", [&] {
    return traced(comm, [&] { return graph_map(comm, nnodes, index, edges, newrank); });
  });
}

}  // namespace mpi
