/*
 * Finds partners and tree positions by arithmetic alone, so tasks agree without a message as long
 * as all pass the same arguments. getchildren descends from the whole range to one task,
 * getchildren2 computes its groups directly, and the functions on bits read a place in the tree
 * from the rank itself.
 */
#include "mpi/coll/trees.h"

#include <algorithm>
#include <bit>

#include "mpi/coll/cost_model.h"
#include "mpi/core/memory.h"

namespace mpi::coll {

void getchildren(int rel, int n, int children[], int sizes[], int* nchildren, int* parent,
                 double fraction) {
  *nchildren = 0;
  int m = n;
  int r = rel;
  int own = 0;
  while (m > 1) {
    // With n = 8 and fraction 0.5, task 0 gets children 4, 2, 1 of sizes 4, 2, 1; task 4 meets r
    // == k at once, so its parent is 0 and its own size 4, and it then gets 6 and 5.
    const int k = std::max(1, std::min(m - 1, static_cast<int>(m * fraction)));
    if (r == 0) {
      children[*nchildren] = (rel + k) % n;
      if (sizes != nullptr) sizes[*nchildren] = m - k;
      ++*nchildren;
    }
    if (r == k) {
      *parent = ((rel - k) % n + n) % n;
      own = m - k;
    }
    if (k > r) {
      m = k;
    } else {
      m -= k;
      r -= k;
    }
  }
  if (sizes != nullptr) sizes[*nchildren] = own;
}

void getchildren2(int rel, int g, int n, int children[], int* nchildren, int* count, int* parent) {
  *nchildren = 0;
  if (rel == 0) {
    for (int head = 1; head < n; head += g) children[(*nchildren)++] = head;
    *parent = 0;
    return;
  }
  if ((rel - 1) % g == 0) {
    for (int member = rel + 1; member < rel + g && member < n; ++member) {
      children[(*nchildren)++] = member;
    }
    *parent = 0;
    *count = (n + g - 2) / g;
    return;
  }
  // With n = 8 and g = 3 the heads are 1, 4 and 7; task 6 has head 4 and count 2.
  const int head = ((rel - 1) / g) * g + 1;
  *parent = head;
  *count = head + g < n ? g - 1 : n - head - 1;
}

int _mpi_match(int step, int me, int n) {
  if (n % 2 != 0) {
    // With n = 5 in step 1, tasks 0 and 2 pair up and task 1 meets itself, so it idles.
    const int p = (n + 2 * step - me) % n;
    return p == me ? -1 : p;
  }
  const int m = n - 1;
  if (me == m) return step == me ? m : step;
  const int p = (m + 2 * step - me) % m;
  return p == me ? m : p;
}

int optsize(int n, int p, long bytes, double a, double c) {
  if (p < 3) return n;
  // Clamped before the conversion: a datatype of size 0 makes the quotient infinite.
  const double inside = n * a / (bytes * ((p - 2) * 2 * c));
  // Written as a negation so that NaN, from 0 elements of 0 bytes, is caught too.
  if (!(inside >= 1.0)) return std::min(n, 1);
  if (inside >= static_cast<double>(n) * n) return n;
  return std::min(n, std::max(1, static_cast<int>(_mpi_sqrt(inside))));
}

int bsubtree(int x) { return x <= 0 ? -1 : std::countr_zero(static_cast<unsigned>(x)); }

int bparent(int x) {
  if (x <= 0) return 0;
  return x & ~(1 << (31 - std::countl_zero(static_cast<unsigned>(x))));
}

int bchildren(int x, int n, int i) {
  const int h = x <= 0 ? -1 : 31 - std::countl_zero(static_cast<unsigned>(x));
  const int bit = h + 1 + i;
  if (bit > _log2(n) - 1) return -1;
  return x | (1 << bit);
}

int bcycle(int x, int nbits, int k) {
  for (int i = 0; i < k; ++i) x = (x >> 1) | ((x & 1) << (nbits - 1));
  return x;
}

// Pairs c with c + b - 1: for a = 6 and b = 4, 1 goes with 4 and 2 with 5, while 0 and 3 stay
// alone.
int btwins(int a, int b, int c) {
  if (c == 0 || b >= a) return c;
  if (c >= b) return c - b + 1;
  if (b + c > a) return c;
  return b + c - 1;
}

int bnum1s(int x, int n, int w) {
  if (n < 1) return 0;
  const auto ones = [x](int bits) {
    const unsigned mask = bits >= 32 ? ~0u : (1u << bits) - 1;
    return std::popcount(static_cast<unsigned>(x) & mask);
  };
  return ones(w) * (n / w) + ones(n % w);
}

}  // namespace mpi::coll
