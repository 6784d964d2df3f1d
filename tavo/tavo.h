// The message transport layer as the MPI layer sees it: connection and shutdown, sends and
// receives with their waits, probe, cancel, buffered sends, persistent handles, the one-sided
// condition wait, data-layout programs, settings and statistics.
//
// Handles are 64-bit words; 0 is no handle. Every call returns an int code: 0, one of the layer's
// codes 901 to 932 (tavo/errors.h), an errno value or a transport code (400 to 900). The MPI layer
// releases its global lock around every call that may block. Calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tavo/enviro.h"
#include "tavo/errors.h"
#include "tavo/handles.h"

namespace [[gnu::visibility("hidden")]] tavo {

// The MPI layer's memory copies: within private memory, into shared memory and out of it. They
// are plain copies until the MPI layer sets its own, before the connection.
using copy_fn_t = void* (*)(void* destination, const void* source, std::size_t bytes);
void tavo_set_copy_hooks(copy_fn_t normal, copy_fn_t to_shared, copy_fn_t from_shared);

// Start-up and shutdown.
int tavo_connect(int ntasks, int task_id, int partition, error_function_t error_function,
                 tavo_enviro_t* environment);
int tavo_finalize();
int tavo_banner(char* buffer);  // 160 bytes
int tavo_thread_register();

// Sends. A null `handle_out` makes the call blocking; a nonblocking send that completed inside
// the call writes 0 there. Modes: standard, ready, synchronous, buffered.
int tavo_send(const void* buf, std::int64_t count, tavo_type_t type, int dest, int tag, int context,
              std::uint32_t* seq_out, std::uint64_t* handle_out, Mode mode,
              tavo_callback_t callback, std::uint32_t extra, std::uint64_t cb_arg1,
              std::uint64_t cb_arg2);
int tavo_recv(void* buf, std::int64_t count, tavo_type_t type, int source, int tag, int context,
              std::uint64_t* handle_out, tavo_status_t* status, tavo_callback_t callback,
              std::uint64_t cb_arg1, std::uint64_t cb_arg2);

// The short path: blocking, contiguous bytes of at most the copy-send size.
int tavo_send_lw(const void* buf, std::int64_t bytes, int dest, int tag, int context, int unused);
int tavo_recv_lw(void* buf, std::int64_t count, tavo_type_t type, int source, int tag, int context,
                 std::uint64_t* handle_out, tavo_status_t* status, tavo_callback_t callback,
                 std::uint64_t cb_arg1, std::uint64_t cb_arg2);

// Completion: waits for (block nonzero) or tests n handles; `done` and `statuses` as the header
// of tavo/wait.cpp tells. Statuses may be null for a single handle.
int tavo_wait(int n, std::uint64_t* handles, std::uint32_t* done, tavo_status_t* statuses,
              int block, int needed, int last);
int tavo_testall(int n, const std::uint64_t* handles, int* flag);
int tavo_request_free(std::uint64_t* slot);
int tavo_send_init(const void* buf, std::int64_t count, tavo_type_t type, int dest, int tag,
                   int context, std::uint64_t* handle_out, Mode mode, tavo_callback_t callback,
                   std::uint32_t extra, std::uint64_t cb_arg1, std::uint64_t cb_arg2);
int tavo_recv_init(void* buf, std::int64_t count, tavo_type_t type, int source, int tag,
                   int context, std::uint64_t* handle_out, tavo_callback_t callback,
                   std::uint64_t cb_arg1, std::uint64_t cb_arg2);

// Cancel: the handle in `slot`, or, with an empty slot, the send of that identity (its handle is
// then given back through the slot).
int tavo_cancel(std::uint64_t* slot, std::int64_t count, tavo_type_t type, int peer, int tag,
                int context, std::uint32_t sequence);

int tavo_probe(int source, int tag, int context, int block, int* flag, tavo_status_t* status);

// Buffered sends.
int tavo_buffer_attach(void* buf, std::int64_t size);
int tavo_buffer_detach(std::uint64_t* buf, std::int64_t* size);

// One-sided condition waits.
enum class Condition : std::uint32_t {
  low_bit_clear_or_all_set = 1,
  low_bit_clear = 2,
  low_bit_clear_and_equal = 3,
  equal = 4,
  both_equal = 5,
  greater = 6,
};
int tavo_wait_loop(Condition kind, const std::int32_t* a, const std::int32_t* b,
                   const std::int32_t* c, const std::int32_t* d);

// Data-layout programs.
int tavo_type_create(const vorn::dgsp_descr_t* descr, tavo_type_t* type);
int tavo_type_free(tavo_type_t* type);
int tavo_register_accum_func(vorn::vorn_accumulate_fn fn);
int tavo_pack(const void* inbuf, std::int64_t count, tavo_type_t type, void* outbuf,
              std::int64_t outsize, std::int64_t* position);
int tavo_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                std::int64_t count, tavo_type_t type);
int tavo_pack_size(std::int64_t count, tavo_type_t type, std::int64_t* size);
int tavo_type_dgsm_descr(tavo_type_t type, vorn::dgsp_descr_t* descr);
int tavo_type_dgsm_code(tavo_type_t type, std::uint32_t* buffer);

// Statistics.
int tavo_statistics_zero();
int tavo_statistics_write(std::FILE* stream);

}  // namespace gnu::visibility("hidden")]]tavo
