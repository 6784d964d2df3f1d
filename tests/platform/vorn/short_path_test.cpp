// What a small message costs on a node once its peer is known: the thread that sends it and polls
// for the answer makes no system call and allocates nothing, on either side. System calls are
// counted by the kernel's tracepoint for this thread alone; allocations by a malloc in front of
// the C library's, which a sanitizer's own would clash with.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/job_double.h"
#include "tests/platform/vorn/fixtures/stamped_messages.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVO_TEST_SANITIZED 1
#endif
#endif

namespace {
thread_local bool counting_allocations = false;
std::atomic<int> allocations{0};
}  // namespace

#ifndef TAVO_TEST_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t n) {
  if (counting_allocations) ++allocations;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  if (counting_allocations) ++allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  if (counting_allocations) ++allocations;
  return __libc_realloc(p, n);
}
}
#endif

namespace vorn {
namespace {

using namespace vorn_test;

constexpr int ping_handler = 1, pong_handler = 2;
constexpr int warm_up = 100, measured = 2000;

int handle = -1;
std::atomic<int> pings{0}, pongs{0};

void send_small(int target, int handler, const void* data) {
  const std::uint64_t header = 0;
  vorn_xfer_t x = word_message(target, handler, &header, data, 8);
  x.type = XferType::lightweight;
  ASSERT_EQ(VORN_Xfer(handle, &x), 0);
}

void* on_ping(int*, void*, std::uint32_t*, vorn_msg_info_t* info, vorn_completion_handler_t*,
              void**) {
  ++pings;
  send_small(int(info->source), pong_handler, info->data);
  return nullptr;
}

void* on_pong(int*, void*, std::uint32_t*, vorn_msg_info_t*, vorn_completion_handler_t*, void**) {
  ++pongs;
  return nullptr;
}

// Counts the system calls this thread enters while it runs; -1 where the kernel does not let the
// job count them.
class SyscallCounter {
 public:
  SyscallCounter() {
    std::FILE* id = std::fopen("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id", "r");
    if (id == nullptr) return;
    unsigned long long event = 0;
    const bool read = std::fscanf(id, "%llu", &event) == 1;
    std::fclose(id);
    if (!read) return;
    perf_event_attr a{};
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof a;
    a.config = event;
    a.disabled = 1;
    fd_ = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  bool usable() const { return fd_ >= 0; }
  void start() { ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0); }
  // The count since `start`, the stopping call itself left out.
  long long stop() {
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t n = 0;
    if (::read(fd_, &n, sizeof n) != sizeof n) return -1;
    return (long long)(n)-1;
  }

 private:
  int fd_ = -1;
};

// Task 0 pings task 1, which answers from its handler; both poll with VORN_Probe. After a warm-up
// that makes the connection, neither polling thread enters the kernel or allocates.
TEST(ShortPath, ASmallMessageOnANodeNeedsNoSystemCallAndNoAllocation) {
  {
    SyscallCounter probe;
    if (!probe.usable()) GTEST_SKIP() << "the kernel does not let this job count system calls";
  }
  run_job(one_node(2), [&](int task) {
    handle = open_transport();
    ASSERT_EQ(VORN_Addr_set(handle, on_ping, ping_handler), 0);
    ASSERT_EQ(VORN_Addr_set(handle, on_pong, pong_handler), 0);
    barrier();
    const std::uint64_t data = 42;
    SyscallCounter syscalls;
    ASSERT_TRUE(syscalls.usable());
    // Up to round `last`: task 0 pings and waits for each answer, task 1 answers from its handler.
    auto rounds = [&](int last) {
      if (task == 0) {
        for (int i = pongs.load() + 1; i <= last; ++i) {
          send_small(1, ping_handler, &data);
          while (pongs.load(std::memory_order_relaxed) != i) VORN_Probe(handle);
        }
      } else {
        while (pings.load(std::memory_order_relaxed) != last) VORN_Probe(handle);
      }
    };
    rounds(warm_up);
    barrier();
    allocations = 0;
    counting_allocations = true;
    syscalls.start();
    rounds(warm_up + measured);
    const long long entered = syscalls.stop();
    counting_allocations = false;
    EXPECT_EQ(entered, 0) << "task " << task;
#ifndef TAVO_TEST_SANITIZED
    EXPECT_EQ(allocations.load(), 0) << "task " << task;
#endif
    barrier();
    VORN_Term(handle);
  });
}

}  // namespace
}  // namespace vorn
