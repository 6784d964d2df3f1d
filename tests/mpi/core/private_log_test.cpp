// The library's logs in /tmp: what a planted link, FIFO, directory or another user's file under a
// log's name does to the open, and the mode and appending of the file it creates.
#include "mpi/core/private_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace mpi {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PrivateLog : testing::Test {
  char path[log_path_bytes];
  std::string target;
  // A stem of this run alone: other runs of this test may share /tmp.
  const std::string stem = "tavo_log_test_" + std::to_string(getpid());
  void SetUp() override {
    private_log_path(stem.c_str(), 7, path);
    target = std::string(path) + ".target";
    std::remove(path);
    std::remove(target.c_str());
  }
  void TearDown() override {
    std::remove(path);
    rmdir(path);
    std::remove(target.c_str());
  }
};

TEST_F(PrivateLog, IsNamedForTheProgramUserAndRank) {
  char uid[16];
  std::snprintf(uid, sizeof uid, "%06u", unsigned(getuid()));
  const std::string program = std::string(program_invocation_short_name).substr(0, 31);
  EXPECT_EQ(std::string(path), "/tmp/" + stem + "." + program + "." + uid + ".0007");
}

TEST_F(PrivateLog, IsCreatedForItsUserAloneAndAppendedTo) {
  const mode_t mask = umask(0);
  std::FILE* log = open_private_log(path);
  umask(mask);
  ASSERT_NE(log, nullptr);
  std::fputs("one\n", log);
  std::fclose(log);
  struct stat st {};
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  log = open_private_log(path);
  ASSERT_NE(log, nullptr);
  std::fputs("two\n", log);
  std::fclose(log);
  EXPECT_EQ(contents(path), "one\ntwo\n");
}

TEST_F(PrivateLog, RefusesWhatAnotherPlantedUnderItsName) {
  struct Case {
    const char* what;
    std::function<bool(const char* path, const std::string& target)> plant;
  };
  int reader = -1;
  const Case cases[] = {
      {"a link to a file of ours",
       [](const char* p, const std::string& t) {
         std::ofstream{t} << "kept\n";
         return symlink(t.c_str(), p) == 0;
       }},
      {"a dangling link",
       [](const char* p, const std::string& t) { return symlink(t.c_str(), p) == 0; }},
      {"a directory", [](const char* p, const std::string&) { return mkdir(p, 0700) == 0; }},
      // Opened to write, a FIFO that nobody reads would hold the open for ever; one that somebody
      // reads opens at once and must still be refused.
      {"a FIFO", [](const char* p, const std::string&) { return mkfifo(p, 0600) == 0; }},
      {"a FIFO with a reader",
       [&reader](const char* p, const std::string&) {
         if (mkfifo(p, 0600) != 0) return false;
         reader = open(p, O_RDONLY | O_NONBLOCK);
         return reader >= 0;
       }},
      {"another user's file",
       [](const char* p, const std::string&) {
         std::ofstream{p} << "theirs\n";
         return geteuid() == 0 && chown(p, 4242, 4242) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    if (!c.plant(path, target)) continue;  // another user's file needs the rights to make one
    errno = 0;
    std::FILE* log = open_private_log(path);
    EXPECT_EQ(log, nullptr);
    EXPECT_NE(errno, 0);
    if (log) std::fclose(log);
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
      EXPECT_EQ(contents(target), "kept\n");
    }
    if (reader >= 0) close(reader);
    reader = -1;
  }
}

}  // namespace
}  // namespace mpi
