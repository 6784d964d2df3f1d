// The public header: the status layout that the library fills and the application reads must be
// the same in every language mode; every routine must have its profiling twin with the same
// parameters, or a profiling layer silently calls through a different prototype; and every name
// that a program may take from the header must link against the library in every mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "header_names.h"
#include "mpi.h"

extern "C" {
void status_layout_c90(long out[10]);
void status_layout_c17(long out[10]);
void status_layout_cxx98(long out[10]);
void status_layout_cxx20(long out[10]);
int dup_functions_c90(void);
int dup_functions_c17(void);
int dup_functions_cxx98(void);
int dup_functions_cxx20(void);
extern const header_name header_names_c90[];
extern const header_name header_names_c17[];
extern const header_name header_names_cxx98[];
extern const header_name header_names_cxx20[];
}

namespace {

using Layout = std::array<long, 10>;

// The layout that the library's C++ sees; the application's must match it.
Layout cxx_layout() {
  return {sizeof(MPI_Status),
          offsetof(MPI_Status, MPI_SOURCE),
          offsetof(MPI_Status, MPI_TAG),
          offsetof(MPI_Status, MPI_ERROR),
          offsetof(MPI_Status, count),
          offsetof(MPI_Status, cancelled),
          offsetof(MPI_Status, transport_word),
          offsetof(MPI_Status, source_task),
          sizeof(MPI_Aint),
          sizeof(MPI_Offset)};
}

static_assert(sizeof(MPI_Status) == 40 && offsetof(MPI_Status, count) == 16 &&
                  offsetof(MPI_Status, source_task) == 32,
              "MPI_Status is 40 bytes with the byte count at 16");
static_assert(sizeof(MPI_Aint) == 8 && sizeof(MPI_Offset) == 8 && sizeof(MPI_Comm) == 4);

TEST(MpiHeader, StatusLayoutIsTheSameInEveryLanguageMode) {
  Layout c90{}, c17{}, cxx98{}, cxx20{};
  status_layout_c90(c90.data());
  status_layout_c17(c17.data());
  status_layout_cxx98(cxx98.data());
  status_layout_cxx20(cxx20.data());
  EXPECT_EQ(c90, cxx_layout());
  EXPECT_EQ(c17, cxx_layout());
  EXPECT_EQ(cxx98, cxx_layout());
  EXPECT_EQ(cxx20, cxx_layout());
}

struct Mode {
  const char* name;
  const header_name* names;
  int (*dup_functions)();
};
const Mode modes[] = {{"C90", header_names_c90, dup_functions_c90},
                      {"C17", header_names_c17, dup_functions_c17},
                      {"C++98", header_names_cxx98, dup_functions_cxx98},
                      {"C++20", header_names_cxx20, dup_functions_cxx20}};

TEST(MpiHeader, TheDuplicateFunctionsLinkAndCopyTheValueInEveryLanguageMode) {
  for (const Mode& mode : modes) EXPECT_EQ(mode.dup_functions(), 0) << mode.name;
}

// Prototype name -> its parameter list with blanks squeezed, read from the header text.
std::map<std::string, std::string> prototypes(const std::string& prefix) {
  std::ifstream file{MPI_H_PATH};
  std::stringstream text;
  text << file.rdbuf();
  const std::string flat = std::regex_replace(text.str(), std::regex{R"(\s+)"}, " ");
  const std::regex declaration{"(typedef )?(?:int|double) (" + prefix + R"(\w+)\(([^;]*)\);)"};
  std::map<std::string, std::string> found;
  for (std::sregex_iterator it{flat.begin(), flat.end(), declaration}, end; it != end; ++it) {
    if (!(*it)[1].matched) found[(*it)[2].str().substr(prefix.size())] = (*it)[3];
  }
  return found;
}

TEST(MpiHeader, EveryRoutineHasItsProfilingTwin) {
  const auto routines = prototypes("MPI_");
  const auto twins = prototypes("PMPI_");
  EXPECT_EQ(routines.size(), 274u);  // the standard's routines that the library implements
  EXPECT_EQ(twins, routines);
  EXPECT_EQ(prototypes("PMPE_"), prototypes("MPE_"));
  EXPECT_EQ(prototypes("MPE_").size(), 14u);
}

// The program that takes every address links only when the library exports every name; here each
// address must be the one its kind promises, and no routine may be missing from the list.
TEST(MpiHeader, EveryRoutineAndCallbackConstantLinksInEveryLanguageMode) {
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    std::set<std::string> listed;
    for (const header_name* n = mode.names; n->name != nullptr; ++n) {
      listed.insert(n->name);
      EXPECT_EQ(n->address == nullptr, n->null_constant != 0) << n->name;
    }
    for (const char* prefix : {"MPI_", "PMPI_", "MPE_", "PMPE_"})
      for (const auto& [name, parameters] : prototypes(prefix))
        EXPECT_TRUE(listed.contains(prefix + name)) << prefix << name;
    for (const char* constant : {"MPI_DUP_FN", "MPI_COMM_DUP_FN", "MPI_TYPE_DUP_FN",
                                 "MPI_WIN_DUP_FN", "MPI_COMM_NULL_COPY_FN"})
      EXPECT_TRUE(listed.contains(constant)) << constant;
  }
}

}  // namespace
