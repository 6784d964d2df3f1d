#include "fake_core.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/comm/node_layout.h"
#include "mpi/comm/services.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"
#include "mpi/core/type_record.h"
#include "platform/roq/job.h"

namespace fake {

std::vector<Reported> reported;
std::vector<std::vector<std::int32_t>> scripted_allgathers;
bool collectives_yield = false;
bool bcast_saw_layout = false;

namespace {
roq::Place job;
}

namespace {

// Every live row lets go of what it owns before the tables are emptied, so that one test leaves
// nothing behind for the next. A row already let go of keeps a count no drop can bring to 0. The
// predefined datatypes' programs are the library's own and stay; only their names, block lists,
// piece lists and the attribute slots a test hung on them were made.
void release_rows() {
  constexpr std::int32_t gone = std::numeric_limits<std::int32_t>::max() / 2;
  for (int k = 0; k < mpi::handle_kinds; ++k) {
    const auto kind = static_cast<mpi::handle_kind_t>(k);
    for (std::uint32_t i = 0; i < mpi::db[k].used; ++i) {
      mpi::rec_header_t& h = mpi::header(kind, int(i));
      if (h.user == mpi::freed_mark) continue;
      h.internal = gone;
      if (kind == mpi::handle_kind_t::datatype && mpi::predefined(kind, int(i))) {
        std::free(mpi::type_of(int(i)).name);
        std::free(mpi::type_of(int(i)).blocks);
        std::free(mpi::type_of(int(i)).io_list);
        std::free(mpi::type_of(int(i)).slots);
      } else if (mpi::release_contents_fn release = mpi::release_contents[k]) {
        release(int(i));
      }
      h.user = mpi::freed_mark;
    }
  }
}

// The rows of the last test are let go of when the program ends, as every test's are.
struct ReleaseAtExit : testing::Environment {
  void TearDown() override { release_rows(); }
};
[[maybe_unused]] testing::Environment* const release_at_exit =
    testing::AddGlobalTestEnvironment(new ReleaseAtExit);

}  // namespace

void reset(int tasks, int task) {
  release_rows();
  mpi::reset_handle_tables();
  job.tasks = tasks;
  job.task = task;
  reported.clear();
  scripted_allgathers.clear();
  collectives_yield = false;
}

void start(int tasks, int task) {
  reset(tasks, task);
  for (int h = 0; h < 4; ++h) mpi::alloc_record(mpi::handle_kind_t::errhandler, 1);
  mpi::make_predefined_keyvals();
  mpi::_use_permutated_list = 0;
  mpi::make_predefined_communicators();
  mpi::mark_predefined();
}

std::vector<std::uint32_t> live_counts() {
  std::vector<std::uint32_t> live;
  for (const mpi::handle_table_t& t : mpi::db) live.push_back(t.live);
  return live;
}

int last_code() { return reported.empty() ? 0 : reported.back().code; }

}  // namespace fake

// Weak, as the runtime's own test double: the real job link wins should a test ever pull it in.
namespace roq {
[[gnu::weak]] const Place& place() { return fake::job; }
}  // namespace roq

namespace mpi {

[[noreturn]] void out_of_memory() { std::abort(); }

void* _mem_alloc(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 4 : bytes);
  if (p == nullptr) out_of_memory();
  return p;
}

int _do_error(int comm, int code, std::int64_t value, int) {
  fake::reported.push_back({comm, code, value});
  return code;
}

[[noreturn]] void _exit_error(int, int, const char*, std::int64_t) { std::abort(); }
[[noreturn]] void fatal_error_now(int, int) { std::abort(); }

namespace {
void maybe_yield() {
  if (!fake::collectives_yield) return;
  _mpi_unlock();
  sched_yield();
  _mpi_lock();
}
}  // namespace

int allreduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int) {
  maybe_yield();
  std::memmove(out, in, sizeof(std::int32_t) * count);
  return 0;
}
int reduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int, int comm) {
  return allreduce_band_ints(in, out, count, comm);
}
int bcast_ints(std::int32_t*, int, int, int comm) {
  fake::bcast_saw_layout = row<group_rec>(row<comm_rec>(comm).group).node_order != nullptr;
  return 0;
}
int allgather_ints(const std::int32_t* mine, int count, std::int32_t* all, int comm) {
  const int size = row<group_rec>(row<comm_rec>(comm).group).size;
  if (!fake::scripted_allgathers.empty()) {
    const std::vector<std::int32_t> next = fake::scripted_allgathers.front();
    fake::scripted_allgathers.erase(fake::scripted_allgathers.begin());
    if (next.size() != std::size_t(count) * size) std::abort();
    std::copy(next.begin(), next.end(), all);
    return 0;
  }
  for (int r = 0; r < size; ++r) std::copy_n(mine, count, all + std::size_t(r) * count);
  return 0;
}
int send_ints(const std::int32_t*, int, int, int, int) { std::abort(); }
int recv_ints(std::int32_t*, int, int, int, int) { std::abort(); }
int sendrecv_ints(const std::int32_t*, int, std::int32_t*, int, int, int, int) { std::abort(); }
int sendrecv_replace_ints(std::int32_t*, int, int, int, int) { std::abort(); }
int irecv_ints(std::int32_t*, int, int, int, int, int*) { std::abort(); }
void wait_all(int, int*) { std::abort(); }

}  // namespace mpi

namespace mpi {

int should_we_chk_perf = 1;
int _mpi_shm_cc = 0;
int develop_level() { return 3; }
int _claim_and_allreduce(int) { return 0; }
void _ctrl_struct_release(int) {}

}  // namespace mpi
