// The collectives' transport and layout tables filled from the library's point-to-point engine
// and datatype layer. A layout of the collectives is the engine's layout handle itself; a status
// has the engine's layout, which the assertions below hold to.
#include <cstddef>
#include <new>
#include <type_traits>

#include "mpi/coll/call.h"
#include "mpi/coll/ports.h"
#include "mpi/datatype/program_compiler.h"
#include "mpi/pt2pt/transport_glue.h"
#include "platform/vorn/layout.h"
#include "tavo/enviro.h"
#include "tavo/handles.h"
#include "tavo/tavo.h"

namespace mpi::coll {

namespace {

// recv, wait and recv_lw hand the caller's TransferStatus to the engine by a cast, and wait hands
// over a whole array. The size must match for element i to lie where the engine writes it, and the
// offsets for each field to be read back right.
static_assert(sizeof(TransferStatus) == sizeof(tavo::tavo_status_t));
static_assert(offsetof(TransferStatus, bytes) == offsetof(tavo::tavo_status_t, bytes));
static_assert(offsetof(TransferStatus, arg1) == offsetof(tavo::tavo_status_t, cb_word));
static_assert(offsetof(TransferStatus, state) == offsetof(tavo::tavo_status_t, state));

// The same address under two types: nothing is converted or looked up, and the handle's lifetime
// is unchanged.
tavo::tavo_type_t engine(const Layout* l) { return reinterpret_cast<tavo::tavo_type_t>(l); }
const Layout* ours(tavo::tavo_type_t t) { return reinterpret_cast<const Layout*>(t); }

// SendMode is cast by number, so its enumerators must keep the values of tavo::Mode.
int send(const void* buf, std::int64_t count, const Layout* layout, int task, int tag, int context,
         Handle* handle, SendMode mode, Completion done, std::uint64_t arg1, std::uint64_t arg2) {
  return tavo::tavo_send(buf, count, engine(layout), task, tag, context, nullptr, handle,
                         static_cast<tavo::Mode>(mode), done, 0, arg1, arg2);
}

int recv(void* buf, std::int64_t count, const Layout* layout, int task, int tag, int context,
         Handle* handle, TransferStatus* status, Completion done, std::uint64_t arg1,
         std::uint64_t arg2) {
  return tavo::tavo_recv(buf, count, engine(layout), task, tag, context, handle,
                         reinterpret_cast<tavo::tavo_status_t*>(status), done, arg1, arg2);
}

int wait(int n, Handle* handles, std::uint32_t* done, TransferStatus* statuses, int needed) {
  return tavo::tavo_wait(n, handles, done, reinterpret_cast<tavo::tavo_status_t*>(statuses), 1,
                         needed, 1);
}

// Asked at each call, because the table is filled while the library loads and a value copied then
// would miss a later setting.
bool light_weight() { return _mpi_vorn_lwxfer != 0; }

int send_lw(const void* buf, std::int64_t bytes, int task, int tag, int context) {
  return tavo::tavo_send_lw(buf, bytes, task, tag, context, 0);
}

int recv_lw(void* buf, std::int64_t count, const Layout* layout, int task, int tag, int context,
            TransferStatus* status) {
  return tavo::tavo_recv_lw(buf, count, engine(layout), task, tag, context, nullptr,
                            reinterpret_cast<tavo::tavo_status_t*>(status), nullptr, 0, 0);
}

void probe() { vorn::VORN_Probe(tavo::tavo_enviro.transport_handle); }

// Too many outstanding messages and too little buffer space are the application's to handle;
// every other failure of the engine stops the job.
int map_error(int transport_code) {
  // The first line holds engine codes, the second the library's own: 904 is reported as 174 and
  // 912 as 165. Any other code, 0 included, ends in fatal with 171, so this is called for failures
  // only.
  constexpr int too_many_messages = 904, no_buffer_space = 912;
  constexpr int out_of_messages = 174, out_of_buffer = 165, fatal_transport = 171;
  if (transport_code == too_many_messages) {
    return ports.core.report_unlocked(world_comm, out_of_messages, no_value);
  }
  if (transport_code == no_buffer_space) {
    return ports.core.report_unlocked(world_comm, out_of_buffer, no_value);
  }
  // No return follows, so fatal must not come back.
  ports.core.fatal(fatal_transport, __LINE__, "transport_ports.cpp", transport_code);
}

// Returns nothing, so a caller cannot learn of a failure; that is why one ends the job here.
void pack(const void* in, std::int64_t count, const Layout* layout, void* out,
          std::int64_t out_size, std::int64_t* position) {
  if (tavo::tavo_pack(in, count, engine(layout), out, out_size, position) != 0) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports.cpp", count);
  }
}

// Unpacks no more whole elements than the input holds.
void unpack(const void* in, std::int64_t in_size, std::int64_t* position, void* out,
            std::int64_t count, const Layout* layout) {
  // With elements of 8 bytes, 84 bytes left and a count of 20, 160 > 84 cuts the count to 10 and
  // the last 4 bytes stay unread. A size of 0 skips the division and keeps the count.
  const std::int64_t size = engine(layout)->size;
  if (size > 0 && count * size > in_size - *position) count = (in_size - *position) / size;
  // When not even one element fits, *position stays where it was.
  if (count <= 0) return;
  if (tavo::tavo_unpack(in, in_size, position, out, count, engine(layout)) != 0) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports.cpp", count);
  }
}

const Layout* merge(int n, const std::int64_t* displs, const std::int32_t* counts,
                    const Layout* type) {
  const vorn::dgsp_descr_t* descr = engine(type);
  tavo::tavo_type_t merged = nullptr;
  if (dgsp_merge(n, displs, counts, &descr, 1, &merged, nullptr, nullptr, nullptr, 0, 1) != 0) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports.cpp", n);
  }
  return ours(merged);
}

// The engine's free takes the address of a handle, so it gets a local copy; the caller's pointer
// keeps its old value and must not be used as a layout again.
void release(const Layout* layout) {
  tavo::tavo_type_t t = engine(layout);
  tavo::tavo_type_free(&t);
}

// The cursor is built inside the caller's LayoutStream, so a stream needs no allocation; a Cursor
// that outgrows the buffer stops the build.
static_assert(sizeof(vorn::Cursor) <= LayoutStream::state_bytes &&
              alignof(vorn::Cursor) <= alignof(LayoutStream));

// Valid only after stream_start has built a cursor in this stream.
vorn::Cursor& cursor_of(LayoutStream* s) {
  return *std::launder(reinterpret_cast<vorn::Cursor*>(s->state));
}

void stream_start(LayoutStream* s, const Layout* layout, const void* base, std::int64_t bytes) {
  const vorn::Layout* l = vorn::checked_layout(engine(layout));
  if (l == nullptr) ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports", 0);
  // The table has no call that ends a stream, so no destructor ever runs: a stream is simply
  // dropped or started again.
  static_assert(std::is_trivially_destructible_v<vorn::Cursor>);
  auto* c = new (s->state) vorn::Cursor;
  c->start(l, reinterpret_cast<std::uintptr_t>(base), static_cast<std::uint64_t>(bytes));
}

// A walk that ends before n bytes means a caller asked past the bytes it started with.
void stream_gather(LayoutStream* s, void* out, std::int64_t n) {
  // Tested before the cast to unsigned, which would turn a negative n into a huge length.
  if (n <= 0) return;
  vorn::Gather gather{static_cast<std::byte*>(out)};
  // The cursor keeps its place between calls: a stream started with 100 bytes can give 60 and then
  // 40.
  if (cursor_of(s).walk(static_cast<std::uint64_t>(n), gather) != static_cast<std::uint64_t>(n)) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports", n);
  }
}

// Moves the same cursor as stream_gather, so one stream serves one direction at a time.
void stream_scatter(LayoutStream* s, const void* in, std::int64_t n) {
  if (n <= 0) return;
  vorn::Scatter scatter{static_cast<const std::byte*>(in)};
  if (cursor_of(s).walk(static_cast<std::uint64_t>(n), scatter) != static_cast<std::uint64_t>(n)) {
    ports.core.fatal(code(Err::internal_failure), __LINE__, "transport_ports", n);
  }
}

}  // namespace

void install_transport_ports() {
  // Filled by position, so the order here must follow the order of the fields. ports.core is left
  // alone; the functions above read it only when they run.
  ports.transport = {send,         recv,    wait,   probe, map_error, ours(vorn::VORN_BYTE),
                     light_weight, send_lw, recv_lw};
  ports.layouts = {pack, unpack, merge, release, stream_start, stream_gather, stream_scatter};
}

namespace {

// The library fills the tables when it loads; a test of the collectives installs its own.
[[maybe_unused]] const bool installed = [] {
  install_transport_ports();
  return true;
}();

}  // namespace

}  // namespace mpi::coll
