// Who talks to whom: the split tree, the two-level fan-out, the round-robin pairing, the pipeline
// segment length and the binomial-tree bit functions. Pure functions on ranks relative to a root
// of 0; none allocates, locks or communicates.
#pragma once

namespace mpi::coll {

// The largest number of children a split tree can give one task: one per halving of 2^31.
inline constexpr int max_tree_children = 32;

// Split tree: a subtree of m tasks splits at k = max(1, min(m - 1, trunc(m x fraction))); its
// head keeps the first k and the task at offset k heads the rest. Children come farthest first;
// sizes (when given) gets each child's subtree size and, after them, the own size (0 at the root).
// *parent is written only for rel != 0.
void getchildren(int rel, int n, int children[], int sizes[], int* nchildren, int* parent,
                 double fraction);

// Two-level fan-out with groups of g: the root feeds the group heads, each head its members.
void getchildren2(int rel, int g, int n, int children[], int* nchildren, int* count, int* parent);

// The round-robin tournament partner of `me` among n in round `step`; -1 when idle (odd n).
int _mpi_match(int step, int me, int n);

// Elements per pipeline segment of the pipelined scan for n elements over p tasks.
int optsize(int n, int p, long bytes, double a, double c);

int bsubtree(int x);
int bparent(int x);
int bchildren(int x, int n, int i);
int bcycle(int x, int nbits, int k);
int btwins(int a, int b, int c);
int bnum1s(int x, int n, int w);

}  // namespace mpi::coll
