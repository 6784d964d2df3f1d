// Real tasks over the transport, each an I/O agent for the others: rank 0 opens a file at every
// responder, every task writes and reads its share through the agents, and the bytes on disk
// agree with a plain model read back with POSIX calls.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpi/core/global_lock.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/constructors.h"
#include "mpi/datatype/predefined_types.h"
#include "mpi/datatype/type_copy.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/client/collective.h"
#include "mpi/io/client/independent.h"
#include "mpi/io/client/nonblocking.h"
#include "mpi/io/client/open_close.h"
#include "mpi/io/client/shared_pointer.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "platform/roq/job.h"
#include "tavo/tavo.h"
#include "tests/mpi/comm/fake_core.h"
#include "tests/mpi/io/temp_dir.h"

namespace mpi {
namespace {

// The last look for stray messages probes this context, so the tests' own agreement traffic runs
// on a different one.
constexpr int io_context = 77;
constexpr int test_tag = 2;  // never an agent tag: those are 1 and 3 upwards in steps of 3

tavo::tavo_enviro_t environment{};
// Records the failure without ending the process, so the test run still reports it.
int fail_job(int, int code) {
  ADD_FAILURE() << "fatal transport error " << code;
  return 0;
}

int me() { return roq::place().task; }
int tasks() { return roq::place().tasks; }

// Runs once per process around the whole set of tests. SetUp connects the transport and builds the
// predefined types before it starts the file agents. TearDown expects the agents' tables to be
// empty again before it leaves the transport.
class Job : public ::testing::Environment {
 public:
  void SetUp() override {
    environment.eager_limit = -1;
    environment.buffer_memory = environment.max_buffer_memory = environment.envelope_memory = -1;
    environment.interrupt_mode = 1;
    ASSERT_EQ(tavo::tavo_connect(tasks(), me(), 0, fail_job, &environment), 0);
    fake::start(tasks(), me());
    _make_types();
    mark_predefined();
    _mpi_multithreaded = 1;
    IoStartup s;
    // Every task is listed as a responder, so each process serves commands from the others while
    // it issues its own.
    for (int t = 0; t < tasks(); ++t) s.responders.push_back(t);
    s.io_context = io_context;
    s.self = me();
    s.tasks = tasks();
    start_file_io(s);
  }
  void TearDown() override {
    // Without this barrier a task could count its open items while another is still in its last
    // test.
    barrier();
    EXPECT_EQ(open_file_items(), 0);  // every close gave its item back
    EXPECT_EQ(tavo::tavo_finalize(), 0);
  }
  // Rank 0 first collects one byte from each other task and only then answers them, so no task
  // leaves before the last has arrived. With a single task both loops are empty and it returns at
  // once. Every task must call it the same number of times, or the bytes pair up with the wrong
  // call.
  static void barrier() {
    char token = 0;
    if (me() == 0) {
      for (int t = 1; t < tasks(); ++t) io_recv(&token, 1, t, test_tag);
      for (int t = 1; t < tasks(); ++t) io_send(&token, 1, t, test_tag);
    } else {
      io_send(&token, 1, 0, test_tag);
      io_recv(&token, 1, 0, test_tag);
    }
  }
};
// Registration happens during static initialisation, before the tests run, and googletest takes
// ownership of the object.
[[maybe_unused]] ::testing::Environment* const job = ::testing::AddGlobalTestEnvironment(new Job);

// Rank 0 opens the file at every responder and hands the descriptors to every task.
std::vector<std::int32_t> open_everywhere(const std::string& name, std::int32_t buffer_request,
                                          std::int32_t* buffer_size) {
  const int n = responder_count();
  // One slot more than there are responders: the last carries the buffer size, so a single message
  // hands over both. With 4 responders that is 5 values, 20 bytes.
  std::vector<std::int32_t> fds(std::size_t(n) + 1);
  if (me() == 0) {
    const OpenOutcome o =
        open_at_responders(name, amode::rdwr | amode::create, tasks(), 0644, buffer_request);
    // These are EXPECTs because the function returns a value, which ASSERT does not allow. It also
    // means that after a failed open the other tasks still get their message and do not wait for
    // ever.
    EXPECT_EQ(o.error, Err::success) << "errno " << o.saved_errno;
    EXPECT_EQ(o.fs_type, int(FsType::nfs));
    std::copy(o.fds.begin(), o.fds.end(), fds.begin());
    fds[std::size_t(n)] = o.buffer_size;
    for (int r = 1; r < tasks(); ++r)
      io_send(fds.data(), std::int64_t(fds.size() * 4), r, test_tag);
  } else {
    io_recv(fds.data(), std::int64_t(fds.size() * 4), 0, test_tag);
  }
  *buffer_size = fds[std::size_t(n)];
  // Drops the buffer size again, so that the list holds exactly one descriptor per responder.
  fds.pop_back();
  return fds;
}

// The first barrier keeps rank 0 from closing descriptors that another task is still using. The
// second keeps the tasks from going on before the close is complete at the responders.
void close_everywhere(const std::vector<std::int32_t>& fds) {
  Job::barrier();
  if (me() == 0) {
    EXPECT_EQ(close_at_responders(fds, amode::rdwr).error, Err::success);
  }
  Job::barrier();
}

// The files' descriptor lists, which a test file record does not own: no file destructor runs here.
std::vector<std::unique_ptr<std::int32_t[]>> descriptor_lists;

// Fills a file record by hand instead of going through a file open call, so a test can choose the
// file type and displacement freely. Each task builds its own record from the shared descriptors.
// Tests that need flags or another elementary type change the record afterwards, before the first
// access.
int make_file(const std::vector<std::int32_t>& fds, std::int32_t buffer_size, int filetype,
              std::int64_t disp) {
  const int fh = alloc_record(handle_kind_t::file, 1);
  file_rec& f = file_of(fh);
  f = {};
  f.header = {.internal = 0, .user = 1};
  f.disp = disp;
  // With a byte as elementary type, the offsets that the tests pass count bytes of the view.
  f.etype = dt::byte;
  f.filetype = filetype;
  // The record keeps a bare pointer. When the vector grows it moves the owners and not the arrays,
  // so pointers in earlier records stay valid.
  f.remote_fds = descriptor_lists.emplace_back(new std::int32_t[fds.size()]).get();
  std::copy(fds.begin(), fds.end(), f.remote_fds);
  f.buffer_size = buffer_size;
  f.rank = me();
  f.group_size = tasks();
  f.shared_responder = responder_count();
  f.comm2 = f.split_request = -1;
  f.cache_memory_type = f.cache_datarep = f.cache_converted = f.buffer_type = -1;
  return fh;
}

std::vector<std::byte> pattern(std::size_t n, int seed) {
  std::vector<std::byte> v(n);
  // The value wraps modulo 256: seed 2 at index 3 gives 62 + 21 + 1 = 84. As 7 is odd, the
  // sequence repeats only after 256 bytes, so data shifted by less than that do not compare equal.
  for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(seed * 31 + i * 7 + 1);
  return v;
}

// An independent access through the responders, under the global lock as the file calls make it.
AccessResult independent(int fh, std::int64_t offset, const void* buf, int count, int datatype,
                         Direction d) {
  _mpi_lock();
  // One buffer parameter serves both directions, hence the cast that lets a write pass constant
  // data.
  const AccessResult r = _mpi_rdwr_2(fh, offset, const_cast<void*>(buf), count, datatype, d);
  _mpi_unlock();
  return r;
}

// The file's first `bytes` bytes, read back by POSIX calls.
std::vector<std::byte> on_disk(const std::string& name, std::size_t bytes) {
  std::vector<std::byte> disk(bytes);
  const int fd = ::open(name.c_str(), O_RDONLY);
  // A file shorter than asked for gives a short count, which fails here. The bytes that were not
  // read stay zero in the result.
  EXPECT_EQ(::pread(fd, disk.data(), disk.size(), 0), ssize_t(disk.size())) << name;
  ::close(fd);
  return disk;
}

TEST(Agents, IndependentAccessThroughTheResponders) {
  std::unique_ptr<testing_support::TempDir> dir;
  // Only rank 0 passes a name to the open, so the placeholder on the other tasks is never opened.
  std::string name = "unused";
  if (me() == 0) {
    dir = std::make_unique<testing_support::TempDir>();
    name = dir->path("shared");
  }
  std::int32_t buffer = 0;
  const auto fds = open_everywhere(name, 1, &buffer);  // one block: many passes and responders
  ASSERT_GT(buffer, 0);

  // Each task sees every tasks()-th run of 100 bytes of the file, from byte 10 on.
  constexpr int run = 100, runs = 300;
  const int filetype_base = build_vector(1, run, 1, dt::byte);
  int tiled;
  // The base type is 100 contiguous bytes. Resizing its extent to 100 times the number of tasks
  // leaves a gap for the others when the type repeats. With 4 tasks, task 1 starts at 110 and its
  // runs follow every 400 bytes: 110, 510, 910.
  ASSERT_EQ(_mpi_type_create_resized(filetype_base, &tiled, 0, run * tasks(), 1), 0);
  const int fh = make_file(fds, buffer, tiled, 10 + run * me());
  const auto mine = pattern(run * runs, me());
  {
    _mpi_lock();
    const AccessResult w = _mpi_rdwr_2(fh, 0, const_cast<std::byte*>(mine.data()), run * runs,
                                       dt::byte, Direction::write);
    _mpi_unlock();
    EXPECT_EQ(w.code, Err::success);
    EXPECT_EQ(w.bytes, run * runs);
  }
  // Rank 0 reads the whole file next, so the writes of all tasks must have returned first.
  Job::barrier();
  if (me() == 0) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    std::vector<std::byte> disk(std::size_t(10 + run * runs * tasks()));
    ASSERT_EQ(::pread(fd, disk.data(), disk.size(), 0), ssize_t(disk.size()));
    for (int r = 0; r < tasks(); ++r) {
      const auto theirs = pattern(run * runs, r);
      // Run i of task r lies at 10 + 100 * (i * tasks + r). With 4 tasks, run 2 of task 1 is at
      // 910, just where its tiled view puts it. The first 10 bytes belong to nobody and are not
      // compared.
      for (int i = 0; i < runs; ++i)
        ASSERT_EQ(std::memcmp(&disk[std::size_t(10 + run * (i * tasks() + r))],
                              &theirs[std::size_t(run * i)], run),
                  0)
            << "task " << r << " run " << i;
    }
    ::close(fd);
  }
  // Read back through a strided memory type, and across the end of the file.
  const int strided = build_vector(runs, run, 2 * run, dt::byte);
  std::vector<std::byte> back(std::size_t(2 * run * runs));
  _mpi_lock();
  const AccessResult r = _mpi_rdwr_2(fh, 0, back.data(), 1, strided, Direction::read);
  _mpi_unlock();
  EXPECT_EQ(r.code, Err::success);
  EXPECT_EQ(r.bytes, run * runs);
  for (int i = 0; i < runs; ++i)
    ASSERT_EQ(std::memcmp(&back[std::size_t(2 * run * i)], &mine[std::size_t(run * i)], run), 0)
        << i;
  std::vector<std::byte> tail(1000);
  _mpi_lock();
  // The read starts at 29950 of the 30000 bytes each task wrote. Even task 0 gets no more than 50:
  // its next run would begin at 10 + 100 * 300 * tasks, which is exactly the length of the file.
  const AccessResult past =
      _mpi_rdwr_2(fh, run * runs - 50, tail.data(), 1000, dt::byte, Direction::read);
  _mpi_unlock();
  EXPECT_EQ(past.code, Err::success);
  EXPECT_EQ(past.bytes, 50);  // every view ends with the file
  close_everywhere(fds);
}

// A temporary directory that only rank 0 knows; the agents open by name.
struct SharedFile {
  // Only rank 0 holds a directory; on the other tasks the pointer stays null.
  std::unique_ptr<testing_support::TempDir> dir;
  std::string name = "unused";
  std::vector<std::int32_t> fds;
  std::int32_t buffer = 0;
  explicit SharedFile(const char* leaf, std::int32_t buffer_request = 1) {
    if (me() == 0) {
      dir = std::make_unique<testing_support::TempDir>();
      name = dir->path(leaf);
    }
    fds = open_everywhere(name, buffer_request, &buffer);
  }
  // The destructor's body runs before the members go, so the file is closed before rank 0's
  // directory is removed. It holds two barriers, so each task has to create and destroy these
  // objects in the same order as the others.
  ~SharedFile() { close_everywhere(fds); }
};

TEST(Agents, SharedPointerAndOrderedOffsets) {
  SharedFile file("pointers");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  const int counts[] = {3, 5, 2};
  const std::int64_t mine = counts[me() % 3];
  // With 4 tasks the shares are 3, 5, 2, 3. The offsets expected by rank are then 0, 3, 8, 10, and
  // the pointer ends at 13.
  std::int64_t expected = 0;
  for (int r = 0; r < me(); ++r) expected += counts[r % 3];
  std::int64_t total = 0;
  for (int r = 0; r < tasks(); ++r) total += counts[r % 3];
  EXPECT_EQ(_add_scanx_and_get_shared_offset(fh, mine), expected);
  Job::barrier();
  // Adding 0 reads the shared pointer without moving it. The barriers on both sides make sure that
  // the sum is complete and that the reset does not overtake a reader.
  EXPECT_EQ(_get_and_add_shared_offset(fh, 0), total);
  Job::barrier();
  if (me() == 0) reset_shared_offset(fh);
  Job::barrier();
  // Here the tasks draw in no fixed order, so only the form of the answer can be checked: a
  // multiple of 10 below 10 * tasks. That no step was lost shows in the final value, which must be
  // 10 * tasks.
  const std::int64_t start = _get_and_add_shared_offset(fh, 10);
  EXPECT_EQ(start % 10, 0);
  EXPECT_LT(start, 10 * tasks());
  Job::barrier();
  EXPECT_EQ(_get_and_add_shared_offset(fh, 0), 10 * tasks());
}

TEST(Agents, TheAccessLockSerialisesWriters) {
  SharedFile file("locked");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  std::string counter = "unused";
  std::unique_ptr<testing_support::TempDir> dir;
  if (me() == 0) {
    dir = std::make_unique<testing_support::TempDir>();
    counter = dir->path("counter");
  }
  // Every task learns the counter's name from rank 0.
  char path[512] = {};
  if (me() == 0) {
    // The full 512 bytes travel whatever the name's length, so the receivers need no size. The
    // copy is always terminated.
    std::snprintf(path, sizeof path, "%s", counter.c_str());
    for (int r = 1; r < tasks(); ++r) io_send(path, sizeof path, r, test_tag);
  } else {
    io_recv(path, sizeof path, 0, test_tag);
  }
  Job::barrier();
  constexpr int rounds = 20;
  for (int i = 0; i < rounds; ++i) {
    // Reading, adding one and writing back are three separate steps. If two tasks overlapped, both
    // could read the same value and one increment would vanish; with 4 tasks the sum would then
    // fall short of 80.
    _acquire_access(fh, true);
    const int fd = ::open(path, O_RDWR | O_CREAT, 0644);
    // Whoever comes first creates an empty file, where the read returns nothing and leaves this 0
    // in place.
    int value = 0;
    (void)!::pread(fd, &value, sizeof value, 0);
    ++value;
    (void)!::pwrite(fd, &value, sizeof value, 0);
    ::close(fd);
    _release_access(fh, true);
  }
  Job::barrier();
  if (me() == 0) {
    const int fd = ::open(path, O_RDONLY);
    int value = 0;
    ASSERT_EQ(::pread(fd, &value, sizeof value, 0), ssize_t(sizeof value));
    EXPECT_EQ(value, rounds * tasks());
    ::close(fd);
  }
}

TEST(Agents, AWriteStoppedByTheFileSizeLimitIsReportedAndTheFileStaysUsable) {
  SharedFile file("limited");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The signal's default action ends the process. Ignored, it lets the write fail with an error
  // that the agent can report, so this has to come before the limit is lowered.
  std::signal(SIGXFSZ, SIG_IGN);
  constexpr rlim_t limit = 20000;
  // Only the soft limit goes down. The hard limit keeps its value, since an ordinary process could
  // not raise it again afterwards.
  const rlimit low{limit, saved.rlim_max};
  Job::barrier();
  ::setrlimit(RLIMIT_FSIZE, &low);  // every task: each is an agent
  // The limit acts on the process that does the writing, and rank 0's data are spread over several
  // agents. It must therefore not start before each of them has lowered its own limit.
  Job::barrier();
  if (me() == 0) {
    const auto data = pattern(50000, 9);
    _mpi_lock();
    const AccessResult w =
        _mpi_rdwr_2(fh, 0, const_cast<std::byte*>(data.data()), 50000, dt::byte, Direction::write);
    // Bytes 100 to 1099 lie well below the limit, so this write must succeed: the failure before
    // it may not leave an agent or the file in a state that spoils later commands.
    const AccessResult next =
        _mpi_rdwr_2(fh, 100, const_cast<std::byte*>(data.data()), 1000, dt::byte, Direction::write);
    _mpi_unlock();
    EXPECT_EQ(w.code, Err::file_too_large);
    EXPECT_LE(w.bytes, std::int64_t(limit));
    EXPECT_EQ(next.code, Err::success);
    EXPECT_EQ(next.bytes, 1000);
  }
  // The limits stay low on all tasks until rank 0 has done both writes.
  Job::barrier();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The default action comes back only after the limit is raised again; the other way round, a
  // late write could still end the process.
  std::signal(SIGXFSZ, SIG_DFL);
}

// The members' agreement, over the transport on a context of the test's own: every task sends
// its values to task 0, which combines them and sends the result back.
constexpr int agreement_context = 78;
void combine(void*, std::int64_t* v, int n, bool take_max) {
  // The collective call enters with the global lock held. It is given up for this exchange, which
  // blocks until other tasks have sent their values.
  LockReleased released;
  // Sends directly with the agreement's own context, so that these messages cannot match a receive
  // posted on the agents' context.
  auto send = [](const void* b, std::int64_t bytes, int to) {
    tavo::tavo_send(b, bytes, vorn::VORN_BYTE, to, test_tag, agreement_context, nullptr, nullptr,
                    tavo::Mode::standard, nullptr, 0, 0, 0);
  };
  auto recv = [](void* b, std::int64_t bytes, int from) {
    tavo::tavo_status_t st;
    tavo::tavo_recv(b, bytes, vorn::VORN_BYTE, from, test_tag, agreement_context, nullptr, &st,
                    nullptr, 0, 0);
  };
  const std::int64_t bytes = std::int64_t(n) * 8;
  if (me() == 0) {
    std::vector<std::int64_t> other(static_cast<std::size_t>(n));
    // Task 0 folds the others in one by one and then returns the outcome, so each task ends with
    // the same values in place of its own. If task 0 brings 5 and task 1 brings 9, both hold 9
    // after a maximum and 5 after a minimum.
    for (int t = 1; t < tasks(); ++t) {
      recv(other.data(), bytes, t);
      for (int i = 0; i < n; ++i)
        v[i] = take_max ? std::max(v[i], other[std::size_t(i)])
                        : std::min(v[i], other[std::size_t(i)]);
    }
    for (int t = 1; t < tasks(); ++t) send(v, bytes, t);
  } else {
    send(v, bytes, 0);
    recv(v, bytes, 0);
  }
}
// The context pointer is not used, so it is null. The first function yields the maximum and the
// second the minimum, and both return 0 for success.
const Agreement agreement{nullptr,
                          [](void* c, std::int64_t* v, int n) {
                            combine(c, v, n, true);
                            return 0;
                          },
                          [](void* c, std::int64_t* v, int n) {
                            combine(c, v, n, false);
                            return 0;
                          }};

// All tasks have to make this call together, even with nothing to transfer: the agreement waits
// for values from each of them.
AccessResult collective(int fh, std::int64_t offset, void* buf, int count, Direction d) {
  _mpi_lock();
  const AccessResult r = _mpi_rdwr_all_2(fh, offset, buf, count, dt::byte, d, agreement);
  _mpi_unlock();
  return r;
}

// Interleaved 64-byte pieces: task r sees every tasks()-th piece from byte 64 r on.
int interleaved(const SharedFile& file) {
  // With 4 tasks the extent becomes 256 bytes, so task 1 sees bytes 64 to 127, then 320 to 383,
  // and so on. Together the views cover the file without gaps or overlaps.
  const int piece = build_vector(1, 64, 1, dt::byte);
  int tiled;
  EXPECT_EQ(_mpi_type_create_resized(piece, &tiled, 0, 64 * tasks(), 1), 0);
  return make_file(file.fds, file.buffer, tiled, 64 * me());
}

TEST(Agents, CollectiveAccessMatchesAPlainModel) {
  SharedFile file("collective");
  const int fh = interleaved(file);
  constexpr int bytes = 64 * 200;  // several stripes of one block per responder
  // The seed differs by task, so a piece delivered to a neighbour's place does not compare equal.
  const auto mine = pattern(bytes, me() + 20);
  const AccessResult w =
      collective(fh, 0, const_cast<std::byte*>(mine.data()), bytes, Direction::write);
  EXPECT_EQ(w.code, Err::success);
  EXPECT_EQ(w.bytes, bytes);
  Job::barrier();
  if (me() == 0) {
    const int fd = ::open(file.name.c_str(), O_RDONLY);
    std::vector<std::byte> disk(std::size_t(bytes * tasks()));
    ASSERT_EQ(::pread(fd, disk.data(), disk.size(), 0), ssize_t(disk.size()));
    for (int r = 0; r < tasks(); ++r) {
      const auto theirs = pattern(bytes, r + 20);
      for (int i = 0; i < bytes / 64; ++i)
        ASSERT_EQ(std::memcmp(&disk[std::size_t(64 * (i * tasks() + r))],
                              &theirs[std::size_t(64 * i)], 64),
                  0)
            << "task " << r << " piece " << i;
    }
    ::close(fd);
  }
  std::vector<std::byte> back(bytes);
  const AccessResult r = collective(fh, 0, back.data(), bytes, Direction::read);
  EXPECT_EQ(r.code, Err::success);
  EXPECT_EQ(r.bytes, bytes);
  EXPECT_EQ(back, mine);

  // Rank 0 reads 100 bytes at 0, the others nothing at a high offset: rank 0 still gets them.
  std::vector<std::byte> head(100);
  const AccessResult lone =
      collective(fh, me() == 0 ? 0 : 1000000, head.data(), me() == 0 ? 100 : 0, Direction::read);
  EXPECT_EQ(lone.code, Err::success);
  if (me() == 0) {
    EXPECT_EQ(lone.bytes, 100);
    EXPECT_EQ(std::memcmp(head.data(), mine.data(), 100), 0);
  }

  // Across the end of the file: only what lies before it arrives.
  std::vector<std::byte> tail(1000);
  // Each task wrote 12800 bytes and starts reading at 12700. As the last full round of pieces ends
  // the file, 100 bytes remain for every one of them.
  const AccessResult past = collective(fh, bytes - 100, tail.data(), 1000, Direction::read);
  EXPECT_EQ(past.code, Err::success);
  EXPECT_EQ(past.bytes, 100);
  EXPECT_EQ(std::memcmp(tail.data(), mine.data() + bytes - 100, 100), 0);
}

TEST(Agents, ACollectiveWriteStoppedMidwayIsReportedEverywhereAndTheNextOneWorks) {
  SharedFile file("collective-limited");
  const int fh = interleaved(file);
  constexpr int bytes = 64 * 200;
  const auto mine = pattern(bytes, me() + 40);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_IGN);
  // Half of what the tasks write together: with 4 tasks, 25600 of 51200 bytes. The access
  // therefore starts normally and fails on the way.
  const rlimit low{rlim_t(bytes * tasks() / 2), saved.rlim_max};
  Job::barrier();
  ::setrlimit(RLIMIT_FSIZE, &low);
  Job::barrier();
  const AccessResult w =
      collective(fh, 0, const_cast<std::byte*>(mine.data()), bytes, Direction::write);
  // A task may meet the limit itself or only learn that another one did, so either code is right.
  // Success on any task would mean that the failure had not been passed on.
  EXPECT_THAT(w.code, ::testing::AnyOf(Err::file_too_large, Err::argument_error_elsewhere));
  Job::barrier();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  // The retry needs all agents back at the old limit, not just the one in this process.
  Job::barrier();
  const AccessResult again =
      collective(fh, 0, const_cast<std::byte*>(mine.data()), bytes, Direction::write);
  EXPECT_EQ(again.code, Err::success);
  std::vector<std::byte> back(bytes);
  // Reading everything back shows that the second write also filled the part that the first one
  // left out.
  const AccessResult r = collective(fh, 0, back.data(), bytes, Direction::read);
  EXPECT_EQ(r.code, Err::success);
  EXPECT_EQ(back, mine);
}

// A sparse access as a responder sees it: told that its block of stripe 0 gets two clients and
// those of stripes 1 and 3 one each, it meets the commands of the later blocks between the two
// of the first. Each waits, set aside, for the cycles before it; every block is written from
// its own pieces, the clients of the first block are acknowledged, and every client gets
// exactly one reply.
TEST(Agents, SparseCommandsForLaterBlocksWaitForTheirCycles) {
  SharedFile file("sparse");
  // Rank 0 plays all the clients by building the messages itself. The other tasks go straight to
  // the barrier in the file's destructor and wait there.
  if (me() == 0) {
    const int n = responder_count();
    const std::int64_t B = file.buffer;
    const int agent = responder_task(0);
    // The index is the stripe and the value its number of clients, so 3 of the 4 entries are
    // nonzero. The empty stripe 2 must not hold up stripe 3.
    const std::vector<std::int32_t> counts{2, 1, 0, 1};
    const int blocks_tag = next_io_tag();
    std::vector<std::byte> blocks(std::size_t(sparse_inline_bytes(4)));
    const io_sparse_cmd_t head{.code = std::uint32_t(IoCommand::sparse_blocks),
                               .unused = 0,
                               .length = sparse_inline_bytes(4),
                               .tag = std::uint32_t(blocks_tag),
                               .fd = file.fds[0],
                               .nonzero = 3,
                               .entries = 4,
                               .inline_list = 1,
                               .list = {}};
    // Only the fixed part of the header is copied. The counts follow at the place of its list
    // member, 4 entries of 4 bytes, which is the 16 below.
    std::memcpy(blocks.data(), &head, offsetof(io_sparse_cmd_t, list));
    std::memcpy(blocks.data() + offsetof(io_sparse_cmd_t, list), counts.data(), 16);
    ASSERT_EQ(io_send(blocks.data(), head.length, agent, command_tag), 0);
    // An empty message on this tag answers the block list. Waiting for it makes sure that the
    // agent knows the counts before the first piece arrives.
    ASSERT_EQ(io_recv(nullptr, 0, agent, data_out_tag(blocks_tag)), 0);

    // Each command stands for a client of its own: the agent tells them apart by their tags.
    struct Piece {
      std::int64_t stripe, at;
      CycleState state;
      int tag;
    };
    // The order is the point of the test: stripes 1 and 3 arrive while stripe 0 still lacks its
    // second client. Elements of a braced list are evaluated from left to right, so the tags also
    // rise in this order.
    const std::vector<Piece> pieces{{0, 7, CycleState::first, next_io_tag()},
                                    {1, 7, CycleState::last, next_io_tag()},
                                    {3, 7, CycleState::single, next_io_tag()},
                                    {0, 300, CycleState::first, next_io_tag()}};
    constexpr std::int64_t len = 100;
    // A stripe holds one block per responder, so the first responder's block of stripe s starts at
    // s * n * B. With 4 responders and blocks of 4096 bytes, stripe 3 at 7 is file offset 49159.
    auto where = [&](const Piece& p) { return p.stripe * n * B + p.at; };
    for (const Piece& p : pieces) {
      iolist* l = _iolist_new(1);
      iolist_append(l, where(p), len);
      const io_rdwr_cmd_t cmd{.code = std::uint32_t(IoCommand::sparse_cycle),
                              .length = rdwr_inline_bytes(1),
                              .tag = std::uint32_t(p.tag),
                              .sequence = -1,
                              .responder = 1,
                              .state = std::int32_t(p.state),
                              .fd = file.fds[0],
                              .client = me(),
                              .base = 0,
                              .direction = std::uint32_t(Direction::write),
                              .entries = 1,
                              .inline_list = 1};
      std::vector<std::byte> bytes(std::size_t(cmd.length));
      std::memcpy(bytes.data(), &cmd, sizeof cmd);
      // The one-entry list travels inside the command, at its fixed offset. Once copied it is no
      // longer needed and is freed here by its owner.
      std::memcpy(bytes.data() + rdwr_list_offset, l, std::size_t(iolist_wire_bytes(1)));
      std::free(l);
      ASSERT_EQ(io_send(bytes.data(), cmd.length, agent, command_tag), 0);
      // The piece's file offset is the seed, so the check at the end can rebuild the data from the
      // piece alone. Data go on a tag derived from the piece's own tag, while commands share a
      // single one.
      const auto data = pattern(len, int(where(p)));
      ASSERT_EQ(io_send(data.data(), len, agent, data_in_tag(p.tag)), 0);
    }
    for (const Piece& p : pieces) {
      // Both clients of stripe 0 get an empty acknowledgement before their reply. It comes on the
      // same tag as the reply, so it has to be taken first.
      if (p.state == CycleState::first) {
        ASSERT_EQ(io_recv(nullptr, 0, agent, data_out_tag(p.tag)), 0);
      }
    }
    for (const Piece& p : pieces) {
      io_reply_t reply{};
      tavo::tavo_status_t st;
      ASSERT_EQ(io_recv(&reply, sizeof reply, agent, data_out_tag(p.tag), &st), 0);
      // The length tells a real reply from an empty acknowledgement, so one too many would show up
      // here.
      EXPECT_EQ(st.bytes, std::int64_t(sizeof reply)) << "stripe " << p.stripe;
      EXPECT_EQ(reply.error, 0) << "stripe " << p.stripe;
    }
    const int fd = ::open(file.name.c_str(), O_RDONLY);
    // By now each client has its reply, so the blocks must be in the file, stripe by stripe and
    // each with its own piece.
    for (const Piece& p : pieces) {
      std::vector<std::byte> disk(static_cast<std::size_t>(len));
      ASSERT_EQ(::pread(fd, disk.data(), disk.size(), off_t(where(p))), ssize_t(len));
      EXPECT_EQ(disk, pattern(len, int(where(p)))) << "stripe " << p.stripe;
    }
    ::close(fd);
  }
}

TEST(Agents, ConvertingAccessStoresTheFileForm) {
  SharedFile file("converted");
  // A view of longs under external32: 4 bytes each in the file.
  int etype = dt::long_, clone = -1, contains = 0;
  ASSERT_EQ(_mpi_type_clone(dt::long_, _mpi_drep_external32, &etype, &clone, &contains), 1);
  const int fh = make_file(file.fds, file.buffer, clone, 0);
  file_rec& f = file_of(fh);
  // Offsets now count converted longs instead of bytes, which is why the accesses below pass
  // element numbers.
  f.etype = clone;
  f.datarep = _mpi_drep_external32;
  f.flags = file_flag::converts | file_flag::cloned_view;
  constexpr int n = 3000;  // more than one conversion buffer
  std::vector<long> mine(n);
  // Signs alternate so that narrowing to 4 bytes and widening again must keep them: element 1 of
  // task 2 is -2001.
  for (int i = 0; i < n; ++i) mine[std::size_t(i)] = (i % 2 ? -1L : 1L) * (i + 1000 * me());
  // Counted in elements: task 2 starts at 6000, which is byte 24000 of the file.
  const std::int64_t at = std::int64_t(n) * me();
  _mpi_lock();
  const AccessResult w = _mpi_rdwr_2_conv(fh, at, mine.data(), n, dt::long_, Direction::write);
  _mpi_unlock();
  EXPECT_EQ(w.code, Err::success);
  EXPECT_EQ(w.bytes, 8 * n);  // memory bytes
  Job::barrier();
  if (me() == 0) {
    const int fd = ::open(file.name.c_str(), O_RDONLY);
    std::vector<std::int32_t> disk(std::size_t(n) * std::size_t(tasks()));
    ASSERT_EQ(::pread(fd, disk.data(), disk.size() * 4, 0), ssize_t(disk.size() * 4));
    for (int r = 0; r < tasks(); ++r)
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(disk[std::size_t(r * n + i)], (i % 2 ? -1 : 1) * (i + 1000 * r)) << r << " " << i;
    ::close(fd);
  }
  std::vector<long> back(n);
  _mpi_lock();
  const AccessResult r = _mpi_rdwr_2_conv(fh, at, back.data(), n, dt::long_, Direction::read);
  _mpi_unlock();
  EXPECT_EQ(r.code, Err::success);
  EXPECT_EQ(r.bytes, 8 * n);
  EXPECT_EQ(back, mine);
  // A value the file form cannot hold stops the write with the function's result.
  std::vector<long> big{1L << 40};
  _mpi_lock();
  // The value is 2 to the power 40, too large for the 4 bytes of the file form. The call has to
  // report this instead of storing a shortened number.
  const AccessResult refused = _mpi_rdwr_2_conv(fh, 0, big.data(), 1, dt::long_, Direction::write);
  _mpi_unlock();
  EXPECT_EQ(refused.code, Err::write_conversion_failed);
  EXPECT_EQ(refused.saved_errno, 999u);
}

TEST(Agents, OverlappingAtomicWritesNeverInterleave) {
  SharedFile file("atomic");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  file_of(fh).flags |= file_flag::atomic;
  // Each task writes this same range from offset 0, so they all compete for all of it. With 4
  // responders and a buffer of 4096 bytes it is 98427 bytes.
  const int bytes = 6 * file.buffer * responder_count() + 123;  // several passes
  for (int round = 0; round < 4; ++round) {
    const auto mine = pattern(std::size_t(bytes), 60 + me() + 7 * round);
    const AccessResult w = independent(fh, 0, mine.data(), bytes, dt::byte, Direction::write);
    EXPECT_EQ(w.code, Err::success);
    EXPECT_EQ(w.bytes, bytes);
    Job::barrier();
    if (me() == 0) {
      const std::vector<std::byte> disk = on_disk(file.name, std::size_t(bytes));
      int whole = 0;
      // Counts the tasks whose complete pattern is on disk. Exactly one may match, the last
      // writer; a mixture of two writers matches none.
      for (int r = 0; r < tasks(); ++r)
        whole += disk == pattern(std::size_t(bytes), 60 + r + 7 * round) ? 1 : 0;
      EXPECT_EQ(whole, 1) << "round " << round;
    }
    // Holds the next round's writes back until rank 0 has read this round's file.
    Job::barrier();
  }
}

// Single bytes interleaved among the tasks: every pass's list is too long for its command, so the
// agents keep bare commands while they wait for their turn.
TEST(Agents, AtomicAccessesWhoseListsFollowTheirCommands) {
  SharedFile file("atomic_pieces", -4);
  const int piece = build_vector(1, 1, 1, dt::byte);
  int tiled;
  // Each task sees one byte in every tasks() bytes. With 4 tasks and a buffer of 4096 bytes, one
  // block holds 1024 separate pieces of each task, and each piece needs its own list entry.
  ASSERT_EQ(_mpi_type_create_resized(piece, &tiled, 0, tasks(), 1), 0);
  const int fh = make_file(file.fds, file.buffer, tiled, me());
  file_of(fh).flags |= file_flag::atomic;
  // A precondition of the test: if such a list still fitted into the command, the access would not
  // take the path meant here.
  ASSERT_FALSE(rdwr_list_fits(file.buffer / tasks()));
  const int bytes = 3 * file.buffer + 17;
  const auto mine = pattern(std::size_t(bytes), 90 + me());
  const AccessResult w = independent(fh, 0, mine.data(), bytes, dt::byte, Direction::write);
  EXPECT_EQ(w.code, Err::success);
  EXPECT_EQ(w.bytes, bytes);
  Job::barrier();
  if (me() == 0) {
    const std::vector<std::byte> disk =
        on_disk(file.name, std::size_t(bytes) * std::size_t(tasks()));
    for (int r = 0; r < tasks(); ++r) {
      const auto theirs = pattern(std::size_t(bytes), 90 + r);
      for (int i = 0; i < bytes; ++i)
        ASSERT_EQ(disk[std::size_t(i * tasks() + r)], theirs[std::size_t(i)]) << r << " " << i;
    }
  }
  std::vector<std::byte> back(static_cast<std::size_t>(bytes));
  const AccessResult r = independent(fh, 0, back.data(), bytes, dt::byte, Direction::read);
  EXPECT_EQ(r.code, Err::success);
  EXPECT_EQ(back, mine);
  Job::barrier();
}

// Each responder forwards the token of an access and takes its successor's acknowledgement; a
// close that comes first still takes it, and no message is left over.
TEST(Agents, ClosingAnAtomicFileLeavesNoAcknowledgementBehind) {
  {
    // The inner scope makes the destructor close the file before anyone looks for leftover
    // messages.
    SharedFile file("atomic_close");
    const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
    file_of(fh).flags |= file_flag::atomic;
    const auto mine = pattern(10, me());
    // The ranges do not overlap: task r writes bytes 10 r to 10 r + 9. The order of the writes
    // therefore cannot change the file, only the traffic between responders.
    const AccessResult w = independent(fh, 10 * me(), mine.data(), 10, dt::byte, Direction::write);
    EXPECT_EQ(w.bytes, 10);
    Job::barrier();
  }
  // Probes for any source and any tag on the agents' context and, if something is waiting, names
  // its sender and tag.
  const auto nothing_left = [] {
    int left = 0;
    tavo::tavo_status_t st;
    ASSERT_EQ(tavo::tavo_probe(-1, -1, io_context, 0, &left, &st), 0);
    EXPECT_EQ(left, 0) << "from task " << st.source << " on tag " << st.tag;
  };
  // Rank 0 looks first: until it lets them go, the others send it nothing. Then rank 0 waits for
  // them to have looked, since the next test begins with its messages to them.
  char go = 0;
  if (me() == 0) {
    nothing_left();
    for (int t = 1; t < tasks(); ++t) io_send(&go, 1, t, test_tag);
  } else {
    io_recv(&go, 1, 0, test_tag);
    nothing_left();
  }
  Job::barrier();
}

TEST(Agents, LargeBlockModeMovesItsOwnBytesFromTheirTruePlace) {
  SharedFile file("largeblock");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  file_of(fh).flags |= file_flag::largeblock | file_flag::atomic;
  // One double at displacement 8: dense, but its data do not start at the buffer.
  const int blocklen = 1;
  const std::int64_t disp = 8;
  const int shifted = build_hindexed(1, &blocklen, &disp, dt::double_);
  ASSERT_TRUE(type_of(shifted).flags & type_flag::dense);
  // The type picks the second element. The -1.0 in front is a marker: it would reach the file if
  // the data were taken from the start of the buffer.
  double values[2] = {-1.0, 1000.0 + me()};
  _mpi_lock();
  const AccessResult w = _mpi_rdwr_2(fh, 8 * me(), values, 1, shifted, Direction::write);
  _mpi_unlock();
  EXPECT_EQ(w.code, Err::success);
  EXPECT_EQ(w.bytes, 8);
  // A strided memory type goes through a packing buffer.
  const int strided = build_vector(4, 1, 2, dt::int_);
  int spread[8] = {1, -1, 2, -1, 3, -1, 4, -1};
  _mpi_lock();
  // Each task writes 16 bytes from 1000 on, clear of the 8-byte doubles at the start as long as
  // there are no more than 125 tasks.
  const AccessResult s2 = _mpi_rdwr_2(fh, 1000 + 16 * me(), spread, 1, strided, Direction::write);
  _mpi_unlock();
  EXPECT_EQ(s2.bytes, 16);
  Job::barrier();
  if (me() == 0) {
    const int fd = ::open(file.name.c_str(), O_RDONLY);
    for (int r = 0; r < tasks(); ++r) {
      double d = 0;
      ASSERT_EQ(::pread(fd, &d, 8, 8 * r), 8);
      EXPECT_EQ(d, 1000.0 + r);
      int four[4];
      ASSERT_EQ(::pread(fd, four, 16, 1000 + 16 * r), 16);
      EXPECT_EQ(four[3], 4);
    }
    ::close(fd);
  }
  // The gaps start at zero and have to stay so: the read may put values only into elements 0, 2, 4
  // and 6.
  int back[8] = {};
  _mpi_lock();
  const AccessResult r = _mpi_rdwr_2(fh, 1000 + 16 * me(), back, 1, strided, Direction::read);
  _mpi_unlock();
  EXPECT_EQ(r.bytes, 16);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[6], 4);
  EXPECT_EQ(back[1], 0);
}

TEST(Agents, AFailedOpenLeavesNothingOpenAnywhere) {
  testing_support::TempDir dir;
  if (me() == 0) {
    // The name does not exist and the mode does not ask for it to be created, so the open fails
    // with ENOENT. The outcome must then hold -1 in place of each descriptor.
    const OpenOutcome o = open_at_responders(dir.path("absent"), amode::rdonly, tasks(), 0644, 1);
    EXPECT_EQ(o.error, Err::file_open_failed);
    EXPECT_EQ(o.saved_errno, std::uint32_t(ENOENT));
    for (std::int32_t fd : o.fds) EXPECT_EQ(fd, -1);
  }
  // The count below is taken on each task, so rank 0's attempt must be over at all the responders.
  Job::barrier();
  EXPECT_EQ(open_file_items(), 0);
  Job::barrier();  // the next test's open must not reach a task before it has counted
}

TEST(Agents, NonblockingAccessesRunAtTheOwnAgent) {
  SharedFile file("nonblocking");
  const int fh = make_file(file.fds, file.buffer, dt::byte, 0);
  constexpr int pieces = 3, bytes = 5000;
  std::vector<std::vector<std::byte>> data;
  // The calls below get the addresses of these replies and handles, so both arrays and the data
  // must stay in place until the wait returns.
  io_reply_t replies[pieces];
  std::uint64_t handles[pieces];
  for (int i = 0; i < pieces; ++i) data.push_back(pattern(bytes, 80 + me() * pieces + i));
  _mpi_lock();
  for (int i = 0; i < pieces; ++i) {
    ASSERT_TRUE(may_hand_over());
    // Piece i of task r starts at 5000 * (3 r + i), so piece 1 of task 2 is at 35000 and no two
    // pieces share a byte.
    hand_over(fh, std::int64_t(bytes) * (me() * pieces + i), data[std::size_t(i)].data(), bytes,
              dt::byte, Direction::write, &replies[i], &handles[i]);
  }
  _mpi_unlock();
  io_wait_all(pieces, handles);
  for (const io_reply_t& r : replies) {
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.count, bytes);
  }
  // Once the wait has returned, the count of outstanding accesses must be back at zero.
  EXPECT_EQ(_mpi_nb_cc_outstanding.load(), 0);
  Job::barrier();
  // One buffer is enough for the three reads because each is waited for and compared before the
  // next is handed over.
  std::vector<std::byte> back(bytes);
  for (int i = 0; i < pieces; ++i) {
    io_reply_t r;
    std::uint64_t h;
    _mpi_lock();
    hand_over(fh, std::int64_t(bytes) * (me() * pieces + i), back.data(), bytes, dt::byte,
              Direction::read, &r, &h);
    _mpi_unlock();
    io_wait_all(1, &h);
    EXPECT_EQ(r.count, bytes);
    EXPECT_EQ(back, data[std::size_t(i)]);
  }
}

}  // namespace
}  // namespace mpi
