/*
 * Brings up the node's shared-memory segment at start-up, gives a communicator its control blocks,
 * and takes everything down at finalize. On each node the first task creates and formats the
 * segment, then tells the others by message to attach. An allreduce over the world then settles
 * the outcome, so a task that failed must still reach it, and one task without the segment turns
 * shared memory off for the whole job. The same exchange spreads the block indices that go into
 * the communicator record.
 */
#include "mpi/coll/shm/setup.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mpi/coll/allreduce.h"
#include "mpi/coll/barrier.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/shm/comm_blocks.h"
#include "mpi/coll/shm/settings.h"
#include "mpi/comm/node_layout.h"
#include "mpi/comm/services.h"
#include "mpi/core/memory.h"
#include "mpi/core/private_log.h"
#include "mpi/env/finalize.h"
#include "platform/roq/job.h"
#include "platform/roq/messages.h"

namespace mpi {

// Tasks can hold different values during setup, since a failed create or attach clears only the
// local one; the allreduce evens them out.
int _mpi_shm_cc = 0;
namespace coll::shm {
// Each process has its own copy: `base` is the address at which this process attached, so tasks
// exchange block indices and never pointers.
Segment segment;
}
std::FILE* _mpi_shmccfb_stream = nullptr;

namespace {

using coll::shm::Segment;
using coll::shm::segment;
using coll::shm::segment_bytes;
using coll::shm::shm_settings;

constexpr int handoff_tag = 99;
constexpr int int_type = 8;  // MPI_INT
constexpr int sum_op = 2;    // MPI_SUM
constexpr int max_tasks_per_node = 128;
constexpr unsigned pid_key_mask = 0x7ffffff;
constexpr unsigned pid_key_bit = 0x80000000;
constexpr int partition_key_shift = 16;
constexpr unsigned partition_key_low = 0xfdbc;
constexpr int debug_level = 1;
constexpr int world = MPI_COMM_WORLD_HANDLE;

// The platform's hooks for kernel-assisted waits and direct copies between tasks. None exists
// here, and no algorithm takes a form that needs one.
struct HookTable {
  std::uintptr_t identity = 0;
  bool loaded = false;
};
HookTable hooks;

void ke_load() {
  hooks.loaded = true;
  shm_settings.buf_size = 65536;
  shm_settings.xmem_thresh = 65536;
}

[[noreturn]] void fatal(int line, std::int64_t value) {
  _exit_error(int(Err::internal_failure), line, "shm_setup", value);
}

void turn_off_world() {
  _mpi_shm_cc = 0;
  comm_rec& w = comm_of(world);
  w.shm_state = std::uint32_t(ShmState::none);
  w.shm_blocks = nullptr;
  w.junior = -1;
}

// MP_I_PMD_PID wins over MP_PARTITION. A pid keeps its low 27 bits and gets the top bit: 4242
// gives 0x80001092. A partition of 5 gives 0x5fdbc. Neither form can be 0, which is IPC_PRIVATE
// and would give each caller a segment of its own. All tasks of a node must compute the same key,
// as they find the segment by it alone.
unsigned segment_key() {
  if (const char* pid = std::getenv("MP_I_PMD_PID")) {
    return (unsigned(std::strtoul(pid, nullptr, 10)) & pid_key_mask) | pid_key_bit;
  }
  if (const char* partition = std::getenv("MP_PARTITION")) {
    return (unsigned(std::strtoul(partition, nullptr, 10)) << partition_key_shift) |
           partition_key_low;
  }
  fatal(__LINE__, -1);
}

void say_failure(const char* call) {
  char text[64];
  // The doubled percent sign leaves a `%d` in the built text, for the errno passed along with it.
  std::snprintf(text, sizeof text, "%s failed with return code %%d\n", call);
  roq::_sayDebug_noX(debug_level, text, errno);
}

// The node's first task makes and formats the segment; false when it cannot.
bool create_segment(unsigned key) {
  // IPC_EXCL turns a key already in use into a failure, so a segment that others may be working in
  // is not formatted again.
  const int id = shmget(key_t(key), segment_bytes, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    say_failure("shmget");
    return false;
  }
  roq::own_segment(id);
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    // Reported before shmctl, which may overwrite errno.
    say_failure("shmat");
    shmctl(id, IPC_RMID, nullptr);  // nobody can attach to it now; it must not outlive the job
    return false;
  }
  segment.base = static_cast<std::byte*>(at);
  segment.format();
  return true;
}

bool attach_segment(unsigned key) {
  // Size 0 without flags looks up an existing segment and never creates one.
  const int id = shmget(key_t(key), 0, 0);
  if (id < 0) {
    // The first task has already announced the segment, so its absence contradicts that message
    // and stops the job; other errors only turn shared memory off.
    if (errno == ENOENT) fatal(__LINE__, errno);
    say_failure("shmget");
    return false;
  }
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    say_failure("shmat");
    return false;
  }
  segment.base = static_cast<std::byte*>(at);
  return true;
}

void remove_segment_id(unsigned key) {
  const int id = shmget(key_t(key), 0, 0);
  // A segment marked for removal lives until its last task detaches, so the kernel frees it even
  // when tasks die without cleaning up.
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// The settings are the job's, and so are their notices: the first task gives them.
void say_stdout(const char* text) {
  if (roq::place().task == 0) std::fputs(text, stdout);
}
const char* environment(const char* name) { return std::getenv(name); }

// The node's first task tells the others whether the segment is there to attach.
void hand_off(const group_rec& g, unsigned key) {
  std::int32_t on = _mpi_shm_cc;
  if (g.node_index == 0) {
    if (_mpi_shm_cc == 1 && !create_segment(key)) _mpi_shm_cc = 0;
    on = _mpi_shm_cc;
    // Sent after format(), so a task that attaches finds the pool lists ready, and sent on failure
    // too, or the others would wait in recv_ints.
    for (int i = 1; i < g.node_ntasks; ++i) send_ints(&on, 1, g.node_slice[i], handoff_tag, world);
    return;
  }
  recv_ints(&on, 1, g.node_slice[0], handoff_tag, world);
  if (on != 1 || !attach_segment(key)) _mpi_shm_cc = 0;
}

constexpr std::size_t time_text_bytes = 32;  // ctime's 26 characters and room

// The time of day as ctime writes it, without its newline.
void time_of_day(char (&out)[time_text_bytes]) {
  const std::time_t t = std::time(nullptr);
  if (::ctime_r(&t, out) == nullptr) out[0] = 0;
  if (char* nl = std::strchr(out, '\n')) *nl = 0;
}

constexpr const char* log_stem = "mpi_shmcc_fblog";

void open_log() {
  if (!shm_settings.fblog) return;
  char path[log_path_bytes];
  private_log_path(log_stem, roq::place().task, path);
  _mpi_shmccfb_stream = open_private_log(path);
  if (_mpi_shmccfb_stream == nullptr) refuse_private_log(path, errno);
  char when[time_text_bytes];
  time_of_day(when);
  std::fprintf(_mpi_shmccfb_stream, "<Start>\t%s\t%s\n", when, path);
  std::fflush(_mpi_shmccfb_stream);
}

// The finalize step: the world's blocks back to the pool, the segment detached, the log closed.
void stop_shared_memory() {
  if (_mpi_shm_cc != 1) return;
  comm_rec& w = comm_of(world);
  // The node-leader communicator shares the world's context id and never gives it back.
  drop_ref(handle_kind_t::comm, w.junior);
  w.junior = -1;
  // Must come before the detach: the release writes tags and pool lists inside the segment.
  if (w.shm_state == std::uint32_t(ShmState::claimed)) _ctrl_struct_release(world);
  w.shm_state = std::uint32_t(ShmState::none);
  _shmcc_cleanup();
  _shmcc_ke_unload();
  char when[time_text_bytes];
  time_of_day(when);
  shmcc_fallback_end(when);
  _mpi_shm_cc = 0;
}

}  // namespace

int _shmcc_setup() {
  const group_rec& g = group_of(world);
  if (coll::shm::shm_switched_off(environment) || g.node_order == nullptr ||
      g.max_tpn > max_tasks_per_node || g.max_tpn == 1) {
    turn_off_world();
    return 0;
  }
  _mpi_shm_cc = 1;
  ke_load();  // the hooks' sizes are the defaults, which the settings override
  shm_settings = coll::shm::read_shm_settings(environment, say_stdout);
  const std::int64_t buf_size = shm_settings.buf_size;
  segment.buf_size = buf_size;
  // With the default 65536 bytes a block takes 66728 including its list entry, and 268435424 /
  // 66728 gives 4022 blocks. A node's tasks must agree on both numbers, because block addresses
  // are computed from them.
  segment.max_ctrl = Segment::blocks_for(buf_size);
  const unsigned key = segment_key();
  hand_off(g, key);
  if (_mpi_shm_cc == 1) _make_junior_comm(world);
  if (_mpi_shm_cc != 1) _shmcc_ke_unload();

  // Called even when shared memory is off here, because the allreduce inside needs every task of
  // the world.
  if (_claim_and_allreduce(world) == -1) {
    // Only tasks still switched on have something to undo, and turn_off_world releases nothing
    // itself.
    if (_mpi_shm_cc == 1) {
      if (g.node_index == 0) remove_segment_id(key);
      comm_rec& w = comm_of(world);
      drop_ref(handle_kind_t::comm, w.junior);
      w.junior = -1;
      _shmcc_cleanup();
      _shmcc_ke_unload();
    }
    turn_off_world();
    return 0;
  }
  if (g.node_index == 0) remove_segment_id(key);  // every task of the node is attached

  const int polling = shm_settings.polling_time;
  coll::shm::WaitBudget& w = coll::shm::wait_budget;
  w.spin_cnt = coll::shm::_set_spin_cnt(
      polling, reinterpret_cast<const volatile std::int32_t*>(&segment.header().free_head));
  // The + 1 keeps the count above zero when the division rounds down: 500 spins over 2000
  // microseconds give 1, and 50000 give 26.
  w.probe_cnt = w.spin_cnt / polling + 1;
  w.probe = coll::ports.transport.probe;
  w.oversubscribed = roq::place().oversubscribed;
  open_log();
  finalize_steps.stop_shared_memory = stop_shared_memory;
  return 0;
}

int _shmcc_cleanup() {
  if (segment.base == nullptr) return 0;
  const int r = shmdt(segment.base);
  // The null base marks the segment as detached, so a second call does nothing.
  segment.base = nullptr;
  return r == 0 ? 0 : -1;
}

int _shmcc_ke_unload() {
  hooks = HookTable{};
  return 0;
}

void shmcc_fallback_note(const char* reason, const char* routine) {
  if (_mpi_shmccfb_stream == nullptr) return;
  std::fprintf(_mpi_shmccfb_stream, "<fb_decision>\t%s\t%s\n", reason,
               routine != nullptr ? routine : "routine unknown");
  std::fflush(_mpi_shmccfb_stream);
}

void shmcc_fallback_end(const char* time_text) {
  if (_mpi_shmccfb_stream == nullptr) return;
  std::fprintf(_mpi_shmccfb_stream, "<End>\t%s\n", time_text);
  std::fclose(_mpi_shmccfb_stream);
  _mpi_shmccfb_stream = nullptr;
}

int _claim_and_allreduce(int comm) {
  const group_rec& g = group_of(comm);
  const int n = g.node_ntasks;
  const bool laid_out = g.node_order != nullptr && g.node_slice != nullptr;
  const int off = laid_out ? int(g.node_slice - g.node_order) : 0;
  bool fail = _mpi_shm_cc != 1 || segment.base == nullptr || !laid_out;
  // Slot 0 sums the tasks that have the segment, slot 1 those that failed, and the rest hold one
  // block index per task in node order. Only a node's first task fills its node's part, so the sum
  // acts as a gather: with two nodes of two tasks, the second has `off` 2 and fills slots 4 and 5.
  std::vector<std::int32_t> send(std::size_t(g.size) + 2, 0), result(send.size(), 0);
  std::int32_t* claimed = send.data() + 2 + off;
  bool mine = false;
  if (!fail && g.node_index == 0) {
    mine = segment.claim(n, claimed);
    if (!mine) {
      fail = true;
      // A claim that runs short has already written some indices.
      std::fill(claimed, claimed + n, 0);
    }
  }
  send[0] = _mpi_shm_cc == 1 && segment.base != nullptr ? 1 : 0;
  send[1] = fail ? 1 : 0;
  coll::_mpi_allreduce(send.data(), result.data(), g.size + 2, int_type, sum_op, comm, nullptr, 0);

  comm_rec& c = comm_of(comm);
  const auto give_back = [&] {
    // Only a first task whose claim succeeded has `mine` set, so a chain goes back once per node,
    // also when another node's failure voids it.
    if (mine && !segment.give_back(claimed[0], claimed[n - 1])) fatal(__LINE__, claimed[0]);
  };
  if (result[0] != g.size) {
    give_back();
    return -1;
  }
  // Everyone has the segment but some node got no blocks: this communicator is refused on all
  // tasks alike, while the segment stays up.
  if (result[1] != 0) {
    give_back();
    c.shm_blocks = nullptr;
    c.shm_state = std::uint32_t(ShmState::refused);
    return 0;
  }
  auto* blocks = static_cast<shm_block_t*>(_mem_alloc(sizeof(shm_block_t) * std::size_t(n)));
  for (int i = 0; i < n; ++i) blocks[i].index = result[std::size_t(2 + off) + std::size_t(i)];
  if (g.node_index == 0) {
    for (int i = 0; i < n; ++i) segment.init_block(blocks[i].index);
  }
  c.shm_blocks = blocks;
  // No task may use a block before its node's first task has set it up.
  coll::_mpi_barrier(comm, nullptr, 0);
  // Set only after the barrier, so the record does not say claimed while blocks are still being
  // initialized.
  c.shm_state = std::uint32_t(ShmState::claimed);
  return 0;
}

void _ctrl_struct_release(int comm) {
  comm_rec& c = comm_of(comm);
  const group_rec& g = group_of(comm);
  // Reading the list as plain 32-bit indices relies on shm_block_t holding nothing but its index.
  const auto* chain = reinterpret_cast<const std::int32_t*>(c.shm_blocks);
  if (!segment.release(chain, g.node_ntasks, g.node_index)) fatal(__LINE__, chain[0]);
  std::free(c.shm_blocks);
  c.shm_blocks = nullptr;
}

}  // namespace mpi
