// Virtual topologies: a Cartesian grid or a general graph carried by a communicator, the
// conversions between ranks and grid coordinates, and the reordering that places topology
// neighbours on one node. A topology record is held by one internal reference of each
// communicator that carries it. Guarded by the global lock.
#pragma once

#include <cstdint>
#include <span>

#include "mpi/core/handle_table.h"

namespace mpi {

enum class TopoType : std::int32_t { graph = 0, cart = 1 };
inline constexpr int NO_TOPOLOGY = -1;  // what MPI_Topo_test reports without one

struct topo_rec {
  rec_header_t header;
  TopoType type;
  std::int32_t ndims;
  std::int32_t* dims;     // ndims entries
  std::int32_t* periods;  // nonzero where the dimension wraps; ndims entries
  std::int32_t* coords;   // the calling task's own coordinates; ndims entries
  std::int32_t* index;    // graph: edges of nodes 0 .. i, one entry per node
  std::int32_t* edges;    // graph: the neighbour lists one after the other

  static constexpr auto table_kind = handle_kind_t::topo;
};

inline topo_rec& topo(int t) { return row<topo_rec>(t); }

// Most dimensions a grid may have: the coordinate scratch lists are sized for it.
inline constexpr int max_dims = 16384;

// A record with one internal reference. A graph of no nodes reads neither array.
void _make_topo_cart(std::span<const int> dims, std::span<const int> periods, int* t);
void _make_topo_graph(int nnodes, const int* index, const int* edges, int* t);
void release_topo(int t);

// The rank of the given coordinates, or PROC_NULL with `*bad` the first coordinate outside a
// non-periodic dimension.
int _cart_rank(const topo_rec& t, std::span<const std::int64_t> coords, std::int64_t* bad);
// The coordinates of `rank` in every dimension.
void _cart_coords(const topo_rec& t, int rank, std::int32_t* coords);

// Validates a graph description: degrees (173), edges (146), symmetry (183). No nodes, no edges.
int check_graph(int comm, int nnodes, const int* index, const int* edges);

// The new rank of this task in the reordered topology, -1 when it gets none. Both map even when
// no node holds two tasks.
int _mpi_cart_map(int comm, int ndims, const int* dims, const int* periods, int* newrank);
int _mpi_graph_map(int comm, int nnodes, const int* index, const int* edges, int* newrank);

// The greedy walk that lays a graph's nodes out so that neighbours sit next to each other:
// map[position] = node.
void _mpi_find_graph_map(int n, const int* index, const int* edges, int* map);

// The application's calls: argument checks, then the work.
int topo_test(int comm, int* status);
int cartdim_get(int comm, int* ndims);
int cart_get(int comm, int maxdims, int* dims, int* periods, int* coords);
int cart_rank(int comm, const int* coords, int* rank);
int cart_coords(int comm, int rank, int maxdims, int* coords);
int cart_shift(int comm, int direction, int disp, int* source, int* dest);
int cart_sub(int comm, const int* remain_dims, int* newcomm);
int graphdims_get(int comm, int* nnodes, int* nedges);
int graph_get(int comm, int maxindex, int maxedges, int* index, int* edges);
int graph_neighbors_count(int comm, int rank, int* count);
int graph_neighbors(int comm, int rank, int maxneighbors, int* neighbors);
int dims_create(int nnodes, int ndims, int* dims);
int cart_create(int comm, int ndims, const int* dims, const int* periods, int reorder,
                int* newcomm);
int graph_create(int comm, int nnodes, const int* index, const int* edges, int reorder,
                 int* newcomm);
int cart_map(int comm, int ndims, const int* dims, const int* periods, int* newrank);
int graph_map(int comm, int nnodes, const int* index, const int* edges, int* newrank);

}  // namespace mpi
