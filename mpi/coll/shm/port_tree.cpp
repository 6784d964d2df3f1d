/*
 * Walks the split tree from all the nodes down to the single one that holds a position, collecting
 * that port's children and parent on the way.
 */
#include "mpi/coll/shm/port_tree.h"

#include <algorithm>

namespace mpi::coll::shm {

void getchildren_ma(int pos, int R, int N, int T, int children[], int* nchildren, int* parent,
                    double frac) {
  *nchildren = 0;
  *parent = 0;
  if (pos % T >= R) return;
  const int first_node = pos / T;  // the own node, relative to the root's
  int p = pos, m = N;
  while (m > 1) {
    const int k = std::max(1, std::min(m - 1, int(m * frac)));
    // With N = 8, R = 2 and frac = 0.5 the first round has k = 4 and q = 2, so the root node's
    // ports 0 and 1 send to nodes 4 and 6.
    const int q = (m - k + R - 1) / R;
    const int node = p / T, idx = p % T;
    if (node == 0 && idx * q + k < m && *nchildren < max_port_children) {
      children[(*nchildren)++] = (first_node + k + idx * q) * T;
    }
    if (idx == 0 && node >= k) {
      for (int j = 0; j < R; ++j) {
        if (node == k + j * q) *parent = (first_node - (k + j * q)) * T + j;
      }
    }
    if (node < k) {
      m = k;
      continue;
    }
    const int s = (node - k) / q;
    const int start = s * q + k;
    m = std::min(q, m - start);
    p -= start * T;
  }
}

}  // namespace mpi::coll::shm
