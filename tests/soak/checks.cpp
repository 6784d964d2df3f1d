// The seeded bytes and the checks that end the job at the first fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/soak/soak.h"

namespace soak {

// Each byte is worked out from the key and its offset alone, with no running state, so a task can
// rebuild another's buffer once it knows the key.
void fill_seeded(std::span<std::byte> buffer, std::uint64_t key) {
  for (std::size_t at = 0; at < buffer.size(); ++at) buffer[at] = seeded_byte(key, at);
}

void fail(const Round& round, const std::string& detail) {
  int task = -1;
  MPI_Comm_rank(MPI_COMM_WORLD, &task);
  std::fprintf(stderr, "soak: FAILED on task %d, thread %d, round %ld, %s: %s\n", task,
               round.thread, round.number, round.part, detail.c_str());
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
  // MPI_Abort is not declared as never returning. The callers count on not coming back: after a
  // size mismatch `expect_bytes` would go on to index past the shorter span.
  std::abort();
}

void expect(bool holds, const Round& round, const std::string& detail) {
  if (!holds) fail(round, detail);
}

void expect_bytes(const Round& round, const std::string& what, std::span<const std::byte> got,
                  std::span<const std::byte> want) {
  // memcmp may not be given the null data of an empty span.
  if (got.size() == want.size() &&
      (got.empty() || std::memcmp(got.data(), want.data(), got.size()) == 0))
    return;
  if (got.size() != want.size())
    fail(round, what + ": " + std::to_string(got.size()) + " bytes where " +
                    std::to_string(want.size()) + " were due");
  // Needs no bound: the sizes are equal and memcmp found a difference, so the loop stops inside
  // the span.
  std::size_t at = 0;
  while (got[at] == want[at]) ++at;
  std::size_t wrong = 0;
  for (std::size_t i = at; i < got.size(); ++i) wrong += got[i] != want[i];
  char line[160];
  std::snprintf(line, sizeof line, ": byte %zu of %zu is 0x%02x, not 0x%02x (%zu bytes differ)", at,
                got.size(), unsigned(got[at]), unsigned(want[at]), wrong);
  fail(round, what + line);
}

void trace(const Round& round, const std::string& what) {
  // Opened once per process, at the first call from whichever thread comes first, and then shared
  // by its threads. Without SOAK_TRACE, or if the file can't be opened, tracing stays off.
  static FILE* const out = [] {
    const char* folder = std::getenv("SOAK_TRACE");
    if (folder == nullptr) return static_cast<FILE*>(nullptr);
    int task = -1;
    MPI_Comm_rank(MPI_COMM_WORLD, &task);
    return std::fopen((std::string(folder) + "/task" + std::to_string(task)).c_str(), "w");
  }();
  if (out == nullptr) return;
  std::fprintf(out, "thread %d round %ld %s: %s\n", round.thread, round.number, round.part,
               what.c_str());
  // Flushed line by line, so that the last step is on disk when the job hangs or is aborted.
  std::fflush(out);
}

// Sees an error only where the communicator's error handler returns codes; under MPI's default
// handler the job ends inside the call.
void check_call(const Round& round, const char* call, int rc) {
  if (rc == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(rc, text, &length);
  fail(round, std::string(call) + " returned " + std::to_string(rc) + ": " + text);
}

}  // namespace soak
