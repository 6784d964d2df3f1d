/*
 * Checks the text of the environment report and of merged script output. Most tests build one
 * settings block per task, change a few fields, print into memory and compare the lines found
 * under a label. The printing helper takes a plain function pointer, which cannot carry data, so
 * the input travels through two globals that a test must set before it prints.
 */
#include "mpi/env/environment_report.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace mpi {
namespace {

std::string printed(void (*print)(std::FILE*)) {
  char* text = nullptr;
  std::size_t bytes = 0;
  std::FILE* out = open_memstream(&text, &bytes);
  print(out);
  // The stream's buffer and size are only settled once it is flushed or closed, so this comes
  // before the string is built. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  std::string s{text, bytes};
  std::free(text);
  return s;
}

std::vector<std::string> lines_with(const std::string& report, const std::string& label) {
  std::vector<std::string> found;
  std::istringstream in{report};
  for (std::string line; std::getline(in, line);)
    if (line.find(label) != std::string::npos) found.push_back(line);
  return found;
}

// All tasks start out equal, with every other field zero or empty, so the rows that differ are
// just those a test changes.
std::vector<printenv_t> blocks(int tasks) {
  std::vector<printenv_t> b(static_cast<std::size_t>(tasks));
  for (printenv_t& one : b) {
    std::memset(&one, 0, sizeof one);
    std::strcpy(one.hostname, "alpha");
    one.timeout = 150;
  }
  return b;
}

// Points at a local variable of the running test, so it must be set anew in each test that prints.
std::vector<printenv_t>* current;
void print_current(std::FILE* out) { print_report(*current, false, out); }

TEST(EnvironmentReport, MergesRunsOfConsecutiveTasksAndMarksRowsThatVary) {
  auto b = blocks(4);
  std::strcpy(b[2].hostname, "beta");
  std::strcpy(b[3].hostname, "beta");
  current = &b;
  const std::string report = printed(print_current);
  EXPECT_THAT(
      lines_with(report, "Hostname:"),
      testing::ElementsAre("Task *   0-   1:Hostname: alpha", "Task *   2-   3:Hostname: beta"));
  EXPECT_THAT(lines_with(report, "Connection Timeout"),
              testing::ElementsAre("Task     0-   3:Connection Timeout (MP_TIMEOUT/sec): 150"));
  EXPECT_THAT(report, testing::HasSubstr("End of MPI Environment Report"));
  // The blocks leave this field zeroed, and no row is expected for it.
  EXPECT_THAT(lines_with(report, "Network ID:"), testing::IsEmpty());
}

TEST(EnvironmentReport, OnlyConsecutiveTasksMerge) {
  auto b = blocks(3);
  // Tasks 0 and 2 still share a host, but task 1 stands between them, so three rows are expected
  // and not two.
  std::strcpy(b[1].hostname, "beta");
  current = &b;
  EXPECT_EQ(lines_with(printed(print_current), "Hostname:").size(), 3u);
}

TEST(EnvironmentReport, NamesStatisticsModesAndCutsFullTextFields) {
  auto b = blocks(1);
  b[0].statistics = 2;
  // Fills the field to its last byte and leaves no terminating NUL; the report must stop after
  // seven digits by itself.
  std::memcpy(b[0].nodes, "123456789012", sizeof b[0].nodes);
  current = &b;
  const std::string report = printed(print_current);
  EXPECT_THAT(report, testing::HasSubstr("(MP_STATISTICS): PRINT\n"));
  EXPECT_THAT(report, testing::HasSubstr("(MP_NODES): 1234567\n"));
}

std::vector<char> area;
// The area is four slots of equal size, one per task, so its length must be a multiple of 4.
void print_area(std::FILE* out) { print_script_output(area.data(), area.size() / 4, 4, out); }

TEST(EnvironmentReport, ScriptOutputOfEveryTaskMergesLineByLine) {
  const char line[] = "hello\n";  // the output with its terminating NUL
  area.assign(4 * sizeof line, '\0');
  for (int t = 0; t < 4; ++t) std::memcpy(area.data() + t * sizeof line, line, sizeof line);
  // The text after the last newline counts as a line too, hence the empty merged row.
  EXPECT_EQ(printed(print_area), "Task     0-   3:hello\nTask     0-   3:\n");
}

}  // namespace
}  // namespace mpi
