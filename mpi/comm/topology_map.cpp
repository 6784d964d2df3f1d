// Topology reordering: every task lays the topology's nodes out in the same greedy walk, which
// keeps neighbours next to each other, and takes the node at its own position in the node order
// of its group, so that consecutive walk positions, and with them neighbours, share a node. No
// messages: each task computes the whole walk and keeps its own rank.
#include <algorithm>
#include <vector>

#include "mpi/comm/comm.h"
#include "mpi/comm/node_layout.h"
#include "mpi/comm/topology.h"

namespace mpi {

namespace {

// A graph as cumulative degrees and concatenated neighbour lists.
struct Adjacency {
  std::vector<int> index, edges;
};

struct Graph {
  const int* index;
  const int* edges;
  std::span<const int> neighbours(int v) const {
    const int first = v > 0 ? index[v - 1] : 0;
    return {edges + first, size_t(index[v] - first)};
  }
  bool adjacent(int v, int u) const {
    for (int a : neighbours(v))
      if (a == u) return true;
    return false;
  }
};

// The calling task's place in a topology of n nodes: `direct` when its rank stands as it is
// (no node holds two of the group's tasks), else its position in the group's node order. -1 for
// a task beyond the topology.
struct Place {
  int pos;
  bool direct;
};

Place find_topo_perm_list(int comm, int n) {
  const int g = mpi::comm(comm).group;
  group_rec& r = group(g);
  // Without a world layout no group can have one: ranks stand as they are.
  if (_use_permutated_list && r.node_order == nullptr) _mpi_gen_subpermlist(g);
  if (!_use_permutated_list || r.max_tpn <= 1) return {r.my_rank < n ? r.my_rank : -1, true};
  const int pos = r.node_pos[r.my_rank];
  return pos < n ? Place{pos, false} : Place{-1, true};
}

// The lowest-numbered unplaced neighbour of `target`, or else the unplaced node with the fewest
// unplaced neighbours, then the most placed ones, then the most recently placed neighbour; the
// highest-numbered node wins a full tie.
int find_corner(const Graph& g, int n, const std::vector<int>& vis, int target) {
  int best = n, best_u = 0, best_w = 0, best_m = 0;
  for (int v = 0; v < n; ++v) {
    if (vis[v]) continue;
    int u = 0, w = 0, m = 0;
    for (int a : g.neighbours(v)) {
      if (!vis[a]) {
        ++u;
        continue;
      }
      if (a == target) return v;
      ++w;
      m = std::max(m, vis[a]);
    }
    if (best == n || u < best_u || (u == best_u && (w > best_w || (w == best_w && m >= best_m)))) {
      best = v;
      best_u = u;
      best_w = w;
      best_m = m;
    }
  }
  return best;
}

// The first unplaced neighbour of the listed nodes, visited forward or backward, that is adjacent
// to `target`; -1 when none is.
int find_neighbor_match(std::span<const int> list, bool forward, int target, const Graph& g,
                        const std::vector<int>& vis) {
  for (size_t k = 0; k < list.size(); ++k) {
    const int u = forward ? list[k] : list[list.size() - 1 - k];
    for (int a : g.neighbours(u))
      if (!vis[a] && g.adjacent(a, target)) return a;
  }
  return -1;
}

// Self-loops and repeated neighbours go; first occurrences keep their order.
Adjacency clean_graph(int n, const int* index, const int* edges) {
  Adjacency out;
  out.index.reserve(n);
  const Graph g{index, edges};
  for (int v = 0; v < n; ++v) {
    const size_t first = out.edges.size();
    for (int a : g.neighbours(v)) {
      if (a == v) continue;
      bool repeated = false;
      for (size_t k = first; k < out.edges.size(); ++k) repeated |= out.edges[k] == a;
      if (!repeated) out.edges.push_back(a);
    }
    out.index.push_back(int(out.edges.size()));
  }
  return out;
}

// The grid as a graph, numbered with dimension 0 varying fastest: per dimension the previous and
// the next node, wrapping where the dimension is periodic, without the node itself or an entry
// equal to the one just kept.
Adjacency grid_graph(int ndims, const int* dims, const int* periods, int n) {
  Adjacency out;
  out.index.reserve(n);
  for (int v = 0; v < n; ++v) {
    std::int64_t stride = 1;
    const size_t first = out.edges.size();
    auto keep = [&](std::int64_t a) {
      if (a == v || (out.edges.size() > first && out.edges.back() == a)) return;
      out.edges.push_back(int(a));
    };
    for (int i = 0; i < ndims; ++i) {
      const std::int64_t period = stride * dims[i], r = v % period;
      if (r >= stride)
        keep(v - stride);
      else if (periods[i])
        keep(v - stride + period);
      if (r + stride < period)
        keep(v + stride);
      else if (periods[i] && dims[i] > 1)
        keep(v + stride - period);
      stride = period;
    }
    out.index.push_back(int(out.edges.size()));
  }
  return out;
}

}  // namespace

void _mpi_find_graph_map(int n, const int* index, const int* edges, int* map) {
  const Graph g{index, edges};
  std::vector<int> vis(n, 0);  // 0 unplaced, else position + 1
  std::fill_n(map, n, -1);
  int pos = 0;
  auto place = [&](int v) {
    map[pos++] = v;
    vis[v] = pos;
  };
  std::vector<int> candidates;
  while (pos < n) {
    const int start = pos;
    const int c = find_corner(g, n, vis, pos > 0 ? map[pos - 1] : -1);
    candidates.clear();
    for (int a : g.neighbours(c))
      if (!vis[a] && a != c) candidates.push_back(a);
    if (pos > 0)
      candidates.push_back(c);
    else
      place(c);

    while (!candidates.empty()) {
      const int last = map[pos - 1];
      auto next = candidates.begin();
      while (next != candidates.end() && !g.adjacent(*next, last)) ++next;
      if (next != candidates.end()) {
        place(*next);
        candidates.erase(next);
        continue;
      }
      int x = find_neighbor_match(candidates, true, last, g, vis);
      // Then the segment's placed nodes but the last, most recent first.
      const int earlier = std::max(pos - start - 1, 0);
      if (x == -1) x = find_neighbor_match({map + start, size_t(earlier)}, false, last, g, vis);
      if (x != -1) {
        place(x);
      } else if (pos > start) {
        break;  // the segment ends; the next one starts from a fresh corner
      } else {
        place(candidates.front());
        candidates.erase(candidates.begin());
      }
    }
  }
}

int _mpi_graph_map(int comm, int nnodes, const int* index, const int* edges, int* newrank) {
  const Place own = find_topo_perm_list(comm, nnodes);
  if (own.direct) {
    *newrank = own.pos;
    return 0;
  }
  const Adjacency clean = clean_graph(nnodes, index, edges);
  std::vector<int> map(nnodes);
  _mpi_find_graph_map(nnodes, clean.index.data(), clean.edges.data(), map.data());
  *newrank = map[own.pos];
  return 0;
}

int _mpi_cart_map(int comm, int ndims, const int* dims, const int* periods, int* newrank) {
  std::int64_t n = 1;
  for (int i = 0; i < ndims; ++i) n *= dims[i];
  const Place own = find_topo_perm_list(comm, int(n));
  if (own.direct) {
    *newrank = own.pos;
    return 0;
  }
  const Adjacency grid = grid_graph(ndims, dims, periods, int(n));
  std::vector<int> map(n);
  _mpi_find_graph_map(int(n), grid.index.data(), grid.edges.data(), map.data());
  *newrank = map[own.pos];
  return 0;
}

}  // namespace mpi
