/*
 * Finds out whether the tasks of a collective call passed matching arguments, and spreads the
 * result to all of them. Records travel one place round a ring and are compared; each task then
 * puts its findings in one 32-bit word, and the words are ORed together by pairwise exchange. The
 * blocking form does this at once. The scheduled form appends the same pattern as steps that run
 * later, so whatever they point to must outlive the call.
 */
#include "mpi/coll/consistency_check.h"

#include <cstring>

#include "mpi/coll/exchange.h"

namespace mpi::coll {

namespace {

constexpr std::int64_t record_bytes = sizeof(ccl_check_t);
constexpr std::int64_t word_bytes = sizeof(std::uint32_t);
// An error word keeps the task's own argument error in the low 16 bits and a mismatch with its
// neighbour above them: mismatch 5 alone is 0x00050000.
constexpr int half = 16;
constexpr std::uint32_t low_mask = 0xffff;

// The largest power of two not above size.
int fold_width(const ccl_call_t& d) {
  // log2size is rounded up: size 6 has 3, and 8 is halved to 4.
  const int p = 1 << d.log2size;
  return p == d.size ? p : p / 2;
}

// For k a power of two this flips that bit of rank, so partners name each other: with k = 2, rank
// 5 gives 4 + 7 % 4 = 7 and rank 7 gives 4 + 9 % 4 = 5.
int partner_at(int rank, int k) { return (rank / (2 * k)) * (2 * k) + (rank + k) % (2 * k); }

}  // namespace

// The first difference decides the code. Operators and types count only if this task's is
// predefined, as handles of user-defined ones are local to a task. The value reported is the
// neighbour's for a root or operator, but this task's own for sizes and types.
int _ccl_check_consist(int comm, const ccl_check_t* mine, const ccl_check_t* other) {
  Err e = Err::success;
  std::int64_t value = no_value;
  if (mine->root != other->root) {
    e = Err::roots_differ;
    value = other->root;
  } else if (mine->op != other->op && mine->op >= 0 && mine->op < ports.core.predefined_ops) {
    e = Err::ops_differ;
    value = other->op;
  } else if (mine->send_bytes != other->send_bytes) {
    e = Err::bytes_differ;
    value = mine->send_bytes;
  } else if (mine->recv_bytes != other->recv_bytes) {
    e = Err::bytes_differ;
    value = mine->recv_bytes;
  } else if (mine->type != other->type && mine->type >= 0 &&
             mine->type < ports.core.predefined_types) {
    e = Err::types_differ;
    value = mine->type;
  } else if (mine->blocking != other->blocking) {
    e = Err::blocking_differs;
  }
  if (e != Err::success && mine->blocking == 1) ports.core.report(comm, code(e), value, 1);
  return code(e);
}

// ORed codes blend (5 and 6 give 7), so `all` only tells whether a half is in use. Argument errors
// outrank mismatches: local_err 0x00050000 with all 0x00050007 yields argument_error_elsewhere,
// not 5.
int summary_code(std::uint32_t local_err, std::uint32_t all) {
  if (local_err == 0 && all == 0) return 0;
  if ((all & low_mask) == 0 && (local_err & low_mask) == 0) {
    return (local_err >> half) != 0 ? static_cast<int>(local_err >> half)
                                    : code(Err::mismatch_elsewhere);
  }
  return (local_err & low_mask) != 0 ? static_cast<int>(local_err & low_mask)
                                     : code(Err::argument_error_elsewhere);
}

namespace {

int compare_now(const ccl_check_t* mine, ccl_call_t& d, std::uint32_t local_err) {
  const int n = d.size, me = d.rank;
  Immediate x(d);
  // The records and words live in the exchange's temporaries, which a send left in flight by a
  // failed receive keeps after the call has returned.
  auto* records = static_cast<ccl_check_t*>(x.temp(2 * record_bytes));
  auto* words = static_cast<std::uint32_t*>(x.temp(2 * word_bytes));
  std::uint32_t& acc = words[0];
  std::uint32_t& partner = words[1];
  records[0] = *mine;
  const Layout* byte = ports.transport.byte;
  if (n >= 2) {
    // Posted rather than waited for, because all tasks send to the right at the same moment and a
    // ring of waiting sends could stall.
    x.post_send({&records[0], record_bytes, byte}, d.task_of[(me + 1) % n]);
    x.recv_now({&records[1], record_bytes, byte}, d.task_of[(me + n - 1) % n], record_bytes);
    x.wait_all();
    if (int rc = x.finish()) return rc;
  } else {
    records[1] = records[0];
  }
  // The comparison may report an error, so it runs under the global lock, which is released again
  // before the next messages.
  if (int gone = ports.core.relock()) {
    ports.core.unlock();
    return gone;
  }
  const int mismatch = _ccl_check_consist(d.comm, &records[0], &records[1]);
  if ((local_err >> half) == 0) local_err |= static_cast<std::uint32_t>(mismatch) << half;
  ports.core.unlock();

  acc = local_err;
  partner = 0;
  const int p = fold_width(d);
  const auto word = [&](std::uint32_t* w) { return Piece{w, word_bytes, byte}; };
  // With 6 tasks, p is 4: tasks 4 and 5 hand their words to 0 and 1, tasks 0 to 3 exchange at
  // distances 1 and 2, and the result goes back to 4 and 5.
  if (me < n - p) {
    x.recv_now(word(&partner), d.task_of[me + p], word_bytes);
    acc |= partner;
  }
  if (me >= p) x.send_now(word(&acc), d.task_of[me - p]);
  if (me < p) {
    for (int k = 1; k < p; k *= 2) {
      const int peer = d.task_of[partner_at(me, k)];
      x.post_send(word(&acc), peer);
      x.recv_now(word(&partner), peer, word_bytes);
      // The posted send reads acc, so it must finish before the partner's bits are added.
      x.wait_all();
      acc |= partner;
    }
  }
  if (me < n - p) x.send_now(word(&acc), d.task_of[me + p]);
  if (me >= p) x.recv_now(word(&acc), d.task_of[me - p], word_bytes);
  if (int rc = x.finish()) return rc;

  const int summary = summary_code(local_err, acc);
  if (summary != 0) return ports.core.report_unlocked(d.comm, summary, 0);
  return 0;
}

void compare_steps(const ccl_check_t* mine, ccl_call_t& d, std::uint32_t local_err,
                   ccl_sched_t& s) {
  s.error = local_err;
  s.comm = d.comm;
  auto* records = static_cast<ccl_check_t*>(scratch(2 * record_bytes));
  // Copied now because the steps run later, when the caller's record may be gone. A step after the
  // comparison frees the copy.
  records[0] = *mine;
  const int n = d.size, me = d.rank;
  const Layout* byte = ports.transport.byte;
  const auto step = [&](StepOp op, void* buf, std::int64_t bytes, int rank) {
    append(
        s, d,
        {.opcode = op, .peer_task = d.task_of[rank], .buf_a = buf, .count = bytes, .type_a = byte});
  };
  if (n >= 2) {
    step(StepOp::send, &records[0], record_bytes, (me + 1) % n);
    step(StepOp::recv_suspend, &records[1], record_bytes, (me + n - 1) % n);
    append_wait(s);
  } else {
    records[1] = records[0];
  }
  append(s, d, {.opcode = StepOp::check, .buf_a = &records[0], .buf_b = &records[1]});
  append(s, d, {.opcode = StepOp::free_buf, .buf_a = records});
  const int p = fold_width(d);
  const auto fold = [&] {
    append(s, d, {.opcode = StepOp::or_errors, .buf_a = &s.partner_flags, .buf_b = &s.or_flags});
  };
  if (me < n - p) {
    step(StepOp::recv_suspend, &s.partner_flags, word_bytes, me + p);
    fold();
  }
  if (me < p) {
    for (int k = 1; k < p; k *= 2) {
      step(StepOp::send, &s.or_flags, word_bytes, partner_at(me, k));
      step(StepOp::recv_suspend, &s.partner_flags, word_bytes, partner_at(me, k));
      append_wait(s);
      fold();
    }
  } else {
    step(StepOp::send_suspend, &s.or_flags, word_bytes, me - p);
  }
  // A task at or above p sends or_flags and then receives the result into the same word; this wait
  // keeps the two apart.
  append_wait(s);
  if (me < n - p) step(StepOp::send_suspend, &s.or_flags, word_bytes, me + p);
  if (me >= p) step(StepOp::recv_suspend, &s.or_flags, word_bytes, me - p);
  append_wait(s);
  append(s, d, {.opcode = StepOp::end_if_error});
  append_wait(s);
}

}  // namespace

int _ccl_compare(const ccl_check_t* mine, ccl_call_t& d, std::uint32_t local_err, ccl_sched_t* s) {
  // The caller's buffers are put back afterwards, so the collective that follows finds its own
  // whatever the check did with d.
  void* const sendbuf = d.sendbuf;
  void* const recvbuf = d.recvbuf;
  int rc = 0;
  if (s == nullptr) {
    rc = compare_now(mine, d, local_err);
  } else {
    compare_steps(mine, d, local_err, *s);
  }
  d.sendbuf = sendbuf;
  d.recvbuf = recvbuf;
  return rc;
}

}  // namespace mpi::coll
