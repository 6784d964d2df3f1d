// The transport's state: peers with their links, the messages on their way out and the one
// arriving from each source, the dispatch lock that all handlers run under, and the progress
// machinery.
//
// Locks, outer first: the dispatch lock (recursive; held while arrivals are parsed and while
// handlers and completions run), then a peer's send lock (held while a message is written to that
// peer's link; no user code runs under it), then the list of completions due. VORN_Xfer never
// waits for the dispatch lock: completions that it cannot run go on the due list, which every
// holder of the dispatch lock drains before it runs an arrival.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/vorn/layout.h"
#include "platform/vorn/vorn.h"

namespace [[gnu::visibility("hidden")]] vorn {

// ---------------------------------------------------------------------------------------------
// What a stream between two tasks carries: each message is a frame, its user header padded to 8
// bytes, then its data padded to 8 bytes. A frame never straddles the end of a ring.

enum class FrameKind : std::uint32_t {
  message = 0x4d53564e,  // a message follows
  pad = 0x50445644,      // `data_length` bytes of nothing, to the end of a ring
  bye = 0x45594256,      // the sender ended in order; nothing follows
  // Answers to a message whose data the reader was to take from the writer's memory (see
  // frame_flag::remote): they are in place, or the kernel did not let the reader take them, and
  // the writer is to send them in the stream after all. Answers go between any two messages.
  fetched = 0x48435446,
  refused = 0x55464552,
  // From the reader before it is done: the data go to one block, which the ShareOffer in the data
  // room names, and the writer may copy pieces of them into it too (see CopyShare).
  share = 0x45524853,
  // The data of the refused message, `data_length` of them, follow; the writer's next frame but
  // for answers and pads.
  resent = 0x544e5352,
};

namespace frame_flag {
inline constexpr std::uint32_t whole = 1;  // type 9: the handler must see all data in place
// Over shared memory: the data stay in the writer's memory, and the data room holds a RemoteData
// that says where; the reader copies them straight into their place and answers. A writer sends
// nothing else to that reader until the answer comes, so that after a refusal the data can still
// follow the message in the stream.
inline constexpr std::uint32_t remote = 2;
// Over shared memory the bits from here on hold the bytes published with a frame in the ring, and
// in a frame in the slot the low bits of the count of slot messages that the writer took from its
// reader's slot.
inline constexpr int published_shift = 8;
}  // namespace frame_flag

//  0      4         8               12      16            24                        32
// | kind | handler | header_length | flags | data_length | stamp (shared memory)   |
struct Frame {
  FrameKind kind;
  std::uint32_t handler;
  std::uint32_t header_length;
  std::uint32_t flags;
  std::uint64_t data_length;
  // Shared memory only: the frame's place in the stream, scrambled, stored last with release, so
  // that a reader watching the ring sees a frame without the writer's head. No other store of the
  // writer's touches it while the reader may look.
  std::uint64_t stamp;
};
static_assert(sizeof(Frame) == 32 && offsetof(Frame, data_length) == 16 &&
              offsetof(Frame, stamp) == 24);

// What the data room of a message with frame_flag::remote holds.
struct RemoteData {
  std::uint64_t address;  // of the data, in the writer's memory
};
static_assert(sizeof(RemoteData) == 8);

// What the data room of a FrameKind::share answer holds: the transfer of the reader's that the
// pieces belong to, where the data are in the writer's memory and where they go in the reader's.
struct ShareOffer {
  std::uint64_t generation;
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t length;
};
static_assert(sizeof(ShareOffer) == 32);

inline constexpr std::uint64_t stream_align = 8;
// Messages start on a cache line, so that a short one is one line for its reader.
inline constexpr std::uint64_t message_align = 64;
constexpr std::uint64_t padded(std::uint64_t n) {
  return (n + stream_align - 1) & ~(stream_align - 1);
}
// The data bytes that the stream carries for a message.
constexpr std::uint64_t stream_data(const Frame& f) {
  return f.flags & frame_flag::remote ? sizeof(RemoteData) : f.data_length;
}
// The bytes of the user header's room, and of the data's room with the padding behind it.
constexpr std::uint64_t header_room(const Frame& f) { return padded(f.header_length); }
constexpr std::uint64_t data_room(const Frame& f) {
  const std::uint64_t prefix = sizeof(Frame) + header_room(f);
  const std::uint64_t total = (prefix + stream_data(f) + message_align - 1) & ~(message_align - 1);
  return total - prefix;
}

// ---------------------------------------------------------------------------------------------
// A spin lock for the short sections of the send path; yields when held long.

class SpinLock {
 public:
  void lock() {
    for (int spins = 0; flag_.exchange(true, std::memory_order_acquire); ++spins) {
      while (flag_.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
        __builtin_ia32_pause();
      }
    }
  }
  bool try_lock() {
    return !flag_.load(std::memory_order_relaxed) &&
           !flag_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// The dispatch lock: recursive, with a condition wait that gives up every level. Its word is a
// futex of its own, not a pthread mutex: an idle pass takes and leaves it, and the mutex's
// general checks would cost that pass as much as its look at the rings.
class DispatchLock {
 public:
  DispatchLock();
  void lock();
  bool try_lock();
  // try_lock that leaves a lock held by another thread alone: for idle looks from many threads.
  bool try_lock_if_free();
  void unlock();
  bool held_by_me() const {
    return pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0;
  }
  // Releases all levels, waits, retakes them. pthread's result.
  int timed_wait(pthread_cond_t* condition, const timespec* deadline);
  // Signals a thread in timed_wait; it cannot be missed by one that is on its way into the wait.
  int signal(pthread_cond_t* condition);
  // Lets another thread in when this one holds the lock; a no-op otherwise.
  void yield_if_held();

 private:
  void acquire();
  void release();
  void take_ownership(int depth);

  // 0 free, 1 held, 2 held while another thread may sleep on it.
  std::atomic<std::uint32_t> word_{0};
  // The holder; only a thread itself stores its id here, and clears it before it lets go, so a
  // thread that finds its own id holds the lock.
  std::atomic<pthread_t> owner_{};
  int depth_ = 0;
  // Held by a thread in timed_wait from before it lets the lock go until it waits, and by a
  // signaller around the signal.
  pthread_mutex_t waiting_;
};

// ---------------------------------------------------------------------------------------------
// Links. A link is one byte stream in each direction between this task and a peer. The writer asks
// for contiguous room and publishes what it wrote; the reader asks for contiguous bytes and frees
// what it read.

struct Peer;

enum class LinkKind : std::uint8_t { none, shm, tcp };

struct LinkOps {
  // Room at the write end, at least a Frame's when `frame_start` and any room at all. `want` is the
  // size of the whole message: a short one is kept in one piece when the link can.
  std::span<std::byte> (*space)(Peer&, std::uint64_t want, bool frame_start);
  void (*commit)(Peer&, std::uint64_t bytes, bool frame_start);
  std::span<const std::byte> (*readable)(Peer&, bool frame_start);
  void (*consume)(Peer&, std::uint64_t bytes);
  // Optional: writes contiguous data straight from the caller's buffer, behind what waits in the
  // link before them; `bytes` are the rest of the message's data, and the link may write the
  // padding that ends the message with them. The bytes taken, the padding's counted; 0 when the
  // link is full; not_direct when it cannot now.
  std::int64_t (*send_direct)(Peer&, const std::byte* data, std::uint64_t bytes);
  // Optional: reads the next stream bytes straight into their place, once nothing read before
  // waits. The bytes taken; 0 when none are there; not_direct when it cannot now.
  std::int64_t (*receive_direct)(Peer&, std::byte* to, std::uint64_t bytes);
};
inline constexpr std::int64_t not_direct = -1;
// Contiguous data at least this long go by a link's direct paths, when it has them: sent from the
// caller's buffer, and read straight into the block they are placed in.
inline constexpr std::uint64_t direct_bytes = 16 * 1024UL;

// A TCP connection's staging and receive buffers, each: a task talking to 63 others holds 63
// pairs. Contiguous data from `direct_bytes` on, or that do not fit behind their prefix, bypass
// them, so they carry headers and short messages; their pages are touched only as far as those
// reach.
inline constexpr std::uint64_t tcp_staging_bytes = 16 * 1024UL;

// Contiguous data at least this long, sent with a completion handler to another task of the node,
// stay in the sender's memory, and the receiver copies them into their place (frame_flag::remote):
// one copy, where the ring takes two. Below it the ring's two copies, which overlap, cost as much
// as the system call and the answer (measured on a two-task ping-pong: even at 33 KiB, ahead by a
// sixth at 40 KiB). It lies above the eager limit that jobs of up to 256 tasks get by default, so
// that their eager sends complete as soon as the ring has taken them, not once the receiver reads.
inline constexpr std::uint64_t one_copy_bytes = 36 * 1024UL;
// Data placed in one block of at least this many bytes are copied by both tasks at once, in pieces
// that each takes in turn from the ring's CopyShare: a core's copy goes at a fraction of what the
// memory can take, and the sender would only wait meanwhile. Below it the offer, the sender's
// joining and the reader's wait for its last piece cost more than its part of the copy saves:
// measured on a two-task ping-pong, a shared copy is ahead by a tenth at 384 KiB and by a quarter
// at 512 KiB, and still even at 256 KiB, where an on-node broadcast of 1 MiB, sent in pieces of
// that size, takes a quarter less time with it than without.
inline constexpr std::uint64_t shared_copy_bytes = 256 * 1024UL;
// The pieces are half the data, or this at the most: the fewer the calls, the less each side
// spends on them and on taking the other's pages, while pieces well under the data keep the two
// sides' shares even when one joins late.
inline constexpr std::uint64_t shared_piece_bytes = 512 * 1024UL;
constexpr std::uint64_t shared_piece_for(std::uint64_t length) {
  const std::uint64_t half = ((length + 1) / 2 + 4095) & ~std::uint64_t(4095);
  return half < shared_piece_bytes ? half : shared_piece_bytes;
}

extern const LinkOps shm_link;
extern const LinkOps tcp_link;

// One ring: the writer's index and the reader's on their own cache lines, then the data. The
// indices count bytes from the start and never wrap; capacity is a power of two.
struct alignas(64) RingIndex {
  std::atomic<std::uint64_t> value;
  std::byte pad[56];
};
// The reader's line: the bytes freed, and the slot messages taken.
struct alignas(64) RingTail {
  std::atomic<std::uint64_t> value;
  std::atomic<std::uint64_t> slot_taken;
  std::byte pad[48];
};
// Beside the ring, one line for a short message sent while the ring is empty: a reader waiting
// for an answer then finds it on a line it already holds, not on a new one. It holds a frame as
// the ring would, whose stamp tells which of the writer's slot messages it is. Only the writer
// stores there: the reader says that it took a message on its own line and in the frames it sends
// back through its own slot (shm_link.cpp says why the order of the stream holds across the slot
// and the ring).
inline constexpr std::uint64_t slot_bytes = 64;
// The first distance between a writer's looks at the reader's tail for the slot's sake
// (shm_link.cpp says how it grows).
inline constexpr std::uint64_t slot_recheck_bytes = slot_bytes;
struct alignas(64) RingSlot {
  std::byte bytes[slot_bytes];
};
// The pieces of a message's data that the reader and the writer copy between them (frame_flag::
// remote, FrameKind::share): one transfer at a time in each direction, as the writer sends nothing
// else until it is answered. `claimed` holds the transfer's generation above share_offset_bits and
// the bytes handed out below; each side takes the next piece with a compare-and-swap, so that a
// writer late for a finished transfer finds another generation there and copies nothing. The
// writer adds what it copied to `helped` with release, and puts a piece that the kernel refused it
// in `orphan` (its offset + 1) for the reader to copy; the reader resets both before it hands out
// the first piece, which it does only when the transfer before is done with.
inline constexpr int share_offset_bits = 40;
struct alignas(64) CopyShare {
  std::atomic<std::uint64_t> claimed;
  std::atomic<std::uint64_t> helped;
  std::atomic<std::uint64_t> orphan;
  std::byte pad[40];
};
struct Ring {
  RingIndex head;      // written by the sender: bytes published
  RingTail tail;       // written by the receiver: bytes freed, slot messages taken
  RingIndex watching;  // written by the receiver: 1 while it looks at the ring in every pass, so
                       // that the sender need not ring its doorbell
  RingSlot slot;       // written by the sender
  CopyShare share;     // written by both, once a piece
  std::byte* data() { return reinterpret_cast<std::byte*>(this + 1); }
};
static_assert(sizeof(Ring) == 320 && offsetof(Ring, slot) == 192 && offsetof(Ring, share) == 256);

// A task's mailbox on its node: which sources published to it since it last looked (one bit per
// node task), and the futex word that its dispatch thread sleeps on. Senders write the first line;
// the owner writes `sleeping`, `ended` and `pid`, rarely. A sender rings while `sleeping` is set
// even when it writes to a watched ring: the thread that watches may be the one asleep.
struct alignas(64) Mailbox {
  std::atomic<std::uint32_t> doorbell;  // futex word: bumped by a sender that saw `sleeping`
  std::atomic<std::uint32_t> sleeping;
  std::atomic<std::uint32_t> ended;  // the owner ended in order
  std::atomic<std::int32_t> pid;
  std::atomic<std::uint64_t> pending[6];  // then more words, as many as the node needs

  std::atomic<std::uint64_t>& pending_word(int k) {
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(
        reinterpret_cast<std::byte*>(this) + offsetof(Mailbox, pending) + 8 * std::size_t(k));
  }
  static std::uint64_t bytes(int node_tasks) {
    const std::uint64_t words = (std::uint64_t(node_tasks) + 63) / 64;
    const std::uint64_t extra = words > 6 ? words - 6 : 0;
    return (sizeof(Mailbox) + extra * 8 + 63) & ~std::uint64_t(63);
  }
};
static_assert(sizeof(Mailbox) == 64 && offsetof(Mailbox, pending) == 16);

struct ShmEnd {
  Ring* ring = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t index = 0;         // own index (head for the writer, tail for the reader)
  std::uint64_t cached = 0;        // last seen index of the other side
  std::uint64_t slot_written = 0;  // the writer's: messages put in the slot
  bool slot_given = false;         // the writer's: the room last given is the slot
  // The writer's: where its next look at the reader's tail for the slot's sake may come, and how
  // much further than that a look that finds the reader behind puts the next one.
  std::uint64_t recheck_at = 0;
  std::uint64_t recheck_step = slot_recheck_bytes;
};

// A message taken from a source's slot, which is the source's again as soon as the message is
// copied out. It is the source's next bytes until they are consumed. Under the dispatch lock.
struct SlotCopy {
  alignas(64) std::byte bytes[slot_bytes];
  std::uint32_t length = 0;  // of the message; 0 while none is held
  std::uint32_t read = 0;    // of those, consumed
};

// A TCP peer's connection (tcp_link.cpp says how it is made and used).
inline constexpr std::size_t nonce_bytes = 32;
inline constexpr std::size_t greeting_bytes = 40, hello_bytes = 80;
// none: never dialed or taken; dialing: our dial waits for the challenge; challenged: it waits for
// the answer to its proof; refused: the peer keeps its own dial to us, which we wait for.
enum class TcpPhase : std::uint8_t { none, dialing, challenged, refused, ready, broken };

struct TcpState {
  // The phase and our dial change under the send lock; the connection is set and closed with the
  // dispatch lock held as well, so that the sending side and the reading side may each use it
  // under their own lock.
  TcpPhase phase = TcpPhase::none;
  int fd = -1;                 // the proved connection: both streams
  int dial_fd = -1;            // our dial, while its handshake goes on
  std::uint64_t deadline = 0;  // until when a refused dial waits for the peer's
  std::byte nonce[nonce_bytes];
  alignas(8) std::byte greeting[greeting_bytes];
  std::size_t greeting_have = 0;
  std::byte peer_nonce[nonce_bytes];
  // Our stream to the peer, under the send lock.
  std::unique_ptr<std::byte[]> staging;
  std::uint64_t staged_begin = 0, staged_end = 0;
  // Of the message being written, the bytes the link has not had yet: while there are some, the
  // staged bytes wait for them, so that a message goes out in one system call where it can.
  std::uint64_t message_left = 0;
  bool listed_unsent = false;
  // The peer's stream to us, under the dispatch lock.
  bool in_watched = false;  // out of the poller's set while read in every pass
  std::unique_ptr<std::byte[]> received;
  std::uint64_t received_begin = 0, received_end = 0;
};

struct PendingConnection {
  int fd = -1;
  std::uint64_t deadline = 0;
  std::byte nonce[nonce_bytes];
  alignas(8) std::byte hello[hello_bytes];
  std::size_t have = 0;
};

// ---------------------------------------------------------------------------------------------
// Messages on their way out.

struct OutMessage {
  OutMessage* next = nullptr;
  Frame frame;
  std::byte* header = nullptr;      // owned copy
  std::uint64_t prefix_sent = 0;    // of frame, header and its padding
  const std::byte* data = nullptr;  // holds the data from byte data_from on
  std::uint64_t data_from = 0;
  std::byte* owned_data = nullptr;
  std::uint64_t data_sent = 0;
  bool gather = false;   // data come through the cursor
  bool fetched = false;  // a frame_flag::remote message whose reader has taken the data
  const Layout* reserved_layout = nullptr;
  vorn_completion_handler_t completion = nullptr;
  void* argument = nullptr;
  Cursor cursor;

  std::uint64_t prefix_bytes() const { return sizeof(Frame) + header_room(frame); }
  std::uint64_t total_bytes() const { return prefix_bytes() + data_room(frame); }
};

// ---------------------------------------------------------------------------------------------
// The message arriving from one source.

enum class Phase : std::uint8_t { frame, header, handler, data };

struct Arrival {
  Phase phase = Phase::frame;
  Frame frame{};
  std::vector<std::uint64_t> header;  // 8-aligned
  std::uint64_t header_have = 0;
  std::vector<std::byte> assembly;  // data gathered before a handler that must see them all
  std::uint64_t data_have = 0;      // of the padded data, consumed from the stream
  bool placing = false;
  bool discard = false;  // the task is ending: read and drop
  Cursor cursor;
  const Layout* place_layout = nullptr;
  RemoteData remote{};  // of a frame_flag::remote message, as its data room is read
  // Of such a message whose pieces the writer copies too: the block they go to, its length, what
  // this side copied, and whether the writer's orphan was taken.
  bool sharing = false;
  std::byte* share_to = nullptr;
  std::uint64_t share_length = 0, share_own = 0;
  bool orphan_taken = false;
  bool resend_due = false;  // its data were refused us: the message waits for a resent frame
  std::unique_ptr<Accumulator> accumulator;
  vorn_completion_handler_t completion = nullptr;
  void* argument = nullptr;
};

// Totals with one writer each: the receive side's under the dispatch lock, a peer's send side
// under its send lock. Readers sum them without a lock.
struct Statistics {
  std::atomic<std::int64_t> word[stat_word::count]{};
  void add(int w, std::int64_t n) {
    word[w].store(word[w].load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
};

struct Peer {
  int task = -1;
  LinkKind kind = LinkKind::none;
  const LinkOps* link = nullptr;
  int local = -1;  // index among the node's tasks, for shared memory
  bool self = false;
  std::atomic<bool> ended{false};          // ended in order, or lost: what is sent to it is dropped
  std::atomic<bool> lost_reported{false};  // the error handler heard of it, once
  std::atomic<bool> bye_seen{false};       // it said it ended in order

  // Sender side, under send_lock.
  SpinLock send_lock;
  Statistics sent;  // packets_sent and bytes_sent to this peer
  OutMessage* queue_head = nullptr;
  OutMessage* queue_tail = nullptr;
  ShmEnd out;
  // The answer owed to the peer for its last frame_flag::remote message, written at the next
  // message boundary of our stream; and whether its kernel refused us its memory once, after
  // which our data to it go through the ring.
  FrameKind answer_owed = FrameKind::message;  // message: none
  ShareOffer share_owed{};                     // with FrameKind::share
  bool one_copy_refused = false;
  // Its kernel refused us a write into its memory once: we leave the pieces of its offers to it.
  bool shared_copy_refused = false;
  // The low bits of the count of our slot messages that the peer took, as its last slot message
  // said: stored on the receiver side.
  std::atomic<std::uint32_t> out_slot_taken{0};
  // Whether our answers to its slot messages came soon after we took them, when last timed, and
  // when we took the one being timed (0 while none is): stored on the receiver side as it is
  // taken, on the sender side as the answer goes.
  std::atomic<bool> answers_soon{false};
  std::atomic<std::uint64_t> taken_at{0};
  // A slot message of its was taken, its line not asked for early, and nothing sent to it since:
  // stored on the receiver side as it is taken, on the sender side as the answer goes.
  std::atomic<bool> answer_due{false};

  // Receiver side, under the dispatch lock.
  ShmEnd in;
  Arrival arrival;
  bool active = false;                    // on the list of sources to look at in every pass
  bool watched = false;                   // its ring is looked at in every pass, without a doorbell
  std::atomic<std::uint64_t> in_seen{0};  // in.index, for a look without the lock
  SlotCopy in_slot;
  std::atomic<bool> in_slot_held{false};  // in_slot holds a message, for a look without the lock
  // The source's slot messages taken: for a look without the lock, and for our slot messages to
  // it, which carry it.
  std::atomic<std::uint64_t> in_slot_taken{0};
  // A read of its memory succeeded once, so that it may be offered a share of the next copy, and
  // the generation of the last transfer so shared.
  bool one_copy_read = false;
  std::uint64_t share_generation = 0;
  std::uint64_t last_heard = 0;       // the pass in which its last message began
  std::uint64_t idle_looks_seen = 0;  // idle_looks when its last turn began
  bool listed = false;  // on the list of peers with queued messages, under sending_lock

  std::unique_ptr<TcpState> tcp;
};

// Sources whose rings are looked at directly in every pass.
inline constexpr std::size_t max_watched = 4;

// A watched TCP source's descriptor, for the dispatch thread's wait, which takes no lock; -1 when
// the slot is free.
struct WatchedSocket {
  std::atomic<int> fd{-1};
};

struct DueCompletion {
  vorn_completion_handler_t completion;
  void* argument;
  int error;
};

struct Transport {
  int handle = 1;
  int task = 0;
  int tasks = 1;
  pid_t pid = 0;
  bool use_shared_memory = true;
  std::vector<int> node_tasks;
  std::unique_ptr<Peer[]> peers;

  std::atomic<vorn_header_handler_t> handlers[max_handlers + 1]{};
  vorn_async_error_handler_t error_handler = nullptr;

  DispatchLock dispatch;
  SpinLock due_lock;
  std::vector<DueCompletion> due;
  std::atomic<bool> due_waiting{false};

  // Peers with queued messages, and sources that need another look (a message waiting for its
  // handler or its data).
  SpinLock sending_lock;
  std::vector<int> sending;
  std::atomic<int> sending_count{0};
  std::vector<int> active;
  std::atomic<int> active_count{0};               // of `active`, for a look without the lock
  std::vector<int> watched;                       // a few sources heard from lately
  std::atomic<Peer*> watch_slots[max_watched]{};  // the same, for a look without the lock
  std::uint64_t passes = 0;                       // receiving passes, under the dispatch lock
  // Messages handled, and pieces of their data taken (a poller waiting for a long message must
  // not take the passes that bring it for idle ones): written under the dispatch lock alone, so
  // by a plain load and store, and read by any thread.
  std::atomic<std::uint64_t> arrivals{0};

  // Shared memory of the node.
  std::byte* region = nullptr;
  std::uint64_t region_bytes = 0;
  Mailbox* mailbox = nullptr;  // own
  std::uint64_t seen_doorbell = 0;
  int pending_words = 0;
  std::vector<Mailbox*> mailboxes;  // by local index
  std::vector<std::byte> self_ring;
  std::uint64_t ring_capacity = 0;

  // Everything else that moved or ran, for VORN_Msgpoll's answer, from any thread.
  std::atomic<std::uint64_t> activity{0};
  std::atomic<bool> interrupt{false};
  // Raised by every poll of an application thread; the dispatch thread in interrupt mode leaves
  // the handlers to such a thread while it keeps polling. On a line of its own: pollers write it.
  alignas(64) std::atomic<std::uint64_t> application_polls{0};
  alignas(64) std::atomic<std::uint32_t> wakeup{0};  // the dispatch thread's idle-wait futex
  std::atomic<bool> stopping{false};
  std::atomic<bool> terminated{false};
  std::uint64_t polling_interval_ns = 400'000'000;
  bool oversubscribed = false;
  std::thread dispatch_thread;
  pthread_t dispatch_thread_id{};

  std::atomic<int> tcp_peers{0};   // connections open or opening
  std::atomic<int> handshakes{0};  // connections whose proofs are under way, either side
  std::atomic<int> refused{0};     // peers whose dial to us we wait for
  int epoll_fd = -1;
  int listen_fd = -1;
  WatchedSocket watched_sockets[max_watched];  // of the watched sources, out of the poller's set
  std::vector<std::uint64_t> addresses;        // every task's listening address, by task
  std::vector<std::unique_ptr<PendingConnection>> pending;  // accepted, not yet proved
  SpinLock unsent_lock;
  std::vector<int> unsent;  // peers with staged bytes the kernel did not take yet
  std::atomic<int> unsent_count{0};

  Statistics stats;
  std::atomic<bool> refusal_told{false};  // a source's memory was refused to us, and we said so
};

extern Transport* transport;

// Ends the timing of the answer to the slot message taken from `peer` at `taken`, if it is still
// the one timed.
void time_answer(Peer& peer, std::uint64_t taken);
// Asks for a line for writing, ahead of the stores.
inline void claim_line(const std::byte* line) { asm volatile("prefetchw %0" ::"m"(*line)); }
// The answer to a slot message whose line was not asked for when it was taken asks for it now
// (shm_link.cpp says why): as early as the sender knows it will send, which is VORN_Send_hint, or
// else as the message goes.
inline void claim_answer_line(Peer& peer) {
  if (peer.answer_due.load(std::memory_order_relaxed)) {
    peer.answer_due.store(false, std::memory_order_relaxed);
    claim_line(peer.out.ring->slot.bytes);
  }
}
// A message is on its way to `peer`: its answer's line, and the end of the timing of an answer,
// when one is timed.
inline void note_answer(Peer& peer) {
  claim_answer_line(peer);
  if (const std::uint64_t taken = peer.taken_at.load(std::memory_order_relaxed); taken != 0)
    time_answer(peer, taken);
}

// Sending (sending.cpp).
Err send_message(Transport& t, Peer& peer, const vorn_xfer_t& cmd, const Layout* layout);
// Writes what fits of the peer's queue; call with its send lock held. True when it emptied.
bool push_queue(Transport& t, Peer& peer);
// Pushes on every peer's queue; the look at whether any is queued comes first and costs a load.
void push_queued(Transport& t);
// A poll by a thread of the application: plain load and store, since any change will do.
inline void note_application_poll(Transport& t) {
  t.application_polls.store(t.application_polls.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
}
// A count that changes whenever anything moved or a handler ran, on any thread.
inline std::uint64_t moved(const Transport& t) {
  return t.activity.load(std::memory_order_relaxed) + t.arrivals.load(std::memory_order_relaxed);
}
inline void push_all(Transport& t) {
  if (t.sending_count.load(std::memory_order_acquire) != 0) push_queued(t);
}
// Runs the completions due, unless another thread holds the dispatch lock or this one is already
// running them; the check comes first and costs a load.
void drain_due(Transport& t);
inline void run_due(Transport& t) {
  if (t.due_waiting.load(std::memory_order_acquire)) drain_due(t);
}
void add_due(Transport& t, vorn_completion_handler_t completion, void* argument, int error = 0);
void drop_queue(Transport& t, Peer& peer);

// Whether a message goes with frame_flag::remote.
bool goes_remote(const Peer& peer, const vorn_xfer_t& cmd, const Layout* layout);
// Owes `peer` the answer to its frame_flag::remote message (with FrameKind::share, the offer);
// under the dispatch lock.
void answer_remote(Transport& t, Peer& peer, FrameKind answer, const ShareOffer& offer = {});
// The answer to our frame_flag::remote message came from `peer`; under the dispatch lock.
void remote_answered(Transport& t, Peer& peer, FrameKind answer);

// Copies the data of the source's frame_flag::remote message into their place, as far as they
// are placed (one_copy.cpp). Under the dispatch lock. `waiting` while pieces that the writer
// copies are not all in place: the call is made again.
enum class Fetch : std::uint8_t { done, refused, lost, waiting };
Fetch fetch_remote(Transport& t, Peer& peer);
// Copies pieces of `offer` into the memory of `peer`, the reader of our message, while any are
// left to take. Under the dispatch lock.
void help_copy(Transport& t, Peer& peer, const ShareOffer& offer);

// Arrivals (arrival.cpp). Call with the dispatch lock held.
// Places the next `n` bytes of the arriving message by the layout its handler chose.
void scatter(Arrival& a, const std::byte* from, std::uint64_t n);
void receive_all(Transport& t);
// The pass of an idle look that found `peer`'s next frame: that source alone gets its turn.
void receive_watched(Transport& t, Peer& peer);
bool receive_from(Transport& t, Peer& peer);
void mark_active(Transport& t, Peer& peer);

// Shared memory (shm_link.cpp).
Err open_shared_memory(Transport& t);
void ring_doorbell(Transport& t, Peer& peer);
// Sources that rang since the last look; each goes on the active list.
void collect_rung(Transport& t);
// Watching: the sources heard from lately are looked at directly; one idle for long is let go.
void watch(Transport& t, Peer& peer);
void unwatch_idle(Transport& t);
// Whether a pass would find anything to read, watched rings aside: a look that takes no lock and
// writes nothing.
bool arrivals_in_sight(Transport& t);
// Whether a watched ring is a place to look, and, with the dispatch lock held, a watched source
// whose next frame is there.
bool watching_rings(Transport& t);
Peer* watched_frame_in_sight(Transport& t);
// A shared-memory source between messages whose next frame is not there yet; with the dispatch
// lock held.
bool nothing_in_sight(Peer& peer);
bool peer_alive(Transport& t, Peer& peer);
// A node peer that ended in order, and so reads nothing more.
bool ended_in_order(Transport& t, const Peer& peer);
// A node peer whose process is gone without having ended in order.
bool peer_died(Transport& t, Peer& peer);
// Reports every node peer whose process is gone without having ended in order: a peer that dies
// while nothing is on its way to it leaves no other trace. For the dispatch thread.
void look_for_lost_peers(Transport& t);
// Sleeps until a source rings, a watched ring shows bytes not read yet, or the time passes; for
// the dispatch thread. After a wake-up that brought nothing, bytes left unread in a watched ring
// (a message waiting for its handler) shorten the sleep instead of ending it.
void mailbox_wait(Transport& t, std::uint64_t nanoseconds, bool fruitless);
void mailbox_wake(Transport& t);

// TCP (tcp_link.cpp).
Err open_tcp(Transport& t, bool needed);
void tcp_progress(Transport& t);
Err tcp_connect(Transport& t, Peer& peer);
void tcp_bye(Transport& t);
// Whether our stream to the peer still holds what it has not sent: its handshake is under way, or
// staged bytes wait for room. Call with the peer's send lock held.
bool tcp_unsettled(const Peer& peer);
// Waits for the poller or a watched source's stream; when `fruitless` (the last wake-up brought
// nothing), not for a stream that is readable already. For the dispatch thread.
bool tcp_wait(Transport& t, int timeout_ms, bool fruitless = false);
// A watched source's stream is read in every pass; the poller need not be told of its arrivals.
void tcp_watch(Transport& t, Peer& peer, bool watched);
// Whether bytes the kernel gave us from the peer's stream wait to be read.
bool tcp_buffered(const Peer& peer);

// The utility commands, open or not (vorn.cpp).
Err util(vorn_util_cmd_t* cmd);

// Progress (progress.cpp).
// The passes of this thread that found nothing in sight: a source read after some tells a task
// that waits for an answer from one in the middle of a stream.
extern thread_local std::uint64_t idle_looks;
bool progress_pass(Transport& t);
void start_dispatch_thread(Transport& t);
void stop_dispatch_thread(Transport& t);
void wake_dispatch_thread(Transport& t);
void report_lost(Transport& t, Peer& peer);

}  // namespace gnu::visibility("hidden")]]vorn
