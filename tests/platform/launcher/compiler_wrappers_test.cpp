// mpicc, mpicxx and mpifort: what -show prints, and the programs they build.

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;

const std::string bin = WRAPPERS;
const std::string prefix = bin.substr(0, bin.rfind('/'));

// The command's standard output and its status.
std::pair<std::string, int> run(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CompilerWrappers, ShowTheCommandWithThePathsAndTheLibrary) {
  for (const char* wrapper : {"mpicc", "mpicxx", "mpifort"}) {
    const auto [out, status] = run(bin + "/" + wrapper + " -c -show program.c -O2");
    EXPECT_EQ(status, 0) << wrapper;
    EXPECT_THAT(out, HasSubstr("-I" + prefix + "/include -c program.c -O2 -L" + prefix +
                               "/lib -lmpi -Wl,-rpath," + prefix + "/lib"))
        << wrapper;
    EXPECT_THAT(out, Not(HasSubstr("-show"))) << wrapper;
  }
}

struct Program {
  const char* wrapper;
  const char* file;
  const char* text;
};

class Wrapper : public testing::TestWithParam<Program> {};

// The program finds the library through its run path, wherever it is started from.
TEST_P(Wrapper, BuildsAProgramThatFindsTheLibrary) {
  const Program& p = GetParam();
  std::string folder = testing::TempDir() + "wrapper.XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string source = folder + "/" + p.file;
  const std::string program = source + ".out";
  std::ofstream{source} << p.text;
  // The program needs the library though it calls nothing of it, and the library may still lean
  // on a layer that is not written yet: only the wrapper's part is tested here.
  const auto [built, status] =
      run(bin + "/" + p.wrapper + " -Wl,--no-as-needed -Wl,--allow-shlib-undefined -o " + program +
          " " + source);
  ASSERT_EQ(status, 0) << built;
  const auto [libraries, listed] = run("cd / && ldd " + program);
  EXPECT_EQ(listed, 0) << libraries;
  EXPECT_THAT(libraries, HasSubstr("libmpi.so.1 => " + prefix + "/lib/libmpi.so.1"));
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    CompilerWrappers, Wrapper,
    testing::Values(Program{"mpicc", "program.c",
                            "#include <mpi.h>\n#include <stdio.h>\nint main(void) { return 0; }\n"},
                    Program{"mpicxx", "program.cpp", "#include <mpi.h>\nint main() {}\n"},
                    Program{"mpifort", "program.f90", "program empty\nend program empty\n"}),
    [](const auto& info) { return std::string{info.param.wrapper}; });

}  // namespace
