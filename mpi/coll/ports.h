// What the collectives need from the layers beside and below them: point-to-point transfers and
// their completion, data layouts, and error reporting. The collectives call only these tables,
// which the library fills at start-up (and a test fills with its own stand-ins), so the
// algorithms can be exercised without the transport.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpi::coll {

// A registered data layout (the transport's handle of a compiled layout program).
struct Layout;
struct TypeSlot;
struct op_rec_view;
struct ccl_sched_t;
using UserFunctionPtr = void (*)(void* in, void* inout, int* len, int* datatype);

// A transfer in flight; 0 is an empty slot (never posted, or completed inside the post).
using Handle = std::uint64_t;

// What a completed transfer reports. `bytes` is the full length sent, which may exceed what the
// receive buffer took.
struct TransferStatus {
  std::uint32_t source_task;
  std::int32_t tag;
  std::uint64_t bytes;
  std::uint64_t arg1;
  std::uint64_t arg2;
  std::uint32_t state;  // TransferState
  std::uint32_t extra;
};
static_assert(sizeof(TransferStatus) == 40);

enum class TransferState : std::uint32_t { pending = 1, complete = 2, cancelled = 3 };
inline constexpr std::uint32_t unmatched_source = 0xffffffffu;  // a posted receive not yet matched

enum class SendMode : int { standard = 0, ready = 1 };

// Runs on a callback thread of the transport once the transfer completes, never inside the post.
using Completion = void (*)(Handle* slot);

struct Transport {
  // Posts (handle non-null) or performs (null) a send of count elements of the layout.
  int (*send)(const void* buf, std::int64_t count, const Layout* layout, int task, int tag,
              int context, Handle* handle, SendMode mode, Completion done, std::uint64_t arg1,
              std::uint64_t arg2);
  // Posts (handle non-null) or performs a receive of at most count elements.
  int (*recv)(void* buf, std::int64_t count, const Layout* layout, int task, int tag, int context,
              Handle* handle, TransferStatus* status, Completion done, std::uint64_t arg1,
              std::uint64_t arg2);
  // Waits until `needed` of the n slots are complete (an empty slot counts). Clears the n done
  // flags first, then sets the flag and status of each slot it completes and empties the slot.
  int (*wait)(int n, Handle* handles, std::uint32_t* done, TransferStatus* statuses, int needed);
  // One progress pass; waits for a schedule call it between timed sleeps.
  void (*probe)();
  // Turns a transport error into an MPI code, reporting what can be reported.
  int (*map_error)(int transport_code);
  const Layout* byte;  // the predefined layout of one byte
  // The light-weight path for short contiguous messages, where the transport has one: whether
  // start-up found it usable, a blocking send of bytes and a blocking receive of at most count
  // elements.
  bool (*light_weight)();
  int (*send_lw)(const void* buf, std::int64_t bytes, int task, int tag, int context);
  int (*recv_lw)(void* buf, std::int64_t count, const Layout* layout, int task, int tag,
                 int context, TransferStatus* status);
};

// One walk over a laid-out buffer that stops and resumes at any byte, so that a long buffer can
// pass through a small one piece by piece. Its state is the layout engine's; it needs no release.
struct LayoutStream {
  static constexpr std::size_t state_bytes = 2048;
  alignas(16) std::byte state[state_bytes];
};

struct Layouts {
  // Gathers count elements of the layout from in into out at *position, advancing it.
  void (*pack)(const void* in, std::int64_t count, const Layout* layout, void* out,
               std::int64_t out_size, std::int64_t* position);
  // Scatters packed bytes from *position into count elements of the layout, stopping when the
  // input (in_size bytes) is used up, so a short message fills only what it holds.
  void (*unpack)(const void* in, std::int64_t in_size, std::int64_t* position, void* out,
                 std::int64_t count, const Layout* layout);
  // One layout for n blocks, block k being counts[k] elements of `type` at byte displacement
  // displs[k]; registered with the transport until released.
  const Layout* (*merge)(int n, const std::int64_t* displs, const std::int32_t* counts,
                         const Layout* type);
  // Releases a merged layout; a transfer already posted with it completes with it.
  void (*release)(const Layout* layout);
  // Starts a walk over the first `bytes` packed bytes of the elements at `base`; each gather or
  // scatter then moves the next n of them out of the buffer or into it.
  void (*stream_start)(LayoutStream* s, const Layout* layout, const void* base, std::int64_t bytes);
  void (*stream_gather)(LayoutStream* s, void* out, std::int64_t n);
  void (*stream_scatter)(LayoutStream* s, const void* in, std::int64_t n);
};

struct Core {
  // Reports an error from code that runs with the global lock released: takes the lock for the
  // report and releases it again; gives 151 on communicator 0 when the library was finalized
  // meanwhile, else the code on `comm`. Returns the code reported.
  int (*report_unlocked)(int comm, int code, std::int64_t value);
  // Reports holding the global lock (argument checks); `relock` as the core's error dispatcher.
  int (*report)(int comm, int code, std::int64_t value, int relock);
  // Stops the job with an internal error. The attribute's GNU spelling makes never returning part
  // of the pointer's type, which the standard one cannot.
  void (*fatal)(int code, int line, const char* unit, std::int64_t value) __attribute__((noreturn));
  int (*develop_level)();
  // The global lock, around the parts of a blocking collective that touch records.
  void (*lock)();
  void (*unlock)();
  // Retakes the global lock after a blocking stretch: 151, reported on communicator 0, when the
  // library was finalized meanwhile, else 0.
  int (*relock)();
  // Predefined counts of the operator and datatype tables, against which the check compares.
  int predefined_ops;
  int predefined_types;
};

// A communicator as a collective reads it, under the global lock. Rows never move, so the lists
// stay valid while the call holds its reference on the communicator.
struct CommView {
  int handle;
  int context_id;
  std::uint32_t* coll_seq;  // advanced by every collective call
  int size;
  int log2size;
  int rank;
  const std::int32_t* task_of;
  const std::int32_t* rank_of;  // task -> rank, one per job task
  bool inter;
  int remote_size;
  const std::int32_t* remote_task_of;
  int max_tpn;
  int nnodes;
  int uniform;
  const std::int32_t* node_order;  // null until the node layout is built
  const std::int32_t* node_pos;
  std::uint32_t shm_state;
  int radix[3];
  // The application holds the handle. Internal communicators (node leaders, temporaries, private
  // duplicates) and one the application freed while a request still holds it have no user
  // reference: the collectives run on them for the library, but an API routine refuses them.
  bool user_held;
};

// What a datatype handle is, as the argument checks tell it apart.
enum class TypeStatus : int {
  invalid,      // negative, beyond the table, or freed
  uncommitted,  // valid but not committed
  committed,
};

struct Records {
  // Fills the view of a valid communicator handle; false for an invalid one.
  bool (*comm)(int handle, CommView* view);
  // Internal references held for the length of a call.
  void (*hold_comm)(int handle);
  void (*release_comm)(int handle);
  // Builds the group's node-ordered list when it has none and refreshes the view; 0 or the code.
  int (*node_order)(int handle, CommView* view);
  TypeStatus (*type_status)(int handle);
  // Fills a slot from a valid datatype handle.
  void (*type_slot)(int handle, TypeSlot* slot);
  // The predefined type a datatype stands for: itself when predefined, the basic type of a
  // Fortran-90 parameterized one, -1 otherwise.
  int (*basic_type)(int handle);
  // Fills the view of a valid operator handle; false for an invalid one.
  bool (*op)(int handle, op_rec_view* view);
  void (*hold)(int kind, int handle);  // internal references: kinds 4 (operator) and 7 (type)
  void (*drop)(int kind, int handle);  // destroys a record whose last reference goes
  // A request of kind 6 whose schedule the caller builds; returns its handle.
  int (*make_request)(int comm, int tag, ccl_sched_t** schedule);
  // Drops the user reference of a blocking call's debug request.
  void (*drop_request)(int request);
  // A new operator record (language 1) and the application's release of one.
  int (*make_op)(UserFunctionPtr fn, int commute);
  void (*release_op)(int* op);
  bool multithreaded;
};

// The entry frame of an API routine, which the library core keeps.
struct Frame {
  // Takes the global lock, names the routine, registers the thread; 150 or 151 (reported) when
  // the library is not initialized or already finalized, else 0.
  int (*enter)(const char* routine);
  // Releases the global lock and names the routine "internal routine" again.
  void (*leave)();
  // The number of the API routine in progress, copied into requests.
  void (*routine_number)(int number);
  // The outside trace hook, when one is on: the context id and the call's negative tag.
  void (*trace)(int context, int tag);
};

struct Ports {
  Transport transport;
  Layouts layouts;
  Core core;
  Records records;
  Frame frame;
};
extern Ports ports;

// Fills the transport and layout tables from the library's point-to-point engine, and the
// datatype and operator fields of the records table from their records.
void install_transport_ports();
void install_record_ports();

inline constexpr std::int64_t no_value = 1234567890;

}  // namespace mpi::coll
