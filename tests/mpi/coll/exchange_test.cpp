// What an exchange leaves behind when a length error ends it with a send still posted: the send
// is not waited for (its peer may have left), so whatever it reads must outlive the call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "mpi/coll/exchange.h"
#include "tests/mpi/coll/fake_job.h"

namespace mpi::coll {
namespace {

// A transport whose posted sends stay in flight, as a rendezvous send does until its receiver
// answers, and whose every blocking receive brings one byte more than asked for.
struct Pending {
  const std::byte* buf = nullptr;
  std::int64_t bytes = 0;
};
Pending pending;

int send_stays_posted(const void* buf, std::int64_t count, const Layout* layout, int, int, int,
                      Handle* handle, SendMode, Completion, std::uint64_t, std::uint64_t) {
  pending = {static_cast<const std::byte*>(buf), count * layout->size()};
  if (handle != nullptr) *handle = 1;
  return 0;
}

int recv_one_byte_long(void*, std::int64_t count, const Layout* layout, int, int, int, Handle*,
                       TransferStatus* status, Completion, std::uint64_t, std::uint64_t) {
  if (status != nullptr) status->bytes = static_cast<std::uint64_t>(count * layout->size() + 1);
  return 0;
}

constexpr std::byte mark{0x5a};
constexpr std::int64_t small = 64;  // well inside the exchange's room for small temporaries

// The partial result sent on from a small temporary, then a receive of the wrong length.
[[gnu::noinline]] int send_a_temporary_then_fail(ccl_call_t& c) {
  Immediate x(c);
  auto* partial = static_cast<std::byte*>(x.temp(small));
  std::memset(partial, static_cast<int>(mark), small);
  x.post_send({partial, small, ports.transport.byte}, 1);
  std::byte in[small];
  x.recv_now({in, small, ports.transport.byte}, 1, small);
  return x.finish();
}

// Reuses the stack below the caller's frame, where the exchange lived.
[[gnu::noinline]] void reuse_the_stack() {
  volatile std::byte junk[32768];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = std::byte{0};
}

TEST(Exchange, ASendLeftPostedByALengthErrorStillReadsWhatItWasGiven) {
  fake::Job job;
  job.run(1, [](int) {
    ports.transport.send = send_stays_posted;
    ports.transport.recv = recv_one_byte_long;
    ccl_call_t c;
    c.comm = 5;
    c.tag = 7;
    EXPECT_EQ(send_a_temporary_then_fail(c), code(Err::truncated));
    ASSERT_EQ(fake::Job::reported().size(), 1u);
    EXPECT_EQ(fake::Job::reported()[0].value, small);
    reuse_the_stack();
    ASSERT_EQ(pending.bytes, small);
    EXPECT_EQ(std::vector<std::byte>(pending.buf, pending.buf + small),
              std::vector<std::byte>(small, mark));
  });
}

}  // namespace
}  // namespace mpi::coll
