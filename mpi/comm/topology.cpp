/*
 * Creates Cartesian and graph topologies, answers queries about them and factors a task count into
 * grid extents. Calls validate their arguments in a fixed order before doing any work, since later
 * checks index arrays with values that earlier ones have bounded. The constructors build a
 * topology record, then a communicator that carries it, either over the leading tasks or through a
 * split by reordered rank. Grid queries rest on a pair of inverse conversions between rank and
 * coordinates, with the last dimension varying fastest. Graph queries slice one edge array by
 * cumulative degree counts.
 */
#include "mpi/comm/topology.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "mpi/comm/comm.h"
#include "mpi/comm/node_layout.h"
#include "mpi/comm/services.h"
#include "mpi/core/memory.h"

namespace mpi {

namespace {

int report(int comm, Err code, std::int64_t value) { return _do_error(comm, int(code), value, 1); }

// The copy belongs to the topology record, which frees it in release_topo; the application's array
// is not kept.
std::int32_t* copy_of(const int* from, std::size_t n) {
  auto* to = static_cast<std::int32_t*>(_mem_alloc(sizeof(std::int32_t) * n));
  std::copy_n(from, n, to);
  return to;
}

}  // namespace

void _make_topo_cart(std::span<const int> dims, std::span<const int> periods, int* t) {
  const int h = alloc_record(handle_kind_t::topo, 0);
  topo_rec& r = topo(h);
  r.type = TopoType::cart;
  r.ndims = int(dims.size());
  r.dims = copy_of(dims.data(), dims.size());
  r.periods = copy_of(periods.data(), periods.size());
  r.coords = static_cast<std::int32_t*>(_mem_alloc(sizeof(std::int32_t) * dims.size()));
  // The task's rank in the new communicator is not known yet, so the coordinates are zeros until
  // cart_create or cart_sub fills them in.
  std::fill_n(r.coords, dims.size(), 0);
  r.index = r.edges = nullptr;
  *t = h;
}

void _make_topo_graph(int nnodes, const int* index, const int* edges, int* t) {
  const int h = alloc_record(handle_kind_t::topo, 0);
  topo_rec& r = topo(h);
  r.type = TopoType::graph;
  r.ndims = 0;
  r.dims = r.periods = r.coords = nullptr;
  // No nodes means no edges: neither array is read.
  const int nedges = nnodes == 0 ? 0 : index[nnodes - 1];
  r.index = copy_of(index, nnodes);
  r.edges = copy_of(edges, nedges);
  *t = h;
}

// Serves both kinds of record: the arrays a kind does not use are null, and freeing null does
// nothing.
void release_topo(int t) {
  topo_rec& r = topo(t);
  for (std::int32_t** a : {&r.dims, &r.periods, &r.coords, &r.index, &r.edges}) {
    std::free(*a);
    *a = nullptr;
  }
}

namespace {
// The constant exists for its side effect: the comma expression installs release_topo in the
// release table during static initialisation.
const bool topo_release_registered =
    (release_contents[int(handle_kind_t::topo)] = release_topo, true);
}

// Folds the coordinates in row-major order: in a 3 by 4 grid, (2,1) gives 2*4+1 = 9. Coordinates
// are 64-bit so that a caller can add a displacement without wrapping. `*bad` is written only on
// failure.
int _cart_rank(const topo_rec& t, std::span<const std::int64_t> coords, std::int64_t* bad) {
  std::int64_t rank = 0;
  for (int i = 0; i < t.ndims; ++i) {
    std::int64_t c = coords[i];
    const std::int64_t extent = t.dims[i];
    if (t.periods[i]) {
      c %= extent;
      // The remainder takes the sign of the dividend, so -1 in a periodic extent of 4 gives -1 and
      // is lifted to 3.
      if (c < 0) c += extent;
    } else if (c < 0 || c >= extent) {
      *bad = c;
      return PROC_NULL_RANK;
    }
    rank = rank * extent + c;
  }
  return int(rank);
}

// Undoes _cart_rank by peeling off the fastest dimension first: in a 3 by 4 grid, rank 9 gives 9%4
// = 1, then 9/4 = 2, hence (2,1). The loop has to run from the last dimension down.
void _cart_coords(const topo_rec& t, int rank, std::int32_t* coords) {
  for (int i = t.ndims - 1; i >= 0; --i) {
    coords[i] = rank % t.dims[i];
    rank /= t.dims[i];
  }
}

namespace {

// The topology of a communicator that must carry one of `type`: 133 (grid) or 132 (graph).
int check_topo(int comm, TopoType type) {
  if (int e = check_comm(comm)) return e;
  const int t = mpi::comm(comm).topo;
  if (t != -1 && topo(t).type == type) return 0;
  return report(comm, type == TopoType::cart ? Err::not_cart : Err::not_graph, comm);
}

// The communicator must carry a topology, as -1 is no record; callers run check_topo first.
const topo_rec& topo_of(int comm) { return topo(mpi::comm(comm).topo); }

int group_size_of(int comm) { return local_group(comm).size; }

// index holds running totals, so a node's list starts where the previous one ends. With index
// {2,3,4}, node 1 owns just edges[2], and node 0 starts at 0.
int first_edge(const topo_rec& t, int rank) { return rank > 0 ? t.index[rank - 1] : 0; }

// The grid's size, or the error that it cannot be: an extent below 1 (122), or a product beyond
// the group (142) — reported as soon as the running product passes the group size, so that no
// product wraps.
int check_grid(int comm, int ndims, const int* dims, std::int64_t* product) {
  if (ndims < 1) return report(0, Err::bad_ndims, ndims);
  if (int e = refuse_null(dims, Arg::dims, comm)) return e;
  // All extents are checked before any multiplication, so {100, 0} on 8 tasks is reported as a bad
  // extent and not as too many nodes.
  for (int i = 0; i < ndims; ++i)
    if (dims[i] < 1) return report(comm, Err::bad_dims, dims[i]);
  const std::int64_t size = group_size_of(comm);
  std::int64_t n = 1;
  for (int i = 0; i < ndims; ++i) {
    // Before each step n is at most the group size, an int, so its product with another int fits
    // in 64 bits.
    n *= dims[i];
    if (n > size) return report(comm, Err::bad_node_count, n);
  }
  *product = n;
  return 0;
}

}  // namespace

// Errors are reported with the lock kept; the caller returns the code.
int check_graph(int comm, int nnodes, const int* index, const int* edges) {
  if (nnodes == 0) return 0;
  if (int e = refuse_null(index, Arg::index, comm)) return e;
  // A non-decreasing index that starts at 0 or more makes its last entry a valid edge count and
  // each list a valid range. The steps below depend on that.
  for (int i = 0; i < nnodes; ++i) {
    const int degree = index[i] - (i > 0 ? index[i - 1] : 0);
    if (degree < 0) return report(comm, Err::decreasing_index, degree);
  }
  const int nedges = index[nnodes - 1];
  if (nedges > 0) {
    if (int e = refuse_null(edges, Arg::edges, comm)) return e;
  }
  for (int k = 0; k < nedges; ++k)
    if (edges[k] < 0 || edges[k] >= nnodes) return report(comm, Err::edge_out_of_range, edges[k]);
  // Each edge from i to j needs i somewhere in j's list. With index {1,1} and edges {1}, node 0
  // names node 1 but node 1's list is empty, so the graph is refused. Only presence counts: a
  // neighbour listed twice on one side and once on the other passes. The range check above must
  // come first, because j is used as an index.
  for (int i = 0; i < nnodes; ++i) {
    for (int k = i > 0 ? index[i - 1] : 0; k < index[i]; ++k) {
      const int j = edges[k];
      const int* begin = edges + (j > 0 ? index[j - 1] : 0);
      if (std::find(begin, edges + index[j], i) == edges + index[j])
        return report(comm, Err::graph_not_symmetric, ERR_NO_VALUE);
    }
  }
  return 0;
}

int topo_test(int comm, int* status) {
  if (int e = check_comm(comm)) return e;
  if (int e = refuse_null(status, Arg::status, comm)) return e;
  const int t = mpi::comm(comm).topo;
  *status = t == -1 ? NO_TOPOLOGY : int(topo(t).type);
  return 0;
}

int cartdim_get(int comm, int* ndims) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  if (int e = refuse_null(ndims, Arg::ndims, comm)) return e;
  *ndims = topo_of(comm).ndims;
  return 0;
}

int cart_get(int comm, int maxdims, int* dims, int* periods, int* coords) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  if (maxdims < 0) return report(comm, Err::negative_array_length, maxdims);
  const topo_rec& t = topo_of(comm);
  // A short maxdims truncates the answer without an error. When nothing is to be copied, null
  // arrays are accepted.
  const int n = std::min(t.ndims, maxdims);
  if (n > 0) {
    if (int e = refuse_null(dims, Arg::dims, comm)) return e;
    if (int e = refuse_null(periods, Arg::periods, comm)) return e;
    if (int e = refuse_null(coords, Arg::coords, comm)) return e;
  }
  std::copy_n(t.dims, n, dims);
  std::copy_n(t.periods, n, periods);
  std::copy_n(t.coords, n, coords);
  return 0;
}

int cart_rank(int comm, const int* coords, int* rank) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  const topo_rec& t = topo_of(comm);
  if (int e = refuse_null(coords, Arg::coords, comm)) return e;
  if (int e = refuse_null(rank, Arg::rank, comm)) return e;
  // Widened to the 64-bit form that _cart_rank takes. Coordinates outside a periodic dimension are
  // wrapped and not refused.
  std::vector<std::int64_t> c(coords, coords + t.ndims);
  std::int64_t bad = 0;
  const int r = _cart_rank(t, c, &bad);
  if (r == PROC_NULL_RANK) return report(comm, Err::coord_out_of_range, bad);
  *rank = r;
  return 0;
}

int cart_coords(int comm, int rank, int maxdims, int* coords) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  if (rank < 0 || rank >= group_size_of(comm)) return report(comm, Err::rank_out_of_range, rank);
  if (maxdims < 0) return report(comm, Err::negative_array_length, maxdims);
  if (maxdims > 0) {
    if (int e = refuse_null(coords, Arg::coords, comm)) return e;
  }
  // With fewer slots than dimensions the caller gets the leading true coordinates.
  const topo_rec& t = topo_of(comm);
  // Decoding yields the last dimension first, so a full scratch list is needed even when the
  // caller wants only the leading entries.
  std::vector<std::int32_t> all(t.ndims);
  _cart_coords(t, rank, all.data());
  std::copy_n(all.begin(), std::min(maxdims, t.ndims), coords);
  return 0;
}

// Decodes the caller's own rank, then moves one coordinate forward for the destination and back
// for the source. Stepping off a non-periodic edge is a normal result here: the rank is PROC_NULL
// and `bad` is ignored. At coordinate 3 of extent 4 with disp 1, the source has coordinate 2, and
// the destination is PROC_NULL, or coordinate 0 if the dimension is periodic.
int cart_shift(int comm, int direction, int disp, int* source, int* dest) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  const topo_rec& t = topo_of(comm);
  if (direction < 0 || direction >= t.ndims) return report(comm, Err::bad_direction, direction);
  if (int e = refuse_null(source, Arg::rank_source, comm)) return e;
  if (int e = refuse_null(dest, Arg::rank_dest, comm)) return e;
  std::vector<std::int32_t> own(t.ndims);
  _cart_coords(t, local_group(comm).my_rank, own.data());
  std::vector<std::int64_t> c(own.begin(), own.end());
  std::int64_t bad;
  // Widened before adding, since the coordinate plus a large displacement may not fit in an int.
  c[direction] = std::int64_t(own[direction]) + disp;
  *dest = _cart_rank(t, c, &bad);
  c[direction] = std::int64_t(own[direction]) - disp;
  *source = _cart_rank(t, c, &bad);
  return 0;
}

int graphdims_get(int comm, int* nnodes, int* nedges) {
  if (int e = check_topo(comm, TopoType::graph)) return e;
  if (int e = refuse_null(nnodes, Arg::nnodes, comm)) return e;
  if (int e = refuse_null(nedges, Arg::nedges, comm)) return e;
  // The record stores no node count; the group size stands in for it, one task per node.
  const int n = group_size_of(comm);
  *nnodes = n;
  *nedges = n == 0 ? 0 : topo_of(comm).index[n - 1];
  return 0;
}

int graph_get(int comm, int maxindex, int maxedges, int* index, int* edges) {
  if (int e = check_topo(comm, TopoType::graph)) return e;
  if (maxindex < 0) return report(comm, Err::negative_array_length, maxindex);
  if (maxedges < 0) return report(comm, Err::negative_array_length, maxedges);
  const topo_rec& t = topo_of(comm);
  const int n = group_size_of(comm);
  // Null is refused only when at least one entry would be written, so a caller may pass a zero
  // length with a null array. The edges below follow the same rule.
  if (std::min(n, maxindex) > 0) {
    if (int e = refuse_null(index, Arg::index, comm)) return e;
  }
  if (std::min(n == 0 ? 0 : t.index[n - 1], maxedges) > 0) {
    if (int e = refuse_null(edges, Arg::edges, comm)) return e;
  }
  std::copy_n(t.index, std::min(n, maxindex), index);
  std::copy_n(t.edges, std::min(n == 0 ? 0 : t.index[n - 1], maxedges), edges);
  return 0;
}

int graph_neighbors_count(int comm, int rank, int* count) {
  if (int e = check_topo(comm, TopoType::graph)) return e;
  if (rank < 0 || rank >= group_size_of(comm)) return report(comm, Err::rank_out_of_range, rank);
  const topo_rec& t = topo_of(comm);
  if (int e = refuse_null(count, Arg::nneighbors, comm)) return e;
  *count = t.index[rank] - first_edge(t, rank);
  return 0;
}

int graph_neighbors(int comm, int rank, int maxneighbors, int* neighbors) {
  if (int e = check_topo(comm, TopoType::graph)) return e;
  if (rank < 0 || rank >= group_size_of(comm)) return report(comm, Err::rank_out_of_range, rank);
  if (maxneighbors < 0) return report(comm, Err::negative_array_length, maxneighbors);
  const topo_rec& t = topo_of(comm);
  const int first = first_edge(t, rank);
  // The number copied is the smaller of the caller's room and the node's degree, so a short array
  // gets the first neighbours without an error.
  if (std::min(maxneighbors, t.index[rank] - first) > 0) {
    if (int e = refuse_null(neighbors, Arg::neighbors, comm)) return e;
  }
  std::copy_n(t.edges + first, std::min(maxneighbors, t.index[rank] - first), neighbors);
  return 0;
}

namespace {

// The factor search of MPI_Dims_create: splits `rest` into `level` + 1 factors taken from the
// candidate list, each level's factor no larger than its co-factor, minimising the sum of
// reciprocals. The first solution of least cost stays.
struct FactorSearch {
  // Held by reference, so the list must outlive the search. It is in ascending order, which
  // decides which of several equal solutions is met first.
  const std::vector<std::int64_t>& candidates;
  std::vector<std::int64_t> chosen, best;  // indexed by level; slot 0 is the final rest
  double best_cost = 1e9;

  // Above level 1 it fixes one factor and recurses on the quotient; level 1 picks the last pair
  // and scores the whole set. For 12 in three factors, 2 at level 2 leaves 6, and 2 at level 1
  // leaves 3, costing 1/2+1/2+1/3. The later 3,2,2 costs the same and does not replace it, so best
  // is {3,2,2} from slot 0 up.
  void search(int level, std::int64_t rest, double cost) {
    for (std::int64_t c : candidates) {
      if (rest % c != 0) continue;
      chosen[level] = c;
      if (level > 1) {
        if (c <= rest / c) search(level - 1, rest / c, cost + 1.0 / double(c));
        continue;
      }
      const std::int64_t last = rest / c;  // exact: c divides rest
      const double total = (cost + 1.0 / double(c)) + 1.0 / double(last);
      // The margin keeps rounding noise from letting an equal solution displace an earlier one. At
      // level 1 both orders of a pair come up, the smaller c first, so the larger factor stays in
      // slot 0.
      if (best_cost > total + 1e-6) {
        best_cost = total;
        best = chosen;
        best[0] = last;
      }
    }
  }
};

}  // namespace

// Entries of 0 are free and get filled in; positive ones are kept and must divide nnodes. The
// quotient left by the fixed entries is spread over the free positions.
int dims_create(int nnodes, int ndims, int* dims) {
  if (nnodes < 0) return report(0, Err::bad_node_count, nnodes);
  if (ndims < 1) return report(0, Err::bad_ndims, ndims);
  if (int e = refuse_null(dims, Arg::dims, 0)) return e;
  for (int i = 0; i < ndims; ++i)
    if (dims[i] < 0) return report(0, Err::bad_dims, dims[i]);

  std::vector<int> free_positions;
  for (int i = 0; i < ndims; ++i)
    if (dims[i] == 0) free_positions.push_back(i);
  const int f = int(free_positions.size());
  // A grid of no nodes has no extents to give its free dimensions.
  if (nnodes == 0 && f > 0) return report(0, Err::bad_node_count, nnodes);
  // Once the product passes nnodes no grid fits: the quotient is 0, and so is the value reported,
  // whatever the entries still to come. Stopping there keeps the product from wrapping. A grid of
  // no nodes reports its whole product, held at the largest 64-bit value rather than wrap.
  std::int64_t product = 1;
  for (int i = 0; i < ndims; ++i) {
    if (dims[i] == 0) continue;
    product = product > std::numeric_limits<std::int64_t>::max() / dims[i]
                  ? std::numeric_limits<std::int64_t>::max()
                  : product * dims[i];
    if (nnodes > 0 && product > nnodes) return report(0, Err::bad_dims, 0);
  }
  const std::int64_t q = nnodes / product;
  // Catches fixed extents that do not divide the node count: 12 nodes with {5,0} give q = 2, and
  // 10 is not 12.
  if (q * product != nnodes) return report(0, Err::bad_dims, q * product);
  // With nothing to fill in, the fixed extents must multiply to exactly nnodes. This also refuses
  // nnodes 0, where q is 0.
  if (f == 0) return q == 1 ? 0 : report(0, Err::bad_dims, product);
  if (f == 1) {
    dims[free_positions[0]] = int(q);
    return 0;
  }

  // Trial division up to the square root finds divisors in pairs, and reversing the upper halves
  // makes the joined list ascend: for 12, 1,2,3 then 4,6,12. A perfect square lists its root
  // twice, which costs a repeated trial but changes no result.
  std::vector<std::int64_t> front, back;
  for (std::int64_t d = 1; d * d <= q; ++d)
    if (q % d == 0) {
      front.push_back(d);
      back.push_back(q / d);
    }
  std::reverse(back.begin(), back.end());
  front.insert(front.end(), back.begin(), back.end());
  FactorSearch s{front, std::vector<std::int64_t>(f), {}};
  // Candidate 1 divides everything, so at least one solution is found and best is filled before it
  // is read.
  s.search(f - 1, q, 0.0);
  // Slot 0 goes to the first free position. For 12 nodes and {0,2,0}, q is 6, best is {3,2} and
  // dims becomes {3,2,2}.
  for (int k = 0; k < f; ++k) dims[free_positions[k]] = int(s.best[k]);
  return 0;
}

namespace {

// The body of both constructors. The communicator holds the topology `t` over the first `n` tasks
// of `comm`, or, reordered, over the ranks that `map` gives; this call's reference on `t` goes.
template <class Map>
int make_topology_comm(int comm, int t, int n, bool reorder, Map map, int* newcomm) {
  // Keeps the parent communicator referenced throughout, because the split communicates and the
  // global lock can be given up meanwhile.
  CallRef hold(handle_kind_t::comm, comm);
  int e;
  if (reorder && _use_permutated_list) {
    int r = -1;
    e = map(&r);
    // A task without a new rank still has to take part, as the split is collective; the undefined
    // colour leaves it with NULL_COMM. The others share colour 0 and are ordered by their mapped
    // rank.
    if (e == 0) e = _mpi_comm_split(comm, r != -1 ? 0 : UNDEFINED_COLOR, r, newcomm);
    if (e == 0 && *newcomm != NULL_COMM) {
      // The split knows nothing of the topology, so it is attached here with a reference of its
      // own, which outlasts the drop at the end.
      mpi::comm(*newcomm).topo = t;
      take_ref(handle_kind_t::topo, t);
    }
  } else {
    int g;
    _make_group({local_group(comm).task_of, size_t(n)}, &g, 0);
    e = _make_comm(0, comm, g, -1, t, mpi::comm(comm).errhandler, 0, nullptr, newcomm, 1);
    drop_made_group(g);
  }
  // Runs on success and failure alike, so a task that the split leaves out does not keep the
  // record alive.
  drop_ref(handle_kind_t::topo, t);
  return e;
}

}  // namespace

int cart_create(int comm, int ndims, const int* dims, const int* periods, int reorder,
                int* newcomm) {
  if (int e = check_comm(comm)) return e;
  if (is_inter(comm)) return report(comm, Err::intercomm_not_allowed, comm);
  std::int64_t n;
  if (int e = check_grid(comm, ndims, dims, &n)) return e;
  if (int e = refuse_null(periods, Arg::periods, comm)) return e;
  if (int e = refuse_null(newcomm, Arg::comm_cart, comm)) return e;
  int t;
  _make_topo_cart({dims, size_t(ndims)}, {periods, size_t(ndims)}, &t);
  auto map = [&](int* r) { return _mpi_cart_map(comm, ndims, dims, periods, r); };
  // check_grid has bounded n by the group size, so the cast to int loses nothing.
  if (int e = make_topology_comm(comm, t, int(n), reorder != 0, map, newcomm)) return e;
  // Tasks outside the grid get no communicator and have no coordinates to set. For the rest, the
  // rank is known only now, and after reordering it may differ from the one in the parent.
  if (*newcomm != NULL_COMM) {
    topo_rec& own = topo(mpi::comm(*newcomm).topo);
    _cart_coords(own, local_group(*newcomm).my_rank, own.coords);
  }
  return 0;
}

int graph_create(int comm, int nnodes, const int* index, const int* edges, int reorder,
                 int* newcomm) {
  if (int e = check_comm(comm)) return e;
  if (is_inter(comm)) return report(comm, Err::intercomm_not_allowed, comm);
  // Fewer nodes than tasks is allowed, and so is none; the tasks left over get no place in the
  // graph.
  if (nnodes < 0 || nnodes > group_size_of(comm)) return report(comm, Err::bad_node_count, nnodes);
  if (int e = check_graph(comm, nnodes, index, edges)) return e;
  if (int e = refuse_null(newcomm, Arg::comm_graph, comm)) return e;
  int t;
  _make_topo_graph(nnodes, index, edges, &t);
  auto map = [&](int* r) { return _mpi_graph_map(comm, nnodes, index, edges, r); };
  return make_topology_comm(comm, t, nnodes, reorder != 0, map, newcomm);
}

int cart_sub(int comm, const int* remain_dims, int* newcomm) {
  if (int e = check_topo(comm, TopoType::cart)) return e;
  // A grid of no dimensions, as left by dropping them all, never reads remain_dims, so null is
  // accepted for it.
  if (topo_of(comm).ndims > 0) {
    if (int e = refuse_null(remain_dims, Arg::remain_dims, comm)) return e;
  }
  if (int e = refuse_null(newcomm, Arg::newcomm, comm)) return e;
  CallRef hold(handle_kind_t::comm, comm);
  const topo_rec& t = topo_of(comm);
  std::vector<int> dims, periods;
  // Dropped dimensions form the colour and kept ones the key, both in row-major order. In a 2 by 3
  // by 4 grid, (1,2,3) with the middle dimension dropped has colour 1*3+2 = 5 and key (1*2+1)*4+3
  // = 15. Starting from 1 adds the same offset for each task, 8 in this key, so the order still
  // matches the rank in the subgrid, here 7.
  std::int64_t color = 1, key = 1;
  for (int i = 0; i < t.ndims; ++i) {
    if (remain_dims[i]) {
      dims.push_back(t.dims[i]);
      periods.push_back(t.periods[i]);
      key = key * t.dims[i] + t.coords[i];
    } else {
      color = color * t.dims[i] + t.coords[i];
    }
  }
  // dims and periods were copied out above, so the parent's record is not read after this call.
  if (int e = _mpi_comm_split(comm, int(color), int(key), newcomm)) return e;
  if (*newcomm == NULL_COMM) return 0;
  int sub;
  _make_topo_cart(dims, periods, &sub);
  mpi::comm(*newcomm).topo = sub;
  // Ranks follow the key order, so decoding the new rank gives this task's kept coordinates.
  _cart_coords(topo(sub), local_group(*newcomm).my_rank, topo(sub).coords);
  return 0;
}

// Makes the same checks as cart_create but builds no record or communicator; it just returns the
// rank that reordering would give. The size n is needed only by the check.
int cart_map(int comm, int ndims, const int* dims, const int* periods, int* newrank) {
  if (int e = check_comm(comm)) return e;
  if (is_inter(comm)) return report(comm, Err::intercomm_not_allowed, comm);
  std::int64_t n;
  if (int e = check_grid(comm, ndims, dims, &n)) return e;
  if (int e = refuse_null(periods, Arg::periods, comm)) return e;
  if (int e = refuse_null(newrank, Arg::newrank, comm)) return e;
  return _mpi_cart_map(comm, ndims, dims, periods, newrank);
}

int graph_map(int comm, int nnodes, const int* index, const int* edges, int* newrank) {
  if (int e = check_comm(comm)) return e;
  if (is_inter(comm)) return report(comm, Err::intercomm_not_allowed, comm);
  if (nnodes < 0 || nnodes > group_size_of(comm)) return report(comm, Err::bad_node_count, nnodes);
  // Must precede the mapping, which receives the raw arrays and so gets only ordered, in-range and
  // symmetric ones.
  if (int e = check_graph(comm, nnodes, index, edges)) return e;
  if (int e = refuse_null(newrank, Arg::newrank, comm)) return e;
  return _mpi_graph_map(comm, nnodes, index, edges, newrank);
}

}  // namespace mpi
