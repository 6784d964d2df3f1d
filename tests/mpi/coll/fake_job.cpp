/*
 * Carries messages between threads that play the tasks of a job. A send packs its data into a
 * Message and either fills the oldest matching posted receive or queues the message at the
 * destination; a receive searches that queue first and posts itself if nothing matches. Both paths
 * end in complete, which wakes waiters and queues any callback for the single callback thread. One
 * mutex in World guards the mailboxes, the callback queue and the completion state of requests,
 * and fake_wait is where finished requests are freed.
 */
#include "tests/mpi/coll/fake_job.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mpi::coll {

std::int64_t Layout::size() const {
  std::int64_t s = 0;
  for (auto [o, b] : runs) s += b;
  return s;
}
// Starts from the first run rather than 0, so a layout whose runs all begin above 0 reports its
// real lower bound.
std::int64_t Layout::true_lb() const {
  std::int64_t lb = runs.empty() ? 0 : runs[0].first;
  for (auto [o, b] : runs) lb = std::min(lb, o);
  return lb;
}
std::int64_t Layout::true_ub() const {
  std::int64_t ub = 0;
  for (auto [o, b] : runs) ub = std::max(ub, o + b);
  return ub;
}
// Two adjoining runs count as not dense even when together they fill the extent.
bool Layout::dense() const { return runs.size() == 1 && runs[0].second == extent; }

}  // namespace mpi::coll

namespace fake {
namespace {

using namespace mpi::coll;

Layout byte_layout{{{0, 1}}, 1};

// Allocated by a post and deleted by the fake_wait call that finds it complete. Until then the
// handle given to the caller is this object's address.
struct Request {
  bool complete = false;
  bool is_recv = false;
  TransferStatus status{};
  Completion done = nullptr;
  Handle* slot = nullptr;
  // A posted receive:
  void* buf = nullptr;
  std::int64_t count = 0;
  const Layout* layout = nullptr;
  int source = -1, tag = 0, context = 0, owner = -1;
};

struct Message {
  int source, tag, context;
  std::vector<std::byte> bytes;
};

// Both mailbox vectors are indexed by the receiving task. A message sits in unexpected only if no
// posted receive matched it, and a receive sits in posted only if no queued message matched it.
struct World {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::deque<Message>> unexpected;
  std::vector<std::list<Request*>> posted;
  // A callback runs as the task that posted the transfer: a schedule posts its next steps as that
  // task.
  struct Callback {
    Completion fn;
    Handle* slot;
    int task;
  };
  std::deque<Callback> callbacks;
  std::condition_variable callbacks_ready;
  bool stopping = false;
  std::thread callback_thread;
};

World* world = nullptr;
// Identifies the task a thread acts for, and so the source of its sends and the mailbox of its
// receives. The callback thread changes it for each callback.
thread_local int current_task = -1;
// Kept per thread, so an error reported inside a callback lands in the callback thread's list, not
// in that of the task that posted the transfer.
thread_local std::vector<Reported> errors;
int develop = 1;

void pack_bytes(const void* in, std::int64_t count, const Layout* l, void* out,
                std::int64_t out_size, std::int64_t* pos) {
  const auto* src = static_cast<const std::byte*>(in);
  auto* dst = static_cast<std::byte*>(out);
  for (std::int64_t i = 0; i < count; ++i) {
    // With runs (0,4) and (8,4) and extent 12, two elements are read from offsets 0, 8, 12 and 20
    // and packed into 16 bytes.
    for (auto [o, b] : l->runs) {
      if (*pos + b > out_size) throw std::logic_error("pack past the end of its buffer");
      std::memcpy(dst + *pos, src + i * l->extent + o, b);
      *pos += b;
    }
  }
}

// Stops when the input is used up, so a short message fills only the elements it holds.
void unpack_bytes(const void* in, std::int64_t in_size, std::int64_t* pos, void* out,
                  std::int64_t count, const Layout* l) {
  const auto* src = static_cast<const std::byte*>(in);
  auto* dst = static_cast<std::byte*>(out);
  for (std::int64_t i = 0; i < count; ++i) {
    for (auto [o, b] : l->runs) {
      // The last run may be cut: with 6 bytes of input and 4-byte runs, the second run gets 2
      // bytes and the next pass returns.
      const std::int64_t take = std::min(b, in_size - *pos);
      if (take <= 0) return;
      std::memcpy(dst + i * l->extent + o, src + *pos, take);
      *pos += take;
    }
  }
}

// Holding world->mutex.
void complete(Request* r) {
  // The status must be filled before this call, because a waiter may copy it and delete the
  // request once the mutex is released.
  r->complete = true;
  r->status.state = static_cast<std::uint32_t>(TransferState::complete);
  if (r->done != nullptr) {
    // Queued rather than called, since a callback may post transfers and those lock the mutex held
    // here. The fields are copied because the request may be gone by the time the callback runs.
    world->callbacks.push_back({r->done, r->slot, r->owner});
    world->callbacks_ready.notify_one();
  }
  // All waiting tasks share this condition variable, so each has to wake and check its own
  // handles.
  world->changed.notify_all();
}

// Copies no more than the receive has room for but reports the full message length, which is how a
// caller detects truncation: 65 bytes sent to a 64-byte receive copy 64 and set status.bytes to
// 65.
void deliver(Request* r, const Message& m) {
  const std::int64_t capacity = r->count * r->layout->size();
  const std::int64_t take = std::min<std::int64_t>(capacity, m.bytes.size());
  std::int64_t pos = 0;
  unpack_bytes(m.bytes.data(), take, &pos, r->buf, r->count, r->layout);
  r->status.bytes = m.bytes.size();
  r->status.source_task = m.source;
  r->status.tag = m.tag;
}

// A resumable walk: the layout, the buffer and how many packed bytes have passed.
struct FakeStream {
  const Layout* layout;
  std::byte* base;
  std::int64_t walked;
};
// The walk is stored in the opaque state bytes of LayoutStream, so it has to fit there.
static_assert(sizeof(FakeStream) <= LayoutStream::state_bytes);

FakeStream& fake_stream(LayoutStream* s) { return *reinterpret_cast<FakeStream*>(s->state); }

void stream_start(LayoutStream* s, const Layout* l, const void* base, std::int64_t) {
  // The const is cast away because one state type serves both directions; only scattering writes
  // through base.
  fake_stream(s) = {l, static_cast<std::byte*>(const_cast<void*>(base)), 0};
}

// Finds its place again from walked for every piece, so a call may stop in the middle of a run.
// With runs (0,4) and (8,4), extent 12 and walked 13, it is in element 1 at packed byte 5: the
// first run is skipped, leaving 1, and up to 3 bytes are taken at offset 12 + 8 + 1 = 21. The
// layout's size must not be 0 unless n is 0.
template <bool gather>
void stream_walk(LayoutStream* s, std::byte* stream, std::int64_t n) {
  FakeStream& f = fake_stream(s);
  const std::int64_t size = f.layout->size();
  while (n > 0) {
    std::int64_t within = f.walked % size;
    for (auto [o, b] : f.layout->runs) {
      if (within >= b) {
        within -= b;
        continue;
      }
      const std::int64_t take = std::min(b - within, n);
      std::byte* at = f.base + f.walked / size * f.layout->extent + o + within;
      if (gather) {
        std::memcpy(stream, at, std::size_t(take));
      } else {
        std::memcpy(at, stream, std::size_t(take));
      }
      stream += take;
      n -= take;
      f.walked += take;
      break;
    }
  }
}
void stream_gather(LayoutStream* s, void* out, std::int64_t n) {
  stream_walk<true>(s, static_cast<std::byte*>(out), n);
}
void stream_scatter(LayoutStream* s, const void* in, std::int64_t n) {
  stream_walk<false>(s, static_cast<std::byte*>(const_cast<void*>(in)), n);
}

// Only the source has a wildcard, -1; tag and context must be equal.
bool matches(const Request* r, const Message& m) {
  return (r->source == -1 || r->source == m.source) && r->tag == m.tag && r->context == m.context;
}

// The data is packed into the message before anything is matched, so the caller's buffer is free
// for reuse on return, whichever way the send completes.
int fake_send(const void* buf, std::int64_t count, const Layout* l, int task, int tag, int context,
              Handle* handle, SendMode, Completion done, std::uint64_t a1, std::uint64_t a2) {
  Message m{current_task, tag, context, {}};
  m.bytes.resize(count * l->size());
  std::int64_t pos = 0;
  if (count > 0) pack_bytes(buf, count, l, m.bytes.data(), m.bytes.size(), &pos);
  std::lock_guard<std::mutex> g(world->mutex);
  auto& posted = world->posted.at(task);
  bool taken = false;
  for (auto it = posted.begin(); it != posted.end(); ++it) {
    if (matches(*it, m)) {
      // The pointer is taken out first because erasing invalidates the iterator. Scanning from the
      // front gives the message to the oldest matching receive.
      Request* r = *it;
      posted.erase(it);
      deliver(r, m);
      complete(r);
      taken = true;
      break;
    }
  }
  if (!taken) world->unexpected.at(task).push_back(std::move(m));
  if (handle == nullptr) return 0;
  if (done == nullptr) {
    *handle = 0;  // completed inside the call
    return 0;
  }
  // A send with a callback still needs a request, already complete, so that the callback thread
  // can run it and fake_wait can free it.
  auto* r = new Request;
  r->status.arg1 = a1;
  r->status.arg2 = a2;
  r->done = done;
  r->slot = handle;
  r->owner = current_task;
  *handle = reinterpret_cast<Handle>(r);
  complete(r);
  return 0;
}

int fake_wait(int n, Handle* handles, std::uint32_t* done, TransferStatus* statuses, int needed);

int fake_recv(void* buf, std::int64_t count, const Layout* l, int task, int tag, int context,
              Handle* handle, TransferStatus* status, Completion done, std::uint64_t a1,
              std::uint64_t a2) {
  auto* r = new Request;
  r->is_recv = true;
  r->buf = buf;
  r->count = count;
  r->layout = l;
  r->source = task;
  r->tag = tag;
  r->context = context;
  r->owner = current_task;
  r->done = done;
  r->slot = handle;
  r->status.arg1 = a1;
  r->status.arg2 = a2;
  r->status.source_task = unmatched_source;
  Handle local = 0;
  {
    // This scope must close before the blocking path below, because fake_wait locks the same
    // mutex.
    std::lock_guard<std::mutex> g(world->mutex);
    // Stored before any match can complete the request, since the callback is handed this slot and
    // may read it.
    if (handle != nullptr) *handle = reinterpret_cast<Handle>(r);
    auto& queue = world->unexpected.at(current_task);
    bool found = false;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (matches(r, *it)) {
        deliver(r, *it);
        queue.erase(it);
        found = true;
        if (status != nullptr) *status = r->status;
        complete(r);
        break;
      }
    }
    if (!found) {
      // Tells the caller that nothing has matched yet; the final status comes from fake_wait.
      if (status != nullptr) status->source_task = unmatched_source;
      world->posted.at(current_task).push_back(r);
    }
  }
  if (handle != nullptr) return 0;
  local = reinterpret_cast<Handle>(r);
  std::uint32_t flag = 0;
  TransferStatus st{};
  fake_wait(1, &local, &flag, &st, 1);
  if (status != nullptr) *status = st;
  return 0;
}

// Returns once at least `needed` handles are ready. A handle of 0 counts as ready but leaves its
// done flag at 0 and its status untouched. With needed at 0 it makes one pass and returns, which
// is a poll.
int fake_wait(int n, Handle* handles, std::uint32_t* done, TransferStatus* statuses, int needed) {
  std::unique_lock<std::mutex> g(world->mutex);
  if (done != nullptr) std::fill(done, done + n, 0u);
  for (;;) {
    int ready = 0;
    for (int i = 0; i < n; ++i) {
      if (handles[i] == 0) {
        ++ready;
        continue;
      }
      auto* r = reinterpret_cast<Request*>(handles[i]);
      if (!r->complete) continue;
      if (done != nullptr) done[i] = 1;
      if (statuses != nullptr) statuses[i] = r->status;
      delete r;
      // Clearing the handle lets a later pass count it again without touching the freed request.
      // Waiting for 2, a first pass that finishes one handle sleeps; the next counts that one as 0
      // and needs just the other.
      handles[i] = 0;
      ++ready;
    }
    if (ready >= needed) return 0;
    world->changed.wait(g);
  }
}

int fake_map_error(int rc) { return rc; }

int report_unlocked(int comm, int code, std::int64_t value) {
  errors.push_back({comm, code, value});
  return code;
}
int report(int comm, int code, std::int64_t value, int) {
  errors.push_back({comm, code, value});
  return code;
}
[[noreturn]] void fatal(int code, int line, const char* unit, std::int64_t value) {
  std::fprintf(stderr, "fatal %d at %s:%d (%lld)\n", code, unit, line,
               static_cast<long long>(value));
  std::abort();
}
int develop_level() { return develop; }

// A merged layout: the runs of every block, shifted by its displacement, as one element.
const Layout* merge(int n, const std::int64_t* displs, const std::int32_t* counts,
                    const Layout* type) {
  auto* l = new Layout;
  for (int k = 0; k < n; ++k) {
    for (std::int32_t i = 0; i < counts[k]; ++i) {
      for (auto [o, b] : type->runs) l->runs.push_back({displs[k] + i * type->extent + o, b});
    }
  }
  l->extent = l->true_ub();
  return l;
}
void release(const Layout* l) { delete l; }

void callback_loop() {
  std::unique_lock<std::mutex> g(world->mutex);
  for (;;) {
    world->callbacks_ready.wait(g, [] { return world->stopping || !world->callbacks.empty(); });
    // An empty queue here means stopping is set, so callbacks already queued are run before the
    // thread ends.
    if (world->callbacks.empty()) return;
    const World::Callback cb = world->callbacks.front();
    world->callbacks.pop_front();
    // Unlocked for the call because the callback may send, receive or wait, each of which takes
    // this mutex.
    g.unlock();
    current_task = cb.task;
    cb.fn(cb.slot);
    g.lock();
  }
}

}  // namespace

Layout contiguous(std::int64_t bytes) { return Layout{{{0, bytes}}, bytes}; }

// For example, vector(3, 2, 4, 8) has 16-byte runs at 0, 32 and 64 and an extent of (2 * 4 + 2) *
// 8 = 80, with no gap after the last block.
Layout vector(int count, int blocklength, int stride, std::int64_t elem) {
  Layout l;
  for (int i = 0; i < count; ++i) l.runs.push_back({i * stride * elem, blocklength * elem});
  l.extent = ((count - 1) * stride + blocklength) * elem;
  return l;
}

// An extent below the span makes elements interleave: vector(2, 1, 2, 4) resized to 4 puts element
// 0 at offsets 0 and 8 and element 1 at 4 and 12.
Layout resized(Layout l, std::int64_t extent) {
  l.extent = extent;
  return l;
}

// The slot keeps a pointer to l, so the layout must outlive it.
TypeSlot slot(const Layout& l, int type) {
  return TypeSlot{.layout = &l,
                  .extent = l.extent,
                  .size = l.size(),
                  .dense = l.dense(),
                  .true_lb = l.true_lb(),
                  .type = type,
                  .true_extent = l.true_ub() - l.true_lb()};
}

Job::Job() {
  world = new World;
  ports.transport = {fake_send, fake_recv, fake_wait, nullptr, fake_map_error, &byte_layout};
  ports.layouts = {pack_bytes,   unpack_bytes,  merge,         release,
                   stream_start, stream_gather, stream_scatter};
  ports.core = {report_unlocked,  report, fatal, develop_level, [] {}, [] {},
                [] { return 0; }, 13,     51};
  // Started last, because the loop uses world from its first line.
  world->callback_thread = std::thread(callback_loop);
}

Job::~Job() {
  {
    std::lock_guard<std::mutex> g(world->mutex);
    // Set under the mutex so the callback thread cannot miss it between testing its condition and
    // going to sleep. The join must come before world is deleted.
    world->stopping = true;
    world->callbacks_ready.notify_all();
  }
  world->callback_thread.join();
  delete world;
  world = nullptr;
}

void Job::run(int n, const std::function<void(int)>& body) {
  {
    std::lock_guard<std::mutex> g(world->mutex);
    // Empties whatever an earlier run left, so leftover has to be read before the next run.
    world->unexpected.assign(n, {});
    world->posted.assign(n, {});
  }
  std::vector<std::thread> threads;
  // An exception leaving a thread would end the process, so each task stores its own in its slot.
  // After all threads are joined, the one from the lowest task is rethrown.
  std::vector<std::exception_ptr> failures(n);
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      current_task = t;
      errors.clear();
      try {
        body(t);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

// Returns the calling thread's list, so it has to be read inside the body given to run.
std::vector<Reported>& Job::reported() { return errors; }
int Job::task() { return current_task; }
void Job::set_develop_level(int level) { develop = level; }

// Counts posted receives that nothing matched as well as messages nobody received.
std::size_t Job::leftover() {
  std::lock_guard<std::mutex> g(world->mutex);
  std::size_t n = 0;
  for (auto& q : world->unexpected) n += q.size();
  for (auto& q : world->posted) n += q.size();
  return n;
}

}  // namespace fake
