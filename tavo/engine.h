// What the parts of the engine share inside the layer: the queues, the pools, the per-peer
// state, the send and arrival primitives and the one completion of each handle kind. Everything
// here is guarded by the TAVO lock (a `Guard&` argument says that the function may let it go
// around a transfer, and returns with it held again unless it says otherwise).
#pragma once

#include <cstdint>

#include "platform/vorn/vorn.h"
#include "tavo/enviro.h"
#include "tavo/handles.h"
#include "tavo/memory.h"
#include "tavo/peers.h"
#include "tavo/progress.h"
#include "tavo/queue.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

extern mpid_queue_t mpid_posted_recvs[context_count];
extern mpid_queue_t mpid_unexpected_recvs[context_count];
extern mpid_queue_t mpid_specials;
extern int special_pending;
extern mao_pool_t* mpid_shandles;
extern mao_pool_t* mpid_rhandles;
extern mao_pool_t* handlerq;
extern std::int64_t CopySendBufSize;
extern std::int32_t sources_holding;  // sources with messages held out of order

inline int own_task() { return tavo_environment->task_id; }
inline std::int64_t eager_limit() { return tavo_environment->eager_limit; }
inline std::int64_t bytes_of(tavo_type_t layout, std::int64_t count) {
  return count * layout->size;
}

// Pools. Records come back zeroed, with their kind and eye-catcher set.
send_handle_t* new_send_handle();
recv_handle_t* new_recv_handle();
void free_send_handle(send_handle_t* h);
void free_recv_handle(recv_handle_t* h);
void free_handle(handle_common_t* h);
void init_queues();

// Matching (matching.cpp).
bool tag_matches(std::int32_t wanted, std::int32_t tag);
bool source_matches(std::int32_t wanted, std::int32_t source);
// Not held out of order: its sequence is not beyond the next one due of its source.
bool arrival_due(const recv_handle_t* a);
int MPID_search_unexpected_queue(int source, int tag, int context, int remove,
                                 recv_handle_t** found);
int MPID_search_recv_posting_queue(int source, int tag, int context, int remove,
                                   recv_handle_t** found);
void MPID_special_compl_recv(recv_handle_t* rh);
void MPID_special_compl_send(send_handle_t* sh);
void MPID_special_delayed();
inline void drain_specials() {
  if (special_pending) MPID_special_delayed();
}
void MPID_print_unexpected_queue();
void MPID_print_receive_queue();

// Out-of-order holding (arrivals.cpp).
int MPID_msg_arrived(int source, int tag, std::uint32_t sequence, int context, std::int64_t length,
                     std::uint32_t extra, recv_handle_t** handle);
void insertRhd(int source, recv_handle_t* h);
void AppendR(recv_handle_t* a, recv_handle_t* b);
void DeleteR(recv_handle_t* h);
// Takes `a` off its source's out-of-order list, advancing the source's last in-order number when
// it is the next one due.
void leave_out_of_order(recv_handle_t* a);
// Delivers the held messages of `source` that have become due to the posted receives. The guard
// may be let go around acknowledgements; it is held again on return.
void deliver_due_held(Guard& g, int source);
void deliver_all_due_held(Guard& g);
void process_out_of_order_msgs(int source, Guard& g);

// Delivery and completion of receives (arrivals.cpp).
// The copy for data that the transport holds in place for `source`: out of shared memory when
// the source shares this node.
copy_fn_t in_place_copy(int source);
copy_fn_t private_copy();
// Copies `length` bytes of a message into `r` by its layout, with `copy` where the layout is
// contiguous; a message longer than the receive copies nothing. Returns whether it copied.
bool deliver(recv_handle_t* r, const void* from, std::int64_t length, copy_fn_t copy);
// The data of `r` are in: wake its waiter, mark it done, release its reservation, and either
// release it (flagged so) or queue its callback.
void complete_recv(recv_handle_t* r);
// Early arrival `e` goes to receive `r`, which takes its message. Returns true when `r` is now
// complete (an eager message); for a request the caller sends or defers the acknowledgement.
bool hand_over(recv_handle_t* e, recv_handle_t* r);
void take_fields(recv_handle_t* r, const recv_handle_t* e);
// Returns owed tokens to `source` when they are due; lets the guard go around the transfer.
void return_tokens_if_due(Guard& g, int source);

// Send primitives (send_primitives.cpp).
std::uint32_t piggyback(int task);
// Puts the handle's message on the wire; lets the guard go around the transfer and holds it again
// on return. Once a completion handler is handed over the handle may be gone: the sequence number
// given to the message comes back through `sequence`.
int vorn_send_msg(Guard& g, int dest, send_handle_t* sh, std::uint32_t* sequence = nullptr);
// Header-only messages are built under the lock into an `Outgoing` and sent after it is let go.
struct Outgoing {
  vorn::vorn_xfer_t x;
  alignas(8) unsigned char header[sizeof(ctl_header_t)];
};
int send_out(Outgoing& o);
Outgoing plan_ctl(int dest, const ctl_header_t& h);
ctl_header_t make_ack(const recv_handle_t* rh, std::uint32_t tokens);
void vorn_send_ack(recv_handle_t* rh, std::uint32_t tokens);
void vorn_send_toks(int dest, int n);
void vorn_complete_send(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void vorn_complete_sync(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void complete_send(send_handle_t* sh);
// Defaults of a send handle; the send paths set the same fields themselves.
void sendhandle_init(send_handle_t* sh);
void release_reservation(handle_common_t* h, std::uint32_t send_side);
void reserve_layout(handle_common_t* h, std::uint32_t* reserved);
void xfer_or_die(vorn::vorn_xfer_t& x);

// Arrival handlers and completions (arrivals.cpp).
void* vorn_recv(int* handle, void* header, std::uint32_t* header_length,
                vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                void** argument);
void* vorn_recv_vec(int* handle, void* header, std::uint32_t* header_length,
                    vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                    void** argument);
void* vorn_recv_ack(int* handle, void* header, std::uint32_t* header_length,
                    vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                    void** argument);
void* vorn_recv_lw(int* handle, void* header, std::uint32_t* header_length,
                   vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                   void** argument);
void* vorn_test(int* handle, void* header, std::uint32_t* header_length,
                vorn::vorn_msg_info_t* info, vorn::vorn_completion_handler_t* completion,
                void** argument);
void vorn_complete_recv(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void vorn_complete_recv_lw(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void vorn_complete_ack(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void vorn_complete_cancel(int* handle, void* argument, vorn::vorn_completion_info_t* info);

// Flow control of acknowledgements (flow_control.cpp).
extern std::int32_t max_outstanding;
extern std::int32_t requests_pending;
extern mpid_queue_t ack_queue;
int fm_init(std::int64_t fifo, std::int64_t window, std::int64_t packet);
void fm_rqst_ack(Guard& g, recv_handle_t* rh);
void fm_msg_arrived(Guard& g, recv_handle_t* rh);
// Acknowledges requests taken together, under the limit; the rest wait in `ack_queue`.
void acknowledge_batch(Guard& g, int source, recv_handle_t* const* receives, int n);

// Callback threads (callbacks.cpp).
void queue_callback(handle_common_t* h, std::uint32_t receive);
// Takes a callback that no thread has started off the queue; it will not run.
void drop_callback(handle_common_t* h);
// Called by a thread as it waits in the layer: wakes a sleeping callback thread for records left
// to a busy thread, once they have waited longer than a short bound when the caller is that
// thread running a callback, or a longer one for any other caller.
void hand_on_left_callbacks();
int callbackQueuesInit();
void callbackQueuesReset();
void wake_callback_threads_for_close();
void callback_fork_prepare();
void callback_fork_after();
int callback_threads_alive();

// Buffered sends (buffered.cpp).
int MPID_use_bufctrl(send_handle_t* shadow, std::uint64_t* user_slot);
int MPID_switch_new_send_to_buffer(send_handle_t* shadow);
void MPID_release_bufctrl(send_handle_t* shadow);
int bufferedSendWait(send_handle_t* user, tavo_status_t* status, Guard& g);
// The user handle of a buffered send is done with: its shadow is flagged to go back to the pool
// and goes now if it has completed.
void let_go_of_shadow(send_handle_t* user);
bool buffer_blocks_held();

// Waits (wait.cpp): finishing a handle once its status is written.
void finish_handle(handle_common_t* h, std::uint64_t* slot);

}  // namespace gnu::visibility("hidden")]]tavo
