// The exchange an algorithm is written against, once, for both its forms. `Immediate` acts at
// once through the transport and checks lengths (blocking collectives, run with the global lock
// released); `Scheduled` appends the same transfers and local work as schedule steps (the
// nonblocking builders, which call no transport function). The differences between the forms
// live here: length checks, keeping the first error, and who frees temporaries.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/schedule.h"

namespace mpi::coll {

// Data of one transfer or local move: count elements of a layout at an address.
struct Piece {
  void* buf;
  std::int64_t count;
  const Layout* layout;
};

template <class X>
concept Exchange = requires(X x, Piece p, void* v, const void* cv, std::int64_t n, int task,
                            const TypeSlot& t) {
  x.post_send(p, task);     // in flight until the next wait_all
  x.post_recv(p, task, n);  // n: the bytes the buffer holds, for the length check
  x.wait_all();             // everything posted since the last wait has completed
  x.send_now(p, task);      // complete before the next step
  x.recv_now(p, task, n);   // complete before the next step; n: the exact length expected
  x.copy(v, cv, n);         // bytes
  x.reduce(cv, v, n);       // inout = in op inout over n elements
  { x.temp(n) } -> std::same_as<void*>;
  { x.ok() } -> std::same_as<bool>;
  x.typed_copy(cv, n, t, v, n, t);
};

// Allocation of a temporary for count elements of a type, used at the address where element 0's
// layout starts; `raw` is what to free.
struct Temporary {
  void* base;
  void* raw;
};
std::int64_t temp_bytes(const TypeSlot& t, std::int64_t count);
// malloc that never returns null: exhausted memory stops the job (113). Freed with std::free, as
// the schedule's release steps do.
void* scratch(std::int64_t bytes);
void* temp_base(void* raw, const TypeSlot& t);

class Immediate {
 public:
  // A descriptor without per-peer arrays (the barrier's) gets one peer's worth for the call.
  explicit Immediate(ccl_call_t& c) : c_(c) {
    if (c.reqs == nullptr) {
      own_ = std::make_unique<PeerArrays>(1);
      c.reqs = own_->reqs();
      c.statuses = own_->statuses();
      c.expected = own_->expected();
      c.req_flags = own_->req_flags();
    }
  }
  Immediate(const Immediate&) = delete;
  ~Immediate();

  void post_send(Piece p, int task, SendMode mode = SendMode::standard);
  void post_recv(Piece p, int task, std::int64_t capacity_bytes, TransferStatus* peek = nullptr);
  void wait_all();
  void send_now(Piece p, int task);
  void recv_now(Piece p, int task, std::int64_t exact_bytes);
  void copy(void* dst, const void* src, std::int64_t bytes);
  void reduce(const void* in, void* inout, std::int64_t count);
  void* temp(std::int64_t bytes);
  void* temp_for(const TypeSlot& t, std::int64_t count) {
    return temp_base(temp(temp_bytes(t, count)), t);
  }
  // Moves exactly the source's bytes into the destination's layout; when they exceed what the
  // destination holds nothing moves and 117 is reported once the exchange has finished.
  void typed_copy(const void* src, std::int64_t scount, const TypeSlot& st, void* dst,
                  std::int64_t rcount, const TypeSlot& rt);
  void pack(const void* src, std::int64_t count, const Layout* layout, void* out,
            std::int64_t out_size);
  void unpack(const void* in, std::int64_t in_size, void* dst, std::int64_t count,
              const Layout* layout);
  // Packs count elements into a staging area of `capacity` bytes; more bytes than that move
  // nothing and are reported as 117 once the exchange has finished.
  void stage(const void* src, std::int64_t count, const TypeSlot& t, void* out,
             std::int64_t capacity);
  bool ok() const { return rc_ == 0; }
  void release_layout(const Layout* l) { ports.layouts.release(l); }
  // Ends the exchange: reports a deferred length error. Returns the call's code.
  int finish();
  int posted() const { return posted_; }
  ccl_call_t& call() { return c_; }

  // For the windowed all-to-all, which reacts to completions: waits until `needed` of the posted
  // entries are complete, without the length check.
  void wait_some(int needed);
  void check_lengths(int from, int to);
  void clear_entries() { posted_ = 0; }
  void fail(int rc) {
    if (rc_ == 0) rc_ = rc;
  }

 private:
  void transport_failed(int rc);
  void truncated(std::int64_t value);
  void defer_truncation(std::int64_t capacity);

  ccl_call_t& c_;
  int rc_ = 0;
  int posted_ = 0;
  int deferred_ = 0;
  std::int64_t deferred_value_ = 0;
  bool in_flight_ = false;  // a transfer may still use the temporaries
  // Small temporaries come from a block the thread keeps for its exchanges, so a small call
  // allocates nothing once the thread has made one. The block lives apart from the exchange: a
  // transfer left in flight by an error may go on using it after the call has returned, and the
  // block is then left to that transfer instead of going back to the thread.
  static constexpr std::int64_t arena_bytes = 2048;
  static constexpr int max_temps = 8;
  std::byte* arena_ = nullptr;
  std::int64_t arena_used_ = 0;
  void* temps_[max_temps];
  int ntemps_ = 0;
  std::vector<void*> more_;
  std::unique_ptr<PeerArrays> own_;
};

class Scheduled {
 public:
  // The schedule's reduce steps apply the call's operator to its datatype.
  Scheduled(ccl_call_t& c, ccl_sched_t& s) : c_(c), s_(s) {
    s.op_fn = c.op_fn;
    s.reduce_type = c.sslot.type;
    s.comm = c.comm;
  }
  Scheduled(const Scheduled&) = delete;

  void post_send(Piece p, int task) { transfer(StepOp::send, p, task); }
  void post_recv(Piece p, int task, std::int64_t) { transfer(StepOp::recv, p, task); }
  void wait_all() { append_wait(s_); }
  void send_now(Piece p, int task) { transfer(StepOp::send_suspend, p, task); }
  void recv_now(Piece p, int task, std::int64_t) { transfer(StepOp::recv_suspend, p, task); }
  void copy(void* dst, const void* src, std::int64_t bytes);
  void reduce(const void* in, void* inout, std::int64_t count);
  void* temp(std::int64_t bytes);
  void* temp_for(const TypeSlot& t, std::int64_t count) {
    return temp_base(temp(temp_bytes(t, count)), t);
  }
  void typed_copy(const void* src, std::int64_t scount, const TypeSlot& st, void* dst,
                  std::int64_t rcount, const TypeSlot& rt);
  void pack_unpack(const void* src, std::int64_t count, const Layout* a, void* pack_buf,
                   std::int64_t pack_size, void* dst, std::int64_t unpack_count, const Layout* b);
  void pack(const void* src, std::int64_t count, const Layout* layout, void* out,
            std::int64_t out_size) {
    pack_unpack(src, count, layout, out, out_size, nullptr, 0, nullptr);
  }
  void unpack(const void* in, std::int64_t in_size, void* dst, std::int64_t count,
              const Layout* layout) {
    pack_unpack(nullptr, 0, nullptr, const_cast<void*>(in), in_size, dst, count, layout);
  }
  void stage(const void* src, std::int64_t count, const TypeSlot& t, void* out,
             std::int64_t capacity);
  bool ok() const { return true; }
  // A merged layout lives until the schedule reaches this step.
  void release_layout(const Layout* l) {
    append(s_, c_, {.opcode = StepOp::free_type, .type_a = l});
  }
  // Ends the builder's part: a wait for what is still in flight, then its temporaries released.
  int finish();
  ccl_sched_t& schedule() { return s_; }
  ccl_call_t& call() { return c_; }

 private:
  void transfer(StepOp op, Piece p, int task);

  ccl_call_t& c_;
  ccl_sched_t& s_;
  std::vector<void*> temps_;
};

// The blocking form and the schedule builder of an algorithm written against `Exchange`.
template <void (*Algorithm)(Immediate&, ccl_call_t&)>
int run_blocking(ccl_call_t& c) {
  Immediate x(c);
  Algorithm(x, c);
  return x.finish();
}

template <void (*Algorithm)(Scheduled&, ccl_call_t&)>
int run_scheduled(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  Algorithm(x, c);
  return x.finish();
}

}  // namespace mpi::coll
