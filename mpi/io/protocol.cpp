/*
 * Hands out request tags from one atomic counter and maps file system type names to codes.
 */
#include "mpi/io/protocol.h"

#include <limits>

namespace mpi {

namespace {

constexpr int first_io_tag = 3;
// A step of 3 reserves t + 1 and t + 2 for the same request: 3 also owns 4 and 5, and the next
// request gets 6.
constexpr int io_tag_step = 3;
// t + 2 must stay a positive 32-bit number.
constexpr int last_io_tag =
    std::numeric_limits<std::int32_t>::max() - 2 -
    (std::numeric_limits<std::int32_t>::max() - 2 - first_io_tag) % io_tag_step;
static_assert(last_io_tag == 2147483643);

std::atomic<int> _mpi_global_tag{first_io_tag};

}  // namespace

int next_io_tag() {
  int t = _mpi_global_tag.load(std::memory_order_relaxed);
  int next;
  // A failed exchange reloads t, so next is worked out again from the current value.
  do {
    next = t >= last_io_tag ? first_io_tag : t + io_tag_step;
  } while (!_mpi_global_tag.compare_exchange_weak(t, next, std::memory_order_relaxed));
  return t;
}

void reset_io_tags(int next) { _mpi_global_tag.store(next, std::memory_order_relaxed); }

FsType _convert_fstype(std::string_view name) {
  struct Named {
    std::string_view name;
    FsType type;
  };
  static constexpr Named names[] = {{"tobz", FsType::parallel},  {"kix", FsType::journaled},
                                    {"kix2", FsType::journaled}, {"nfs", FsType::nfs},
                                    {"nfs3", FsType::nfs},       {"afs", FsType::afs},
                                    {"dfs", FsType::dfs}};
  // Names must match exactly, case included; nfs and nfs3 share one code.
  for (const Named& n : names)
    if (n.name == name) return n.type;
  return FsType::failed;
}

}  // namespace mpi
