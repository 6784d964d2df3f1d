// What passes between a task and its node's daemon, and between the daemons and mpiexec.
//
// A task finds its link in ROQ_TASK_LINK = "task:start_fd:link_fd:memory_fd", three descriptors it
// inherits from the daemon. start_fd is a sealed memory file holding a StartRecord and the node of
// every task; the secret travels there and nowhere else. link_fd is the task's end of a stream
// socket that carries Frames both ways; memory_fd is node_memory(). Every stream between the
// processes of a job carries the same Frames: a fixed header, then `bytes` bytes of payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/roq/job.h"

namespace roq {

inline constexpr const char* task_link_variable = "ROQ_TASK_LINK";

enum class FrameKind : std::uint32_t {
  // task -> daemon
  started = 1,      // note_started()
  finalizing = 2,   // note_finalizing()
  allgather = 3,    // one task's contribution; daemon -> mpiexec with `task` set
  stop = 4,         // stop_job(value), or with payload stop_job_after_loss(value, payload);
                    // daemon -> mpiexec with `task` set
  own_segment = 5,  // value: a System V shared-memory id the daemon removes when the job ends
  // daemon -> task, and mpiexec -> daemon
  allgather_result = 6,  // every task's contribution in task order
  // daemon -> mpiexec
  hello = 10,        // value: the processors this node's tasks may run on
  output = 11,       // task, value: an OutputStream; whole lines
  task_exit = 12,    // task, value: its wait status
  failed = 13,       // payload: why the node cannot run its tasks, one line
  done = 14,         // every task of the node is gone and its output sent; the daemon leaves
  stdin_taken = 15,  // value: bytes of standard input that task 0 took since the last report
  task_pid = 16,     // task, value: its process id, by which mpiexec finds what a lost node left
  frozen = 17,       // every task of the node is stopped where it stands
  // mpiexec -> daemon
  launch = 20,      // payload: the job's description, as launch_description.h lays it out
  stdin_data = 21,  // payload for task 0's standard input; no payload means end of file
  kill = 22,        // end every task now
  freeze = 23,      // stop every task where it stands; the kill follows
};

// The `value` of an output frame.
enum class OutputStream : std::int32_t { out = 1, err = 2 };

//  0      4      8       12      16
// | kind | task | bytes | value | payload...
struct Frame {
  FrameKind kind;
  std::int32_t task;
  std::uint32_t bytes;
  std::int32_t value;
};
static_assert(sizeof(Frame) == 16 && offsetof(Frame, task) == 4 && offsetof(Frame, bytes) == 8 &&
              offsetof(Frame, value) == 12);

// The task field of a daemon's hello. A remote shell may print a login's chatter before the
// daemon starts; mpiexec passes over everything before the first hello that carries this mark.
inline constexpr std::int32_t hello_mark = 0x4f4c4c48;  // "HLLO"

// The most a frame may carry. A larger one means a broken peer, not a large job.
inline constexpr std::uint32_t max_frame_bytes = 1u << 30;

inline constexpr std::uint32_t start_record_magic = 0x51524f31;  // "1ORQ"
inline constexpr std::size_t address_bytes = 48;

// Followed in the memory file by `tasks` int32 values, the node of every task.
struct StartRecord {
  std::uint32_t magic;
  std::int32_t tasks;
  std::int32_t nodes;
  std::int32_t node;
  std::uint32_t oversubscribed;  // 1 when the machine has more tasks than processors
  std::uint32_t reserved;
  std::byte secret[secret_bytes];
  char address[address_bytes];  // the node's address, NUL-terminated
};
static_assert(sizeof(StartRecord) == 104 && offsetof(StartRecord, secret) == 24 &&
              offsetof(StartRecord, address) == 56);

// The status a job ends with when a task stops it with `status`: its low byte, but never 0, which
// would read as success.
constexpr int exit_status_of_stop(int status) {
  const int low = status & 0xff;
  return low == 0 ? 1 : low;
}

}  // namespace roq
