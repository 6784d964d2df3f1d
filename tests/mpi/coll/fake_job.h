// A job of N tasks in one process: each task is a thread, and messages pass through in-memory
// mailboxes with the transport's matching rules (source, tag and context; oldest first). Completion
// callbacks run on one callback thread, never inside the post. Layouts are byte maps: per element
// a list of (offset, length) runs and an extent, which is enough to build dense, gapped and
// interleaving types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/ports.h"

namespace mpi::coll {

struct Layout {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // (offset, bytes) within an element
  std::int64_t extent = 0;
  std::int64_t size() const;
  std::int64_t true_lb() const;
  std::int64_t true_ub() const;
  bool dense() const;  // one run from the lower bound, extent equal to size
};

}  // namespace mpi::coll

namespace fake {

// The largest job a test runs. Under the thread checker every step costs tens of times more; jobs
// of up to four tasks still cover powers of two and not, and every pairing of the exchanges.
#if defined(__SANITIZE_THREAD__)
constexpr int most_tasks = 4;
#else
constexpr int most_tasks = 9;
#endif

using mpi::coll::Layout;
using mpi::coll::TypeSlot;

// Layouts for tests: `contiguous(4)` is an int, `vector(2, 1, 2, 4)` two ints two apart.
Layout contiguous(std::int64_t bytes);
Layout vector(int count, int blocklength, int stride, std::int64_t elem);
Layout resized(Layout l, std::int64_t extent);
TypeSlot slot(const Layout& l, int type = 8);

struct Reported {
  int comm;
  int code;
  std::int64_t value;
};

// Installs the stand-ins into mpi::coll::ports for the life of the object.
class Job {
 public:
  Job();
  ~Job();
  // Runs body(task) on n threads, task ids 0..n-1, and joins them.
  void run(int n, const std::function<void(int task)>& body);
  // Errors reported by the calling task during the last run.
  static std::vector<Reported>& reported();
  static int task();
  static void set_develop_level(int level);
  // Messages still unreceived after a run: a test leaves none.
  static std::size_t leftover();
};

}  // namespace fake
