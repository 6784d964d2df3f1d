// The multi-port tree among the nodes of a uniform layout: nodes are numbered from the root's
// node, a position is node x T + index, and the first R indexes of every node are its ports. A
// subtree of m nodes headed by its node 0 keeps the first k = max(1, min(m - 1, m x frac)) nodes
// and hands the rest to its ports in shares of ceil((m - k) / R) nodes, port j sending to index 0
// of the first node of share j. Index 0 of every node but the root's receives once; the other
// tasks of a node get the data through their leader's scratch buffer. Pure functions.
#pragma once

namespace mpi::coll::shm {

// The largest number of children one port can have: one per level of the tree.
inline constexpr int max_port_children = 32;

// children: relative positions; *parent: a relative position, 0 when none (and for non-ports).
void getchildren_ma(int pos, int R, int N, int T, int children[], int* nchildren, int* parent,
                    double frac);

}  // namespace mpi::coll::shm
