#include "mpi/coll/scatter.h"

#include <algorithm>

#include "mpi/coll/cost_model.h"

namespace mpi::coll {

namespace {

template <Exchange X>
void linear(X& x, ccl_call_t& c) {
  const auto block = [&](int i) { return at_bytes(c.sendbuf, i * c.count * c.sslot.extent); };
  if (c.rank == c.root) {
    if (c.recvbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(block(c.rank), c.count, c.sslot, c.recvbuf, c.recvcount, c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i != c.root) x.post_send({block(i), c.count, c.sslot.layout}, c.task_of[i]);
    }
  } else {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.task_of[c.root],
                c.recvcount * c.rslot.size);
  }
  x.wait_all();
}

// The blocks travel packed, recvcount x size bytes each, so a receive datatype whose elements
// interleave cannot make two staged blocks overlap; the bytes on the wire are the same.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  const int n = c.size;
  const std::int64_t b = c.recvcount * c.rslot.size;
  const bool root = c.rank == c.root;
  const std::int64_t stride = root ? std::max(b, c.count * c.sslot.size) : b;
  auto* staged = static_cast<std::byte*>(x.temp(n * stride));
  const Layout* byte = ports.transport.byte;
  if (root) {
    for (int j = 0; j < n; ++j) {
      x.stage(at_bytes(c.sendbuf, ((c.root + j) % n) * c.count * c.sslot.extent), c.count,
              c.sslot, staged + j * b, n * stride - j * b);
    }
  }
  int v = (c.rank - c.root + n) % n, m = n;
  while (m >= 2 && x.ok()) {
    const int k = std::max(1, std::min(m - 1, static_cast<int>(m * 0.6)));
    if (v == 0) x.send_now({staged + k * b, (m - k) * b, byte}, c.task_of[(c.rank + k) % n]);
    if (v == k) x.recv_now({staged, (m - k) * b, byte}, c.task_of[(c.rank - k + n) % n], (m - k) * b);
    if (v < k) {
      m = k;
    } else {
      m -= k;
      v -= k;
    }
  }
  if (!(root && c.recvbuf == MPI_IN_PLACE_ADDR)) {
    x.unpack(staged, b, c.recvbuf, c.recvcount, c.rslot.layout);
  }
  x.wait_all();
}

}  // namespace

int scatter_serial_b(ccl_call_t& c) {
  Immediate x(c);
  linear(x, c);
  return x.finish();
}

int scatter_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  linear(x, c);
  return x.finish();
}

int scatter_tree_b(ccl_call_t& c) {
  Immediate x(c);
  split_tree(x, c);
  return x.finish();
}

int scatter_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  split_tree(x, c);
  return x.finish();
}

int scatter_inter_b(ccl_call_t& c) {
  Immediate x(c);
  if (c.root == MPI_ROOT_RANK) {
    for (int i = 0; i < c.remote_size; ++i) {
      x.post_send({at_bytes(c.sendbuf, i * c.count * c.sslot.extent), c.count, c.sslot.layout},
                  c.remote_task_of[i]);
    }
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.remote_task_of[c.root],
                c.recvcount * c.rslot.size);
  }
  x.wait_all();
  return x.finish();
}

ScatterChoice choose_scatter(int n, int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double serial = b * k.y + (n - 1) * (b * k.c + k.a);
  const double tree = log2n * k.a + (n - 1) * b * k.c + (n + 1) * b * k.y;
  ScatterAlg alg = ScatterAlg::serial;
  if (settings.use_scr_buf) alg = tree > serial ? ScatterAlg::serial : ScatterAlg::tree;
  if (settings.scatter_alg > 0) alg = ScatterAlg::serial;
  if (settings.scatter_alg < 0) alg = ScatterAlg::tree;
  return {alg, serial, tree};
}

}  // namespace mpi::coll
