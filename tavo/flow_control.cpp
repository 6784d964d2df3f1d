// Flow control of rendezvous acknowledgements: at most `max_outstanding` acknowledged transfers
// from other nodes are in flight towards this task, so that their data cannot overrun the
// transport's receive FIFO. Peers on this node are exempt. A receive that took one of the slots
// says so (holds_ack_slot), and only the arrival of its data frees it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/roq/job.h"
#include "tavo/engine.h"

namespace [[gnu::visibility("hidden")]] tavo {

std::int32_t max_outstanding = 1;
std::int32_t requests_pending = 0;
mpid_queue_t ack_queue;

namespace {
int info_level() {
  const char* v = std::getenv("MP_INFOLEVEL");
  return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
}
constexpr int note_level = 1;

// The note on the shared-memory protocol is the job's: the first task of the first node with
// more than one task gives it, when its node's tasks do talk through shared memory.
bool notes_shared_memory() {
  int shared = 0;
  if (vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::shared_memory, &shared) != 0 || shared != 1)
    return false;
  const roq::Place& place = roq::place();
  std::vector<int> tasks_of_node(static_cast<std::size_t>(place.nodes));
  for (int node : place.node_of) ++tasks_of_node[static_cast<std::size_t>(node)];
  for (int t = 0; t < place.tasks; ++t)
    if (tasks_of_node[static_cast<std::size_t>(place.node_of[static_cast<std::size_t>(t)])] > 1)
      return t == place.task;
  return false;
}
}  // namespace

int fm_init(std::int64_t fifo, std::int64_t window, std::int64_t packet) {
  const std::int64_t tasks = tavo_environment->tasks;
  const std::int64_t room = window > 0 ? (fifo - packet * tasks) / window : 1;
  max_outstanding = room < 1 ? 1 : static_cast<std::int32_t>(room);
  int on_node = 0;
  vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::node_tasks, &on_node);
  if (on_node > 0) {
    if (info_level() > note_level && notes_shared_memory()) {
      std::fputs(shareLock
                     ? "The MPI shared memory protocol with the VORN lock is used for the job\n"
                     : "The MPI shared memory protocol is used for the job\n",
                 stderr);
      std::fflush(stderr);
    }
    std::vector<int> ids(static_cast<std::size_t>(on_node));
    if (vorn::VORN_Qenv(tavo_vorn_hndl, vorn::Query::node_task_ids, ids.data()) == 0)
      for (int t : ids)
        if (t >= 0 && t < tasks) ipState[t].on_node = 1;
  }
  MPID_Qinit(&ack_queue);
  return 0;
}

void fm_rqst_ack(Guard& g, recv_handle_t* rh) {
  const int source = rh->source;
  if (!ipState[source].on_node) {
    if (requests_pending >= max_outstanding) {
      MPID_Qappend(&ack_queue, rh);
      return;
    }
    ++requests_pending;
    rh->holds_ack_slot = 1;
  }
  Outgoing o = plan_ctl(source, make_ack(rh, piggyback(source)));
  g.release();
  send_out(o);
  g.retake();
}

void fm_msg_arrived(Guard& g, recv_handle_t* rh) {
  if (ipState[rh->source].on_node || !rh->holds_ack_slot) return;
  rh->holds_ack_slot = 0;
  --requests_pending;
  while (!MPID_Qempty(&ack_queue) && requests_pending < max_outstanding) {
    recv_handle_t* next = as_recv(MPID_Qoldest(&ack_queue));
    MPID_Qdelete(next);
    ++requests_pending;
    next->holds_ack_slot = 1;
    Outgoing o = plan_ctl(next->source, make_ack(next, piggyback(next->source)));
    g.release();
    send_out(o);
    g.retake();
  }
}

void acknowledge_batch(Guard& g, int source, recv_handle_t* const* receives, int n) {
  constexpr int batch = 64;
  Outgoing out[batch];
  int sending = 0;
  std::uint32_t tokens = piggyback(source);
  const bool on_node = ipState[source].on_node;
  for (int i = 0; i < n; ++i) {
    recv_handle_t* r = receives[i];
    if (!on_node) {
      if (requests_pending >= max_outstanding) {
        MPID_Qappend(&ack_queue, r);
        continue;
      }
      ++requests_pending;
      r->holds_ack_slot = 1;
    }
    out[sending++] = plan_ctl(source, make_ack(r, tokens));
    tokens = 0;
  }
  // Tokens that no acknowledgement could carry stay owed.
  opState[source].tokens_owed += static_cast<std::int32_t>(tokens);
  if (sending == 0) return;
  g.release();
  for (int i = 0; i < sending; ++i) send_out(out[i]);
  g.retake();
}

}  // namespace gnu::visibility("hidden")]]tavo
