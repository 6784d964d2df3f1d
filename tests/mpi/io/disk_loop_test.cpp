/*
 * Runs the disk transfer loop on real descriptors and checks the byte count, error class, errno
 * and truncation it returns, then the text it logs. Each list entry is a file offset and a length,
 * while the data buffer is packed: the entries' bytes follow one another in list order. Cases that
 * need a file-size limit run in a forked child, which sends its outcome back through a pipe. Log
 * cases install their settings for one transfer and reset them afterwards.
 */
#include "mpi/io/agent/disk_loop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpi/io/io_config.h"
#include "tests/mpi/io/temp_dir.h"

namespace mpi {
namespace {

using testing_support::TempDir;

struct ListOwner {
  iolist* l;
  explicit ListOwner(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pieces)
      : l(_iolist_new(std::int64_t(pieces.size()))) {
    for (auto [o, n] : pieces) iolist_append(l, o, n);
  }
  ~ListOwner() { std::free(l); }
};

// The step of 7 is odd, so values repeat only after 256 bytes and data landing at a wrong offset
// shows up: byte 10 is 73, byte 30 is 213.
std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::byte(i * 7 + 3);
  return b;
}

TEST(DiskLoop, WritesAndReadsPackedEntriesAndStopsAtTheEnd) {
  TempDir dir;
  const int fd = ::open(dir.path("f").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::mutex m;
  // Deliberately not in file order: buffer bytes 0-9 go to offset 100, 10-29 to 200 and 30-34 to
  // 10.
  ListOwner list({{100, 10}, {200, 20}, {10, 5}});
  auto data = pattern(35);
  DiskOutcome w = disk_loop(fd, *list.l, data.data(), Direction::write, m);
  EXPECT_EQ(w.error, Err::success);
  EXPECT_EQ(w.bytes, 35);
  std::byte probe[20];
  ASSERT_EQ(::pread(fd, probe, 20, 200), 20);
  EXPECT_EQ(probe[0], data[10]);

  // The file ends at 220: a read of 100 bytes at 150 gets 70, the later entries still run.
  ListOwner across({{150, 100}, {10, 5}});
  std::vector<std::byte> in(105);
  DiskOutcome r = disk_loop(fd, *across.l, in.data(), Direction::read, m);
  EXPECT_EQ(r.error, Err::success);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.truncated_at, 220);
  EXPECT_EQ(r.bytes, 75);
  // The short entry left 70 bytes, so the next one starts at in[70], not at in[100]; it reads file
  // offset 10, where data[30] was written.
  EXPECT_EQ(in[70], data[30]);  // packed after the bytes read
  // With this option the truncated entry is the last one run, so the 5 bytes at offset 10 are not
  // added.
  DiskOutcome stop = disk_loop(fd, *across.l, in.data(), Direction::read, m, {.stop_at_end = true});
  EXPECT_EQ(stop.bytes, 70);

  // A failing call ends the loop with its class and errno.
  const int wronly = ::open(dir.path("f").c_str(), O_WRONLY);
  DiskOutcome bad = disk_loop(wronly, *list.l, in.data(), Direction::read, m);
  EXPECT_EQ(bad.error, Err::read_failed);
  EXPECT_EQ(bad.saved_errno, std::uint32_t(EBADF));
  // Descriptor -1 already fails at the seek, so the class tells which call went wrong.
  DiskOutcome seek = disk_transfer(-1, 0, in.data(), 1, Direction::read, m);
  EXPECT_EQ(seek.error, Err::lseek_failed);
  ::close(wronly);
  ::close(fd);
}

// Runs `body` in a child whose file-size limit is `limit` bytes and reports its outcome.
DiskOutcome in_limited_child(std::int64_t limit, const std::string& path, const iolist& list,
                             std::byte* data) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The default action of SIGXFSZ would kill the child; ignored, the write returns EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the hard limit too, which an unprivileged process cannot raise again, hence the
    // child.
    const rlimit lim{rlim_t(limit), rlim_t(limit)};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    std::mutex m;
    const DiskOutcome out = disk_loop(fd, list, data, Direction::write, m);
    (void)!::write(pipe_fds[1], &out, sizeof out);
    ::_exit(0);
  }
  DiskOutcome out;
  EXPECT_EQ(::read(pipe_fds[0], &out, sizeof out), ssize_t(sizeof out));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return out;
}

TEST(DiskLoop, AWriteCutShortByTheFileSizeLimitIsAnError) {
  TempDir dir;
  // The second entry covers 4096 to 12288, so 5904 of its bytes fit below 10000, and 4096 + 5904 =
  // 10000. The entry at 20000 adds nothing.
  ListOwner list({{0, 4096}, {4096, 8192}, {20000, 10}});
  auto data = pattern(4096 + 8192 + 10);
  const DiskOutcome out = in_limited_child(10000, dir.path("limited"), *list.l, data.data());
  EXPECT_EQ(out.error, Err::write_failed);
  EXPECT_EQ(out.saved_errno, std::uint32_t(EFBIG));
  EXPECT_EQ(out.bytes, 10000);  // the first entry and the part of the second below the limit
  EXPECT_EQ(map_io_errno(out.error, out.saved_errno), Err::file_too_large);
}

TEST(DiskLoop, AFullFileSystemIsAnError) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::mutex m;
  ListOwner list({{0, 64}});
  auto data = pattern(64);
  const DiskOutcome out = disk_loop(fd, *list.l, data.data(), Direction::write, m);
  EXPECT_EQ(out.error, Err::write_failed);
  EXPECT_EQ(out.bytes, 0);
  EXPECT_EQ(map_io_errno(out.error, out.saved_errno), Err::no_space);
  // EIO has no finer class here, so the loop's own class is kept.
  EXPECT_EQ(map_io_errno(Err::read_failed, EIO), Err::read_failed);
  ::close(fd);
}

std::string log_of(const IoStartup& settings, int fd, std::int64_t offset,
                   Direction direction = Direction::write) {
  std::FILE* log = std::tmpfile();
  IoStartup s = settings;
  s.log_stream = log;
  set_io_config(s);
  std::mutex m;
  std::byte data[16] = {};
  disk_transfer(fd, offset, data, 16, direction, m);
  // Must come before the fclose, or the installed settings would still name a closed stream.
  set_io_config({});
  std::rewind(log);
  std::string text;
  for (int c; (c = std::fgetc(log)) != EOF;) text += char(c);
  std::fclose(log);
  return text;
}

TEST(DiskLoop, TracesCallsAtOrBeyondTheOffsetAndLogsFailures) {
  TempDir dir;
  const int fd = ::open(dir.path("traced").c_str(), O_RDWR | O_CREAT, 0644);
  IoStartup trace;
  trace.trace = 1;
  trace.trace_offset = 1000;
  // This write also sets the file's end, 2000 + 16 = 2016, on which the reads below depend.
  EXPECT_THAT(log_of(trace, fd, 2000),
              ::testing::MatchesRegex(
                  ".*\tLSEEK\tfd #[0-9]+\t\\(2000\\)\n.*\tWRITE\tfd #[0-9]+\t\\(16\\)\n"));
  EXPECT_EQ(log_of(trace, fd, 10), "");
  // The file ends at 2016: each read that succeeds is traced, the one that finds the end too.
  EXPECT_THAT(log_of(trace, fd, 2008, Direction::read),
              ::testing::MatchesRegex(".*\tLSEEK\tfd #[0-9]+\t\\(2008\\)\n"
                                      ".*\tREAD\tfd #[0-9]+\t\\(8\\)\n"
                                      ".*\tREAD\tfd #[0-9]+\t\\(0\\)\n"));
  EXPECT_THAT(log_of(trace, fd, 4000, Direction::read),
              ::testing::MatchesRegex(".*\tLSEEK\tfd #[0-9]+\t\\(4000\\)\n"
                                      ".*\tREAD\tfd #[0-9]+\t\\(0\\)\n"));
  IoStartup errors;
  errors.errlog = 1;
  EXPECT_EQ(log_of(errors, fd, 10), "");
  // The seek succeeds and goes unlogged; the write fails with EBADF, which is 9 on Linux.
  const int rdonly = ::open(dir.path("traced").c_str(), O_RDONLY);
  EXPECT_THAT(log_of(errors, rdonly, 10),
              ::testing::MatchesRegex("<error>\t.*\tWRITE\tfd #[0-9]+\terrno = 9\n"));
  ::close(rdonly);
  ::close(fd);
}

}  // namespace
}  // namespace mpi
