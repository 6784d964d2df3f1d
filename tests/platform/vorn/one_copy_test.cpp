// Long messages between two tasks of a node, whose data the receiver copies straight from the
// sender's memory, with the sender copying pieces of the longest: every way a handler may place
// them, with the messages around them in order, the sender's buffer its own again only once the
// data are in place, the ring taking over where the kernel refuses the reader, the reader taking
// the pieces where it refuses the writer, and a peer that goes while its message is on its way.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/roq/job.h"
#include "platform/vorn/transport.h"
#include "tests/platform/vorn/fixtures/job_double.h"
#include "tests/platform/vorn/fixtures/stamped_messages.h"

namespace vorn_test {
namespace {

using namespace vorn;

enum class Placing : std::uint32_t { whole, shorter, spread, none };

struct Header {
  std::uint32_t sequence;
  Placing placing;
  std::uint64_t length;
};

// Each long message, sent with a completion handler, is followed by a short one. The first taken
// from the sender's memory is read by the receiver alone; the later ones placed in one block of
// shared_copy_bytes or more are copied by both, in pieces whose last is short at odd lengths.
struct Case {
  std::uint64_t length;
  Placing placing;
};
constexpr Case cases[] = {
    {one_copy_bytes - 1024, Placing::whole},   {one_copy_bytes, Placing::whole},
    {one_copy_bytes, Placing::shorter},        {shared_copy_bytes - 8, Placing::whole},
    {shared_copy_bytes, Placing::whole},       {shared_copy_bytes + 1, Placing::whole},
    {4 * 1024 * 1024 + 3072, Placing::whole},  {4 * 1024 * 1024 + 3072, Placing::shorter},
    {4 * 1024 * 1024 + 3072, Placing::spread}, {one_copy_bytes, Placing::spread},
    {one_copy_bytes, Placing::none},           {3 * shared_copy_bytes + 5, Placing::whole},
};
constexpr int messages = 2 * int(std::size(cases));
constexpr std::uint8_t untouched = 0xcc, reused = 0xee;

vorn_layout_t spread_layout = nullptr;
std::uint32_t next_sequence = 0;
std::atomic<int> arrived{0}, landed{0}, sent{0}, bad{0};

// What the receiver set aside for one message, and where each of its bytes must land.
struct Landing {
  Header header;
  int source;
  std::vector<std::uint8_t> buffer;
};

std::uint64_t placed_bytes(const Header& h) {
  return h.placing == Placing::shorter ? h.length / 3 : h.length;
}
std::uint64_t buffer_bytes(const Header& h) {
  return h.placing == Placing::spread ? 2 * h.length : h.length;
}
std::uint64_t spot(const Header& h, std::uint64_t i) {
  return h.placing == Placing::spread ? i / 1024 * 2048 + i % 1024 : i;
}

// The completion must find every byte in place: a copy still under way, the sender's pieces
// included, is caught by the last byte of each page, looked at first, before that copy can end.
constexpr std::uint64_t page = 4096;

void check_landing(int*, void* argument, vorn_completion_info_t* info) {
  auto* landing = static_cast<Landing*>(argument);
  const Header& h = landing->header;
  for (std::uint64_t end = std::min(page, placed_bytes(h)); end > 0;
       end = end == placed_bytes(h) ? 0 : std::min(end + page, placed_bytes(h)))
    if (landing->buffer[spot(h, end - 1)] != pattern(landing->source, h.sequence, end - 1)) ++bad;
  std::vector<std::uint8_t> want(landing->buffer.size(), untouched);
  for (std::uint64_t i = 0; i < placed_bytes(h); ++i)
    want[spot(h, i)] = pattern(landing->source, h.sequence, i);
  if (info->error != 0 || landing->buffer != want) ++bad;
  delete landing;
  ++landed;
}

void* on_message(int*, void* header, std::uint32_t*, vorn_msg_info_t* info,
                 vorn_completion_handler_t* completion, void** argument) {
  Header h;
  std::memcpy(&h, header, sizeof h);
  if (h.sequence != next_sequence++ || info->data_length != h.length) ++bad;
  ++arrived;
  if (h.length == 0 || h.placing == Placing::none) {
    info->consumed = 1;
    ++landed;
    return nullptr;
  }
  auto* landing =
      new Landing{h, info->source, std::vector<std::uint8_t>(buffer_bytes(h), untouched)};
  info->place_layout = h.placing == Placing::spread ? spread_layout : VORN_BYTE;
  info->place_bytes = placed_bytes(h);
  info->return_flags = return_flag::completion;
  *completion = check_landing;
  *argument = landing;
  return landing->buffer.data();
}

// The buffer is the sender's again: it is overwritten at once, which a receiver still to copy
// would see.
void reuse_buffer(int*, void* argument, vorn_completion_info_t* info) {
  auto* buffer = static_cast<std::vector<std::uint8_t>*>(argument);
  if (info->error != 0) ++bad;
  std::fill(buffer->begin(), buffer->end(), reused);
  delete buffer;
  ++sent;
}

void send_header(int handle, int target, const Header& h, const void* data,
                 vorn_completion_handler_t completion, void* argument) {
  vorn_xfer_t x{};
  x.type = XferType::am;
  x.target = std::uint32_t(target);
  x.handler = data_handler;
  x.header_length = sizeof h;
  x.header = &h;
  x.data = data;
  x.data_length = h.length;
  x.completion = completion;
  x.argument = argument;
  ASSERT_EQ(VORN_Xfer(handle, &x), 0);
}

void send_cases(int handle, int task, int target, std::uint32_t sequence) {
  for (const Case& c : cases) {
    const Header h{sequence, c.placing, c.length};
    auto* buffer = new std::vector<std::uint8_t>(c.length);
    for (std::uint64_t i = 0; i < c.length; ++i) (*buffer)[i] = pattern(task, sequence, i);
    send_header(handle, target, h, buffer->data(), reuse_buffer, buffer);
    send_header(handle, target, Header{sequence + 1, Placing::whole, 0}, nullptr, nullptr, nullptr);
    sequence += 2;
  }
}

// Makes the kernel refuse every thread of this process, the transport's own included, every read
// of another's memory, and with `writes` every write into it, as it does where ptrace rules forbid
// them.
void refuse_other_processes(bool writes) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
               std::uint32_t(writes ? SYS_process_vm_writev : SYS_process_vm_readv), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = std::size(code), .filter = code};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program), 0);
}

// The ptrace rules themselves: a task that may not be traced (not dumpable) is closed to a task
// without the capability to trace anyway, which this one drops when it has it, before it opens the
// transport, whose thread takes its capabilities from it. The kernel then refuses both the reads
// of the first task's memory and the writes into it.
void close_memory_to_the_other_task(int task) {
  if (task == 1) {
    ASSERT_EQ(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
    return;
  }
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// Which of the two tasks' copies the kernel refuses, and so which task says so; the last refuses
// task 0 its reads and writes of task 1 only after a first round of messages, when each task has
// read the other's memory.
enum class Rules { open, reads_by_task_1, task_1_closed, task_1_closed_midway };

// Standard error from here on goes to a file of its own, which `captured` reads.
int capture_standard_error() {
  const int fd = memfd_create("stderr", 0);
  EXPECT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  return fd;
}
std::string captured(int fd) {
  std::string text(std::size_t(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), ssize_t(text.size()));
  return text;
}
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both ways at once, each task is busy reading while the other's offer waits, and mostly copies
// alone; one way, the sender has nothing else to do and takes its pieces.
enum class Flow { both_ways, one_way };

TEST(OneCopy, EveryPlacingLandsInOrderAndWhereTheKernelRefusesThroughTheRing) {
  for (const Flow flow : {Flow::both_ways, Flow::one_way})
    for (const Rules rules :
         {Rules::open, Rules::reads_by_task_1, Rules::task_1_closed, Rules::task_1_closed_midway})
      run_job(one_node(2), [&](int task) {
        setenv("MP_INFOLEVEL", "2", 1);
        const int output = capture_standard_error();
        // Task 1 may not read task 0, which reads task 1 as ever; or task 0 may neither read
        // task 1 nor write into it, while task 1 reads task 0.
        if (rules == Rules::reads_by_task_1 && task == 1) refuse_other_processes(false);
        if (rules == Rules::task_1_closed) close_memory_to_the_other_task(task);
        const bool sends = flow == Flow::both_ways || task == 0;
        const bool receives = flow == Flow::both_ways || task == 1;
        const bool closed = rules == Rules::task_1_closed || rules == Rules::task_1_closed_midway;
        const bool refused =
            receives && ((rules == Rules::reads_by_task_1 && task == 1) || (closed && task == 0));
        const int handle = open_transport();
        spread_layout = register_alternate(handle);
        ASSERT_EQ(VORN_Addr_set(handle, on_message, data_handler), 0);
        const int rounds = rules == Rules::task_1_closed_midway ? 2 : 1;
        for (int round = 1; round <= rounds; ++round) {
          if (round == 2 && task == 0) refuse_other_processes(true);
          barrier();
          if (sends) send_cases(handle, task, 1 - task, std::uint32_t((round - 1) * messages));
          const int due = receives ? round * messages : 0;
          const int sends_due = sends ? round * int(std::size(cases)) : 0;
          poll_until(handle, [&] {
            return arrived.load() == due && landed.load() == due && sent.load() == sends_due;
          });
        }
        EXPECT_EQ(bad.load(), 0) << "flow " << int(flow) << " rules " << int(rules) << " arrived "
                                 << arrived.load() << " landed " << landed.load() << " sent "
                                 << sent.load();
        barrier();
        EXPECT_EQ(VORN_Term(handle), 0);
        EXPECT_EQ(count_of(captured(output), "Single-copy transfers refused"), refused ? 1 : 0)
            << captured(output);
      });
}

// A receiver in interrupt mode leaves its arrivals to the transport's thread, which sleeps
// whenever a pass finds nothing new: one that waits for the sender's last piece must be woken when
// it lands. Each message is sent once the one before has landed; woken, the receiver has each in
// about a millisecond, and left asleep it waits for the rest of a sleep of a tenth of a second.
// Not every message finds the thread asleep, so many are sent, and none may take half a sleep.
// The handler places them all in one buffer and only counts them: checking 4 MiB would take
// longer than moving them.
void count_landing(int*, void*, vorn_completion_info_t*) { ++landed; }

void* into_one_buffer(int*, void*, std::uint32_t*, vorn_msg_info_t* info,
                      vorn_completion_handler_t* completion, void**) {
  static std::vector<std::byte> buffer(4 * 1024 * 1024);
  info->place_layout = VORN_BYTE;
  info->place_bytes = std::min<std::uint64_t>(info->data_length, buffer.size());
  info->return_flags = return_flag::completion;
  *completion = count_landing;
  return buffer.data();
}

TEST(OneCopy, AReceiverLeftToTheTransportsThreadHasTheSendersPiecesAtOnce) {
  const int rounds = 256;
  const auto most = std::chrono::milliseconds(50);
  run_job(one_node(2), [&](int task) {
    const int handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, into_one_buffer, data_handler), 0);
    if (task == 1) {
      ASSERT_EQ(VORN_Senv(handle, Setting::interrupt, 1), 0);
    }
    // The receiver's waits alone count: the sender fills each buffer before the round.
    std::chrono::steady_clock::duration longest{};
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::uint8_t>* buffer = nullptr;
      if (task == 0) buffer = new std::vector<std::uint8_t>(4 * 1024 * 1024, std::uint8_t(round));
      barrier();
      const auto start = std::chrono::steady_clock::now();
      if (task == 0) {
        const Header h{std::uint32_t(round), Placing::whole, buffer->size()};
        send_header(handle, 1, h, buffer->data(), reuse_buffer, buffer);
        poll_until(handle, [&] { return sent.load() == round + 1; });
      } else {
        while (landed.load() < round + 1 && std::chrono::steady_clock::now() - start < 10 * most)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
      }
      barrier();
    }
    if (task == 1) {
      EXPECT_EQ(landed.load(), rounds);
      EXPECT_LT(longest, most) << std::chrono::duration<double>(longest).count() << " s";
    }
    barrier();
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

pid_t pid_of(int task) {
  pid_t mine = getpid(), all[2];
  EXPECT_EQ(
      roq::allgather(std::as_bytes(std::span(&mine, 1)), std::as_writable_bytes(std::span(all))),
      0);
  return all[task];
}
void wait_until_gone(pid_t pid) {
  while (kill(pid, 0) == 0) std::this_thread::yield();
}

TEST(OneCopy, ASenderGoneBeforeItsDataAreReadIsLostAndItsMessageNeverLands) {
  run_job(one_node(2), [](int task) {
    const int handle = open_transport();
    const pid_t sender = pid_of(0);
    if (task == 0) {
      static std::vector<std::uint8_t> data(4 * 1024 * 1024, 1);
      send_header(handle, 1, Header{0, Placing::whole, data.size()}, data.data(), reuse_buffer,
                  new std::vector<std::uint8_t>(1));
      barrier();
      _exit(0);
    }
    barrier();
    wait_until_gone(sender);
    // The handler comes only now: the message waited for it, its data in the sender's memory.
    ASSERT_EQ(VORN_Addr_set(handle, on_message, data_handler), 0);
    poll_until(handle, [] { return lost_task.load() == 0; });
    EXPECT_EQ(arrived.load(), 1);
    EXPECT_EQ(landed.load(), 0);
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

TEST(OneCopy, AReceiverGoneBeforeItReadsGivesTheSenderItsBufferBack) {
  run_job(one_node(2), [](int task) {
    const int handle = open_transport();
    const pid_t receiver = pid_of(1);
    barrier();
    if (task == 1) _exit(0);
    wait_until_gone(receiver);
    static std::vector<std::uint8_t> data(4 * 1024 * 1024, 1);
    send_header(handle, 1, Header{0, Placing::whole, data.size()}, data.data(), reuse_buffer,
                new std::vector<std::uint8_t>(1));
    poll_until(handle, [] { return sent.load() == 1 && lost_task.load() == 1; });
    EXPECT_EQ(VORN_Term(handle), 0);
  });
}

}  // namespace
}  // namespace vorn_test
