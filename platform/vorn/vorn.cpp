// The transport's entry points: start and end, handlers, transfers, utilities, queries and
// settings, and the two progress calls.
#include "platform/vorn/vorn.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/roq/job.h"
#include "platform/vorn/transport.h"

namespace vorn {

// Null until init publishes the one transport of the process. VORN_Term keeps the pointer and only
// sets terminated, so later calls through open_transport get not_initialized, VORN_Util still
// finds its handle, and another VORN_Init returns already_initialized.
Transport* transport = nullptr;

namespace {

constexpr int the_handle = 1;
// What the queries report of limits that this transport does not have in the same form.
constexpr int copy_send_size = 8192;
constexpr int recv_fifo_size = 1 << 20;
constexpr int max_outstanding = 1024;
constexpr int max_atom = 8;
// The idle spin of VORN_Msgpoll, whatever count it is given.
constexpr int idle_passes = 256;
// How long a closing task waits for streams that are still in their handshake.
constexpr auto settle_limit = std::chrono::seconds(2);

// Looks at the first letter alone: "no", "N" and "never" say no, while an unset variable, an empty
// one or "0" does not.
bool setting_says_no(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && (v[0] == 'n' || v[0] == 'N');
}

// Reads the variable as microseconds. Unset gives 400,000 us, which is 400,000,000 ns.
std::uint64_t polling_interval_ns() {
  constexpr std::uint64_t default_us = 400'000;
  const char* v = std::getenv("MP_POLLING_INTERVAL");
  if (v == nullptr) return default_us * 1000;
  char* end = nullptr;
  const long long us = std::strtoll(v, &end, 10);
  // end == v means that no digits were found. "250" and "250ms" both give 250,000 ns, since
  // trailing text is ignored; "abc", "0" and "-5" fall back to the default.
  return (end != v && us > 0) ? std::uint64_t(us) * 1000 : default_us * 1000;
}

// The transport when `handle` is the open one; else the code to return.
Err open_transport(int handle, Transport** out) {
  Transport* t = transport;
  // The acquire load pairs with the release store in VORN_Term. *out is written on success alone,
  // so callers must not touch their pointer after any other result.
  if (t == nullptr || t->terminated.load(std::memory_order_acquire)) return Err::not_initialized;
  if (handle != t->handle) return Err::bad_handle;
  *out = t;
  return Err::ok;
}

// This and the next four functions are what util hands out under lock_functions. A refused handle
// returns 401 or 402 with the lock untouched, so a caller holds the lock only after a result of 0.
int lock_fn(int handle) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  t->dispatch.lock();
  return 0;
}
int unlock_fn(int handle) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  t->dispatch.unlock();
  return 0;
}
int try_lock_fn(int handle) {
  constexpr int busy = EBUSY;
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return t->dispatch.try_lock() ? 0 : busy;
}
int timed_wait_fn(int handle, pthread_cond_t* condition, const timespec* deadline) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return t->dispatch.timed_wait(condition, deadline);
}
int signal_fn(int handle, pthread_cond_t* condition) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return t->dispatch.signal(condition);
}

// Gathers c.pack.bytes bytes from the items at `in` into `out` at *position. The position moves
// only on success, though a walk that ends short may already have written part of the output.
Err pack(const vorn_util_cmd_t& c, std::uint64_t* position) {
  const Layout* layout = checked_layout(c.pack.layout);
  if (layout == nullptr) return Err::bad_layout;
  // The layout is tested before this, so a bad handle is reported even for zero bytes, while a
  // null `out` is accepted when there is nothing to write.
  if (c.pack.bytes == 0) return Err::ok;
  if (c.pack.out == nullptr) return Err::bad_argument;
  // Written as a subtraction so that a huge `bytes` cannot wrap a sum; the first test keeps the
  // subtraction itself from going below zero. With out_size 100 and position 90, 10 bytes fit and
  // 20 are refused.
  if (*position > c.pack.out_size || c.pack.bytes > c.pack.out_size - *position)
    return Err::out_of_bounds;
  Cursor cursor;
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(c.pack.in), c.pack.bytes);
  Gather gather{static_cast<std::byte*>(c.pack.out) + *position};
  const std::uint64_t done = cursor.walk(c.pack.bytes, gather);
  if (done != c.pack.bytes) return Err::out_of_bounds;
  *position += done;
  return Err::ok;
}

// The reverse of pack: reads packed bytes from `in` at *position and places them into items at
// `out`, with the same checks in the same order. A layout that accumulates combines them with what
// `out` already holds.
Err unpack(const vorn_util_cmd_t& c, std::uint64_t* position) {
  const Layout* layout = checked_layout(c.unpack.layout);
  if (layout == nullptr) return Err::bad_layout;
  if (c.unpack.bytes == 0) return Err::ok;
  if (c.unpack.in == nullptr) return Err::bad_argument;
  if (*position > c.unpack.in_size || c.unpack.bytes > c.unpack.in_size - *position)
    return Err::out_of_bounds;
  Cursor cursor;
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(c.unpack.out), c.unpack.bytes);
  const std::byte* from = static_cast<const std::byte*>(c.unpack.in) + *position;
  // Layouts without an ACCUMULATE need no per-block choice and take the plain scatter walk.
  if (!layout->accumulates) {
    Scatter plain{from};
    if (cursor.walk(c.unpack.bytes, plain) != c.unpack.bytes) return Err::out_of_bounds;
    *position += c.unpack.bytes;
    return Err::ok;
  }
  // Built at the first block that accumulates and kept for the whole walk, because an element may
  // arrive split over several blocks.
  std::unique_ptr<Accumulator> accumulator;
  const std::uint64_t done =
      cursor.walk(c.unpack.bytes, [&](std::byte* to, std::uint64_t n, const Cursor::Mode& mode) {
        // The mode is tested per block, since an ACCUMULATE takes effect only from its place in
        // the program on; blocks before it are still copied.
        if (mode.accumulate) {
          if (!accumulator) accumulator = std::make_unique<Accumulator>();
          if (mode.piece_start) accumulator->begin_piece();
          accumulator->add(to, from, n, mode.operation, mode.datatype, layout->descr.element_size);
        } else {
          copy_block(to, from, n);
        }
        // The packed side is read without gaps, so it advances by n whether the block was copied
        // or combined.
        from += n;
      });
  if (done != c.unpack.bytes) return Err::out_of_bounds;
  *position += done;
  return Err::ok;
}

Err init(int* handle, vorn_init_info_t* info) {
  if (handle == nullptr || info == nullptr) return Err::bad_argument;
  // Also true after VORN_Term, which leaves the pointer set: a process opens the transport once.
  if (transport != nullptr) return Err::already_initialized;
  const roq::Place& place = roq::place();
  Transport* t = new (std::nothrow) Transport;
  if (t == nullptr) return Err::no_memory;
  t->handle = the_handle;
  t->task = place.task;
  t->tasks = place.tasks;
  t->pid = getpid();
  t->error_handler = info->error_handler;
  t->use_shared_memory = !setting_says_no("MP_SHARED_MEMORY");
  t->polling_interval_ns = polling_interval_ns();
  t->node_tasks.assign(place.node_tasks.begin(), place.node_tasks.end());
  // The list holds at least this task, so the node_tasks query does not report 0.
  if (t->node_tasks.empty()) t->node_tasks.push_back(t->task);
  // hardware_concurrency may return 0 when the count is unknown; that is taken as one processor.
  // With 8 tasks on 4 processors this is true, and idle polls then give up the processor.
  t->oversubscribed = t->node_tasks.size() > std::max(1u, std::thread::hardware_concurrency());
  t->peers = std::make_unique<Peer[]>(std::size_t(t->tasks));
  for (int i = 0; i < t->tasks; ++i) {
    t->peers[i].task = i;
    t->peers[i].self = i == t->task;
  }
  t->due.reserve(64);
  transport = t;
  // Every task decides alike, from the job's shape and settings, whether the job speaks TCP.
  const bool job_needs_tcp =
      place.nodes > 1 || (t->tasks > 1 && (!t->use_shared_memory || roq::node_memory() < 0));
  Err e = open_shared_memory(*t);
  bool tcp_needed = false;
  // A peer still without a link kind after the shared-memory step can be reached by TCP alone.
  for (int i = 0; i < t->tasks && e == Err::ok; ++i)
    if (t->peers[i].kind == LinkKind::none) tcp_needed = true;
  // The other tasks reach their TCP decision from job_needs_tcp, so a task that finds a need of
  // its own cannot count on them to take part; the start fails instead.
  if (tcp_needed && !job_needs_tcp) e = Err::start_failed;
  if (e == Err::ok) e = open_tcp(*t, job_needs_tcp);
  if (e != Err::ok) {
    transport = nullptr;
    return e == Err::system_error ? Err::start_failed : e;
  }
  // Started last, when every link is open, so the thread does not meet a half-built transport.
  start_dispatch_thread(*t);
  *handle = t->handle;
  return Err::ok;
}

// Checks the command, settles which layout applies and passes it to send_message. A null layout
// there means contiguous bytes at cmd->data. Nothing is sent when a check fails.
Err xfer(Transport& t, const vorn_xfer_t* cmd) {
  if (cmd == nullptr) return Err::bad_argument;
  // The target is unsigned, so a caller's -1 arrives as 4294967295 and is refused here too, before
  // it can index peers.
  if (cmd->target >= std::uint32_t(t.tasks)) return Err::bad_task;
  if (cmd->handler == 0 || cmd->handler > max_handlers) return Err::bad_handler;
  if (cmd->counters[0] || cmd->counters[1] || cmd->counters[2]) return Err::bad_argument;
  if (cmd->header_length > 0 && cmd->header == nullptr) return Err::bad_argument;
  const Layout* layout = nullptr;
  switch (cmd->type) {
    case XferType::am:
    case XferType::lightweight:
      if (cmd->header_length > max_header) return Err::header_too_long;
      if (cmd->data_length > 0 && cmd->data == nullptr) return Err::bad_argument;
      break;
    case XferType::am_layout:
      if (cmd->header_length > max_header) return Err::header_too_long;
      [[fallthrough]];
    case XferType::am_layout_long:
      // Without data the layout is neither checked nor used, so a header-only message may carry a
      // null one.
      if (cmd->data_length > 0) {
        layout = checked_layout(cmd->layout);
        if (layout == nullptr) return Err::bad_layout;
        // Data that are one block go as plain bytes, which short messages and the links' direct
        // paths take.
        if (const std::optional<std::int64_t> at = one_block(*layout, cmd->data_length)) {
          vorn_xfer_t plain = *cmd;
          // The sum is done on integers because a null base is valid with a layout and the offset
          // may be negative. With data at 0x1000 and a block offset of 16, the bytes are read from
          // 0x1010. The copy leaves the caller's command unchanged.
          plain.data = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(cmd->data) +
                                                     std::uintptr_t(*at));
          return send_message(t, t.peers[cmd->target], plain, nullptr);
        }
      }
      break;
    default: return Err::type_not_supported;
  }
  return send_message(t, t.peers[cmd->target], *cmd, layout);
}

}  // namespace

// Takes no handle and does not look at the transport; VORN_Util makes that test.
Err util(vorn_util_cmd_t* cmd) {
  if (cmd == nullptr) return Err::bad_argument;
  switch (cmd->command) {
    case UtilCmd::register_layout:
      return register_layout(cmd->register_layout.descr, &cmd->register_layout.layout);
    case UtilCmd::reserve_layout: return reserve_layout(cmd->reserve_layout.layout);
    case UtilCmd::release_layout: return release_layout(cmd->release_layout.layout);
    case UtilCmd::register_accumulate:
      // One function serves the whole process: a later registration replaces the earlier one.
      accumulate_function.store(cmd->register_accumulate.function, std::memory_order_release);
      return Err::ok;
    case UtilCmd::pack: {
      // Works on a copy, so the caller's position stays as it was when the call fails and the same
      // command can be tried again.
      std::uint64_t position = cmd->pack.position;
      const Err e = pack(*cmd, &position);
      if (e == Err::ok) cmd->pack.position = position;
      return e;
    }
    case UtilCmd::unpack: {
      std::uint64_t position = cmd->unpack.position;
      const Err e = unpack(*cmd, &position);
      if (e == Err::ok) cmd->unpack.position = position;
      return e;
    }
    case UtilCmd::lock_functions:
      cmd->lock_functions = {.lock = lock_fn,
                             .unlock = unlock_fn,
                             .try_lock = try_lock_fn,
                             .unused4 = nullptr,
                             .unused5 = nullptr,
                             .timed_wait = timed_wait_fn,
                             .signal = signal_fn};
      return Err::ok;
  }
  // Only numbers without a case get here. 6, the gap between unpack (5) and lock_functions (7),
  // gives not_offered (477); 9, say, gives bad_command (413).
  constexpr std::uint32_t reserved_command = 6;
  return std::uint32_t(cmd->command) == reserved_command ? Err::not_offered : Err::bad_command;
}

namespace {

// `out` is untyped and its size cannot be checked: the caller must provide one int, node_tasks
// ints for node_task_ids, or seven int64_t for statistics.
Err qenv(Transport& t, Query query, void* out) {
  if (out == nullptr) return Err::bad_argument;
  int* word = static_cast<int*>(out);
  switch (query) {
    case Query::tasks: *word = t.tasks; return Err::ok;
    case Query::interrupt:
      *word = t.interrupt.load(std::memory_order_relaxed) ? 1 : 0;
      return Err::ok;
    case Query::max_packet: *word = int(max_header); return Err::ok;
    case Query::retransmit_buffers:
    case Query::retransmit_buffer_size: *word = 0; return Err::ok;
    case Query::recv_fifo_size: *word = recv_fifo_size; return Err::ok;
    case Query::max_atom: *word = max_atom; return Err::ok;
    case Query::copy_send_size: *word = copy_send_size; return Err::ok;
    case Query::max_outstanding: *word = max_outstanding; return Err::ok;
    case Query::ack_threshold: *word = 1; return Err::ok;
    // The setting alone is not enough: mailboxes must also have been set up.
    case Query::shared_memory:
      *word = t.use_shared_memory && !t.mailboxes.empty() ? 1 : 0;
      return Err::ok;
    case Query::node_tasks: *word = int(t.node_tasks.size()); return Err::ok;
    case Query::node_task_ids:
      std::memcpy(out, t.node_tasks.data(), t.node_tasks.size() * sizeof(int));
      return Err::ok;
    case Query::statistics: {
      std::int64_t* totals = static_cast<std::int64_t*>(out);
      for (int i = 0; i < stat_word::count; ++i)
        totals[i] = t.stats.word[i].load(std::memory_order_relaxed);
      // Sent packets and bytes are also counted per peer, so those two totals are the transport's
      // own words plus every peer's. The loads are relaxed and taken one by one, so traffic during
      // the query can leave the totals slightly out of step with each other.
      for (int p = 0; p < t.tasks; ++p)
        for (int i : {stat_word::packets_sent, stat_word::bytes_sent})
          totals[i] += t.peers[p].sent.word[i].load(std::memory_order_relaxed);
      return Err::ok;
    }
    case Query::bulk_transfer: *word = 0; return Err::ok;
    case Query::bulk_min_size: *word = -1; return Err::ok;
  }
  return Err::bad_query;
}

Err senv(Transport& t, Setting setting, int value) {
  switch (setting) {
    // The value is checked but not stored.
    case Setting::interrupt_delay: return value < 0 ? Err::bad_argument : Err::ok;
    case Setting::interrupt:
      if (value != 0 && value != 1) return Err::bad_argument;
      // Stored before the wake, so that the woken thread finds the mode already on.
      t.interrupt.store(value == 1, std::memory_order_release);
      // Switching on picks up what already waits.
      if (value == 1) wake_dispatch_thread(t);
      return Err::ok;
  }
  return Err::bad_query;
}

Err msgpoll(Transport& t, int count, vorn_poll_info_t* info) {
  if (info == nullptr) return Err::bad_argument;
  note_application_poll(t);
  // Taken before the first pass, so progress made by another thread during the poll also ends it
  // as moved.
  const std::uint64_t before = moved(t);
  // A count of 10,000 becomes 256, 40 stays 40, and 0 or a negative count still makes one pass.
  const int passes = std::max(1, std::min(count, idle_passes));
  for (int i = 0; i < passes; ++i) {
    progress_pass(t);
    if (moved(t) != before) {
      info->status = PollStatus::moved;
      return Err::ok;
    }
  }
  info->status = PollStatus::idle;
  // Reached only when every pass was idle; a poll that moved something returns above without
  // giving way.
  t.dispatch.yield_if_held();
  if (t.oversubscribed) sched_yield();
  return Err::ok;
}

// Repeats rounds of pushing, testing each peer and receiving until no peer needs waiting for, and
// only then says goodbye. Queued data have no time limit: they are waited for as long as the peer
// is alive. The two-second limit covers only streams with an empty queue and an unfinished
// handshake.
void flush_and_close(Transport& t) {
  t.stopping.store(true, std::memory_order_release);  // from here on arrivals are read and dropped
  // A message sent on a stream that is still in its handshake sits in the stream's staging, and
  // its peer may be waiting for it (the last round of the finalizing barrier, say): the stream is
  // settled before the bye, for as long as a peer that does not answer can be waited for.
  const auto settle_until = std::chrono::steady_clock::now() + settle_limit;
  for (;;) {
    bool waiting = false;
    push_all(t);
    const bool settling = std::chrono::steady_clock::now() < settle_until;
    for (int i = 0; i < t.tasks; ++i) {
      Peer& peer = t.peers[i];
      // The queue and the stream state are read under one hold of the lock, so that they belong to
      // the same moment.
      peer.send_lock.lock();
      const bool queued = peer.queue_head != nullptr;
      const bool unsettled = tcp_unsettled(peer);
      peer.send_lock.unlock();
      if (!queued) {
        waiting |= unsettled && settling;
        continue;
      }
      if (!peer_alive(t, peer)) {
        peer.send_lock.lock();
        // Marked and emptied under the send lock, so no sender works on the queue while it is
        // dropped. The next round finds it empty and no longer waits for this peer's data.
        peer.ended.store(true, std::memory_order_release);
        drop_queue(t, peer);
        peer.send_lock.unlock();
      } else {
        waiting = true;
      }
    }
    if (!waiting) break;
    // Only tried, since the dispatch thread still runs and may hold the lock; whoever holds it can
    // do the receiving. Receiving goes on during the flush because a peer may be flushing towards
    // this task at the same time.
    if (t.dispatch.try_lock()) {
      if (t.tcp_peers.load(std::memory_order_relaxed) > 0) tcp_progress(t);
      receive_all(t);
      t.dispatch.unlock();
    }
    sched_yield();
  }
  run_due(t);
  // The bye and the ended mark come after the loop, so that they do not overtake messages still
  // queued here.
  tcp_bye(t);
  if (t.mailbox != nullptr) t.mailbox->ended.store(1, std::memory_order_release);
}

}  // namespace

int VORN_Init(int* handle, vorn_init_info_t* info) { return code(init(handle, info)); }

int VORN_Addr_set(int handle, vorn_header_handler_t handler, int index) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  if (handler == nullptr || index < 1 || index > max_handlers) return code(Err::bad_handler);
  // Index 0 stays unused, matching the handler numbers that xfer accepts. Setting an index again
  // replaces its handler.
  t->handlers[index].store(handler, std::memory_order_release);
  // Messages that waited for this handler get a look in the next pass.
  t->activity.fetch_add(1, std::memory_order_relaxed);
  wake_dispatch_thread(*t);
  return 0;
}

int VORN_Xfer(int handle, vorn_xfer_t* cmd) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return code(xfer(*t, cmd));
}

void VORN_Send_hint(int handle, int target) {
  Transport* t;
  // The cast turns a negative target into a huge number, -1 into 4294967295, so one comparison
  // covers both ends of the range.
  if (open_transport(handle, &t) != Err::ok || std::uint32_t(target) >= std::uint32_t(t->tasks))
    return;
  claim_answer_line(t->peers[target]);
}

int VORN_Util(int handle, vorn_util_cmd_t* cmd) {
  // Layouts outlive the transport's opening and closing: the layer above registers them early
  // and frees them late.
  if (transport == nullptr || handle != transport->handle) {
    if (transport == nullptr) return code(Err::not_initialized);
    return code(Err::bad_handle);
  }
  return code(util(cmd));
}

int VORN_Qenv(int handle, Query query, void* out) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return code(qenv(*t, query, out));
}

int VORN_Senv(int handle, Setting setting, int value) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return code(senv(*t, setting, value));
}

int VORN_Msgpoll(int handle, int count, vorn_poll_info_t* info) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  return code(msgpoll(*t, count, info));
}

int VORN_Probe(int handle) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  // A probe is one look between a waiter's own tests, which may be far apart (a long wait on
  // shared memory probes between sleeps): it is no poller that runs the handlers as messages come,
  // and the dispatch thread does not doze beside it.
  progress_pass(*t);
  // Yields after every probe on a crowded node, even one that moved something, unlike
  // VORN_Msgpoll.
  if (t->oversubscribed) sched_yield();
  return 0;
}

int VORN_Term(int handle) {
  Transport* t;
  if (Err e = open_transport(handle, &t); e != Err::ok) return code(e);
  // A forked child shares the parent's connections and shared memory but not its dispatch thread;
  // flushing or saying goodbye from there would act in the parent's name.
  if (getpid() != t->pid) {
    // A forked child: its copy of the transport is closed, the job's is left as it is.
    t->terminated.store(true, std::memory_order_release);
    return 0;
  }
  // The order matters: the flush runs while the dispatch thread can still help, then the thread is
  // stopped, and terminated is set last, so calls made meanwhile still find the transport open. A
  // second VORN_Term gets not_initialized.
  flush_and_close(*t);
  stop_dispatch_thread(*t);
  t->terminated.store(true, std::memory_order_release);
  return 0;
}

}  // namespace vorn
