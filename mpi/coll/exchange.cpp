/*
 * Carries out the transfers, copies, reductions and datatype conversions of a collective, either
 * at once or by appending them as schedule steps. In the immediate form each posted transfer takes
 * the next index in the call's per-peer arrays; a wait completes them, and received lengths are
 * compared with what each entry expected. The first error is kept in the exchange, turns later
 * transfers and data moves into no-ops and is returned at the end. In the scheduled form the work
 * happens when the schedule runs, so temporaries are allocated while building and released by
 * steps placed after the last wait.
 */
#include "mpi/coll/exchange.h"

#include <cstring>

namespace mpi::coll {

// One stretch of storage is cut into four parallel arrays, so entry k of each describes the same
// transfer. A peer count of zero or less still gets the entries of one peer.
PeerArrays::PeerArrays(int peers) : entries_(per_peer * (peers > 0 ? peers : 1)) {
  const std::size_t n = static_cast<std::size_t>(entries_);
  std::byte* p = inline_;
  if (peers > inline_peers) {
    block_ = std::make_unique<std::byte[]>(n * entry_bytes);
    p = block_.get();
  }
  // Each array starts where the one before it ends. The 4-byte flags come last: placed ahead of
  // the 8-byte lengths, an odd n would shift those lengths by 4 bytes.
  reqs_ = reinterpret_cast<Handle*>(p);
  statuses_ = reinterpret_cast<TransferStatus*>(p + n * sizeof(Handle));
  expected_ = reinterpret_cast<std::int64_t*>(p + n * (sizeof(Handle) + sizeof(TransferStatus)));
  flags_ = reinterpret_cast<std::uint32_t*>(
      p + n * (sizeof(Handle) + sizeof(TransferStatus) + sizeof(std::int64_t)));
}

// Room for count elements: the last element's true upper end past the first's lower bound, with
// the lower bound rounded down to 8 so the elements keep their alignment.
std::int64_t temp_bytes(const TypeSlot& t, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t lb8 = t.true_lb & ~std::int64_t{7};
  // With extent 16, true_lb 12, true_extent 8 and count 3, lb8 is 8 and the result is 2 * 16 + 12
  // + 8 - 8 = 44 bytes. Masking also rounds negative bounds down, -4 to -8.
  return (count - 1) * t.extent + t.true_lb + t.true_extent - lb8;
}

// Moves the address back by the rounded lower bound, so that data starting at true_lb falls inside
// the block: for true_lb 12 the base is raw - 8 and the first byte used is raw + 4. The base may
// lie outside the allocation, so it is raw that must be freed.
void* temp_base(void* raw, const TypeSlot& t) {
  const std::int64_t lb8 = t.true_lb & ~std::int64_t{7};
  return at_bytes(raw, -lb8);
}

void* scratch(std::int64_t bytes) {
  constexpr int out_of_memory = 113;
  // malloc(0) may return null on success; asking for 4 bytes instead lets null mean exhausted
  // memory and nothing else.
  void* p = std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 4);
  if (p == nullptr) ports.core.fatal(out_of_memory, 0, nullptr, bytes);
  return p;
}

// ---- Immediate ----

namespace {

// The small-temporary blocks a thread's exchanges have given back. Exchanges nest (a node-leader
// call runs inside its parent's), so a thread may hold a few at once. Thread-local: no lock.
class ArenaBlocks {
 public:
  ArenaBlocks() = default;
  ArenaBlocks(const ArenaBlocks&) = delete;
  ~ArenaBlocks() {
    for (int i = 0; i < kept_; ++i) std::free(blocks_[i]);
  }
  // A kept block is handed out without looking at the size asked for, so callers must all ask for
  // the same size. Immediate::temp does, with arena_bytes.
  std::byte* take(std::int64_t bytes) {
    if (kept_ > 0) return blocks_[--kept_];
    return static_cast<std::byte*>(scratch(bytes));
  }
  // Deeper nesting than the limit still works: a block returned while four are already kept is
  // simply freed.
  void give_back(std::byte* block) {
    if (kept_ < most) {
      blocks_[kept_++] = block;
    } else {
      std::free(block);
    }
  }

 private:
  static constexpr int most = 4;
  std::byte* blocks_[most];
  int kept_ = 0;
};

thread_local ArenaBlocks arena_blocks;

}  // namespace

Immediate::~Immediate() {
  // The arrays die with this object, so the descriptor must not go on pointing at them. Null
  // pointers also make a later Immediate on the same descriptor create its own again.
  if (own_ != nullptr) {
    c_.reqs = nullptr;
    c_.statuses = nullptr;
    c_.expected = nullptr;
    c_.req_flags = nullptr;
  }
  // A transfer that failed to complete, or was left unwaited after a length error, may still read
  // or write a temporary; leave them all to the transport rather than free memory in use.
  if (in_flight_) return;
  if (arena_ != nullptr) arena_blocks.give_back(arena_);
  for (int i = 0; i < ntemps_; ++i) std::free(temps_[i]);
  for (void* p : more_) std::free(p);
}

void Immediate::transport_failed(int rc) {
  // A failing post has already counted its own entry, so it marks the temporaries as in use. A
  // failing send_now or recv_now does so only when earlier posts are still outstanding.
  in_flight_ = posted_ > 0;
  fail(ports.transport.map_error(rc));
}

void Immediate::truncated(std::int64_t value) {
  // Entries still posted are not waited for after a length error (their peers may have left), so
  // a send among them may still read a temporary.
  in_flight_ = in_flight_ || posted_ > 0;
  fail(ports.core.report_unlocked(c_.comm, code(Err::truncated), value));
}

void Immediate::post_send(Piece p, int task, SendMode mode) {
  if (!ok()) return;
  const int k = posted_++;
  // A length of -1 marks a send, which check_lengths skips. The index is not checked against the
  // arrays, so the posts between two waits must fit in them.
  c_.expected[k] = -1;
  c_.req_flags[k] = 0;
  if (int rc = ports.transport.send(p.buf, p.count, p.layout, task, -c_.tag, c_.context_id,
                                    &c_.reqs[k], mode, nullptr, 0, 0)) {
    transport_failed(rc);
  }
}

void Immediate::post_recv(Piece p, int task, std::int64_t capacity_bytes, TransferStatus* peek) {
  if (!ok()) return;
  const int k = posted_++;
  // This is an upper limit, not an exact length: a shorter message passes. It is compared only
  // after a wait has filled in the status.
  c_.expected[k] = capacity_bytes;
  c_.req_flags[k] = 0;
  if (int rc = ports.transport.recv(p.buf, p.count, p.layout, task, -c_.tag, c_.context_id,
                                    &c_.reqs[k], peek, nullptr, 0, 0)) {
    transport_failed(rc);
  }
}

void Immediate::wait_some(int needed) {
  if (!ok() || posted_ == 0) return;
  if (int rc = ports.transport.wait(posted_, c_.reqs, c_.req_flags, c_.statuses, needed)) {
    transport_failed(rc);
  }
}

// Looks only at entries whose flag says complete, so it can follow a partial wait. A receive with
// room for 400 bytes passes with 396 and fails with 404; the first failure ends the loop.
void Immediate::check_lengths(int from, int to) {
  for (int i = from; i < to && ok(); ++i) {
    if (c_.req_flags[i] != 0 && c_.expected[i] >= 0 &&
        static_cast<std::uint64_t>(c_.expected[i]) < c_.statuses[i].bytes) {
      truncated(c_.expected[i]);
    }
  }
}

void Immediate::wait_all() {
  if (!ok() || posted_ == 0) return;
  wait_some(posted_);
  if (!ok()) return;
  // The count is saved because posted_ is cleared before the check; the next post then starts
  // again at entry 0.
  const int done = posted_;
  posted_ = 0;  // every entry is complete: a length error leaves nothing in flight
  check_lengths(0, done);
}

void Immediate::send_now(Piece p, int task) {
  if (!ok()) return;
  if (int rc = ports.transport.send(p.buf, p.count, p.layout, task, -c_.tag, c_.context_id, nullptr,
                                    SendMode::standard, nullptr, 0, 0)) {
    transport_failed(rc);
  }
}

void Immediate::recv_now(Piece p, int task, std::int64_t exact_bytes) {
  if (!ok()) return;
  TransferStatus status{};
  if (int rc = ports.transport.recv(p.buf, p.count, p.layout, task, -c_.tag, c_.context_id, nullptr,
                                    &status, nullptr, 0, 0)) {
    transport_failed(rc);
    return;
  }
  // Unlike a posted receive, a message shorter than expected is an error here too. The value
  // reported is the expected length.
  if (status.bytes != static_cast<std::uint64_t>(exact_bytes)) truncated(exact_bytes);
}

void Immediate::copy(void* dst, const void* src, std::int64_t bytes) {
  if (ok() && bytes > 0) std::memcpy(dst, src, bytes);
}

void Immediate::reduce(const void* in, void* inout, std::int64_t count) {
  // The count is narrowed to int, so it must fit in one.
  if (ok()) apply(c_.op_fn, in, inout, static_cast<int>(count), c_.sslot.type);
}

// Hands out slices of the arena in multiples of 16: a 20-byte request uses 32, and the next slice
// starts at offset 32. Slices are not returned one by one; they stay valid until the exchange is
// destroyed.
void* Immediate::temp(std::int64_t bytes) {
  if (bytes <= 0) return nullptr;
  constexpr std::int64_t align = 16;
  const std::int64_t rounded = (bytes + align - 1) / align * align;
  // A request that does not fit leaves arena_used_ alone, so a smaller one can still follow: with
  // 2000 bytes used, 64 goes to the heap but a later 48 ends exactly at 2048.
  if (arena_used_ + rounded <= arena_bytes) {
    if (arena_ == nullptr) arena_ = arena_blocks.take(arena_bytes);
    void* p = arena_ + arena_used_;
    arena_used_ += rounded;
    return p;
  }
  void* p = scratch(bytes);
  // The fixed array takes the first eight heap blocks, so the vector allocates nothing before the
  // ninth.
  if (ntemps_ < max_temps) {
    temps_[ntemps_++] = p;
  } else {
    more_.push_back(p);
  }
  return p;
}

void Immediate::pack(const void* src, std::int64_t count, const Layout* layout, void* out,
                     std::int64_t out_size) {
  if (!ok() || count <= 0) return;
  // The position is local, so each call writes from the start of out; successive calls do not
  // append.
  std::int64_t position = 0;
  ports.layouts.pack(src, count, layout, out, out_size, &position);
}

void Immediate::unpack(const void* in, std::int64_t in_size, void* dst, std::int64_t count,
                       const Layout* layout) {
  if (!ok() || count <= 0 || in_size <= 0) return;
  std::int64_t position = 0;
  ports.layouts.unpack(in, in_size, &position, dst, count, layout);
}

void Immediate::typed_copy(const void* src, std::int64_t scount, const TypeSlot& st, void* dst,
                           std::int64_t rcount, const TypeSlot& rt) {
  if (!ok()) return;
  const std::int64_t bytes = scount * st.size;
  const std::int64_t capacity = rcount * rt.size;
  if (bytes > capacity) {
    // Three 8-byte elements into room for five 4-byte ones is 24 against 20, so 20 is recorded.
    // ok() stays true, and the transfers that peers are waiting for still take place.
    defer_truncation(capacity);
    return;
  }
  if (bytes <= 0) return;
  // When both types are dense the data is one run of bytes starting at each true lower bound.
  // Otherwise the bytes are packed into a contiguous temporary and unpacked in the other layout.
  if (st.dense && rt.dense) {
    std::memcpy(at_bytes(dst, rt.true_lb), at_bytes(src, st.true_lb), bytes);
    return;
  }
  void* staging = temp(bytes);
  pack(src, scount, st.layout, staging, bytes);
  unpack(staging, bytes, dst, rcount, rt.layout);
}

void Immediate::defer_truncation(std::int64_t capacity) {
  if (deferred_ == 0) {
    deferred_ = code(Err::truncated);
    deferred_value_ = capacity;
  }
}

void Immediate::stage(const void* src, std::int64_t count, const TypeSlot& t, void* out,
                      std::int64_t capacity) {
  if (!ok()) return;
  const std::int64_t bytes = count * t.size;
  if (bytes > capacity) {
    defer_truncation(capacity);
    return;
  }
  if (t.dense) {
    copy(out, at_bytes(src, t.true_lb), bytes);
  } else {
    pack(src, count, t.layout, out, bytes);
  }
}

int Immediate::finish() {
  // An error met during the exchange takes precedence; the deferred one is raised only if nothing
  // else failed.
  if (ok() && deferred_ != 0) truncated(deferred_value_);
  return rc_;
}

// ---- Scheduled ----

void Scheduled::transfer(StepOp op, Piece p, int task) {
  // The step holds the buffer's address and not its contents, so the buffer must stay valid until
  // the schedule has run.
  append(s_, c_,
         {.opcode = op, .peer_task = task, .buf_a = p.buf, .count = p.count, .type_a = p.layout});
}

void Scheduled::copy(void* dst, const void* src, std::int64_t bytes) {
  if (bytes <= 0) return;
  append(s_, c_,
         {.opcode = StepOp::copy, .buf_a = const_cast<void*>(src), .buf_b = dst, .count = bytes});
}

void Scheduled::reduce(const void* in, void* inout, std::int64_t count) {
  append(
      s_, c_,
      {.opcode = StepOp::reduce, .buf_a = const_cast<void*>(in), .buf_b = inout, .count = count});
}

void* Scheduled::temp(std::int64_t bytes) {
  if (bytes <= 0) return nullptr;
  // Allocated while the schedule is built, but released by a step that finish() appends, so that
  // it outlives the steps using it.
  void* p = scratch(bytes);
  temps_.push_back(p);
  return p;
}

void Scheduled::pack_unpack(const void* src, std::int64_t count, const Layout* a, void* pack_buf,
                            std::int64_t pack_size, void* dst, std::int64_t unpack_count,
                            const Layout* b) {
  if (pack_size <= 0) return;
  // One step can do either half or both: pack() passes a null destination and unpack() a null
  // source, with a zero count and a null layout for the half left out.
  append(s_, c_,
         {.opcode = StepOp::pack_unpack,
          .buf_a = const_cast<void*>(src),
          .buf_b = dst,
          .pack_buf = pack_buf,
          .count = count,
          .unpack_count = static_cast<std::int32_t>(unpack_count),
          .pack_size = pack_size,
          .type_a = a,
          .type_b = b});
}

void Scheduled::typed_copy(const void* src, std::int64_t scount, const TypeSlot& st, void* dst,
                           std::int64_t rcount, const TypeSlot& rt) {
  const std::int64_t bytes = scount * st.size;
  // A schedule checks no lengths, but it never writes past the destination either.
  if (bytes <= 0 || bytes > rcount * rt.size) return;
  if (st.dense && rt.dense) {
    copy(at_bytes(dst, rt.true_lb), at_bytes(src, st.true_lb), bytes);
    return;
  }
  pack_unpack(src, scount, st.layout, temp(bytes), bytes, dst, rcount, rt.layout);
}

void Scheduled::stage(const void* src, std::int64_t count, const TypeSlot& t, void* out,
                      std::int64_t capacity) {
  const std::int64_t bytes = count * t.size;
  // Data that exceeds the capacity adds no step and leaves no error, whereas the immediate form
  // records it for finish().
  if (bytes <= 0 || bytes > capacity) return;
  if (t.dense) {
    copy(out, at_bytes(src, t.true_lb), bytes);
  } else {
    pack(src, count, t.layout, out, bytes);
  }
}

int Scheduled::finish() {
  // The wait must come before the release steps, or a temporary could be freed while a transfer
  // still uses it. After that the schedule's steps are responsible for the blocks, and the list is
  // emptied.
  append_wait(s_);
  for (void* p : temps_) append(s_, c_, {.opcode = StepOp::free_buf, .buf_a = p});
  temps_.clear();
  return 0;
}

}  // namespace mpi::coll
