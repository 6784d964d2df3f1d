#include "mpi/coll/gather.h"

#include "mpi/coll/cost_model.h"
#include "mpi/coll/trees.h"

namespace mpi::coll {

namespace {

template <Exchange X>
void linear(X& x, ccl_call_t& c) {
  const auto block = [&](int i) { return at_bytes(c.recvbuf, i * c.recvcount * c.rslot.extent); };
  if (c.rank != c.root) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.task_of[c.root]);
  } else {
    if (c.sendbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank), c.recvcount, c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i == c.rank) continue;
      x.post_recv({block(i), c.recvcount, c.rslot.layout}, c.task_of[i], c.recvcount * c.rslot.size);
    }
  }
  x.wait_all();
}

constexpr double gather_split = 0.6;

// Blocks are staged as packed bytes, count x size each, so a send datatype whose elements
// interleave cannot make staged blocks overlap; the messages carry the same bytes.
template <Exchange X>
void split_tree(X& x, ccl_call_t& c) {
  const int n = c.size;
  const std::int64_t b = c.count * c.sslot.size;
  auto* staged = static_cast<std::byte*>(x.temp(n * b));
  const Layout* byte = ports.transport.byte;
  const bool root = c.rank == c.root;
  const void* own = root && c.sendbuf == MPI_IN_PLACE_ADDR
                        ? at_bytes(c.recvbuf, c.rank * c.recvcount * c.rslot.extent)
                        : c.sendbuf;
  x.stage(own, c.count, c.sslot, staged, b);
  const int rel = (c.rank - c.root + n) % n;
  int children[max_tree_children], sizes[max_tree_children + 1], nchildren = 0, parent = rel;
  getchildren(rel, n, children, sizes, &nchildren, &parent, gather_split);
  int offset = 1;
  for (int j = nchildren - 1; j >= 0 && x.ok(); --j) {
    x.recv_now({staged + offset * b, sizes[j] * b, byte}, c.task_of[(children[j] + c.root) % n],
               sizes[j] * b);
    offset += sizes[j];
  }
  if (parent != rel) {
    x.send_now({staged, sizes[nchildren] * b, byte}, c.task_of[(parent + c.root) % n]);
  }
  if (root) {
    // Relative blocks n - root .. n - 1 are ranks 0 .. root - 1; the rest follow from the root.
    const int r = c.root;
    const std::int64_t rblock = c.recvcount * c.rslot.extent;
    x.unpack(staged + (n - r) * b, r * b, c.recvbuf, static_cast<std::int64_t>(r) * c.recvcount,
             c.rslot.layout);
    x.unpack(staged, (n - r) * b, at_bytes(c.recvbuf, r * rblock),
             static_cast<std::int64_t>(n - r) * c.recvcount, c.rslot.layout);
  }
  x.wait_all();
}

}  // namespace

int gather_tree_b(ccl_call_t& c) {
  Immediate x(c);
  split_tree(x, c);
  return x.finish();
}

int gather_tree_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  split_tree(x, c);
  return x.finish();
}

int gather_inter_b(ccl_call_t& c) {
  Immediate x(c);
  if (c.root == MPI_ROOT_RANK) {
    for (int i = 0; i < c.remote_size; ++i) {
      x.post_recv({at_bytes(c.recvbuf, i * c.recvcount * c.rslot.extent), c.recvcount,
                   c.rslot.layout},
                  c.remote_task_of[i], c.recvcount * c.rslot.size);
    }
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.remote_task_of[c.root]);
  }
  x.wait_all();
  return x.finish();
}

GatherChoice choose_gather(int n, int log2n, int nnodes, std::int64_t bytes) {
  const Costs k = costs_for(nnodes);
  const double b = static_cast<double>(bytes);
  const double tree = log2n * k.a + (n - 1) * b * k.c + (n + 1) * b * k.y;
  const double serial = b * k.y + (n - 1) * (b * k.c + k.a);
  GatherAlg alg = GatherAlg::serial;
  if (settings.use_scr_buf && serial > tree) alg = GatherAlg::tree;
  if (settings.gather_alg > 0) alg = GatherAlg::tree;
  if (settings.gather_alg < 0) alg = GatherAlg::serial;
  return {alg, tree, serial};
}

void gather_serial(Immediate& x, ccl_call_t& c) { linear(x, c); }
void gather_serial(Scheduled& x, ccl_call_t& c) { linear(x, c); }

int gather_serial_b(ccl_call_t& c) {
  Immediate x(c);
  linear(x, c);
  return x.finish();
}

int gather_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  linear(x, c);
  return x.finish();
}

}  // namespace mpi::coll
