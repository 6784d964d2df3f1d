// Whether a job really runs its collectives through the node's shared memory, seen from outside:
// with MP_S_CC_DEBUG the tasks name the algorithm they take, and the fallback log of every task
// opens at MPI_Init and closes at MPI_Finalize.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;

struct Outcome {
  int status;
  std::string output;  // standard output and standard error together
};

// Two nodes of two tasks.
Outcome run(const std::string& settings) {
  const std::string command = settings + " timeout 60 " + MPIEXEC +
                              " -n 4 --hosts 127.0.0.1:2,127.0.0.2:2 " + NODE_CALLS_PROGRAM +
                              " 2>&1 </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

TEST(NodePaths, TheNodeAwareCollectivesRunThroughSharedMemory) {
  const Outcome o = run("MP_S_CC_DEBUG=yes");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("node calls ok"));
  for (const char* routine : {"barrier", "bcast", "reduce", "allreduce", "reduce_scatter",
                              "scatter", "gather", "scatterv", "gatherv"}) {
    EXPECT_THAT(o.output,
                HasSubstr(std::string("Routine: ") + routine + "\nShmcc algorithm is used\n"));
  }
}

TEST(NodePaths, MP_S_SHARED_MEMORY_TurnsThemOff) {
  const Outcome o = run("MP_S_CC_DEBUG=yes MP_S_SHARED_MEMORY=yes");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("node calls ok"));
  EXPECT_THAT(o.output, Not(HasSubstr("Shmcc algorithm is used")));
}

// Forced onto the tree, the all-to-all stages its blocks through the nodes' scratch buffers, which
// rank 0 names with MP_S_DSK_DEBUG; without shared memory it runs the log-step exchange alone.
TEST(NodePaths, TheTreeAlltoallIsStagedThroughTheNodes) {
  const Outcome on = run("MP_S_DSK_DEBUG=yes MP_S_ATOA_ALG=1");
  EXPECT_EQ(on.status, 0) << on.output;
  EXPECT_THAT(on.output, HasSubstr("node calls ok"));
  EXPECT_THAT(on.output, HasSubstr("running the a2a tree alg, 0\n"));
  const Outcome off = run("MP_S_DSK_DEBUG=yes MP_S_ATOA_ALG=1 MP_S_SHARED_MEMORY=yes");
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_THAT(off.output, HasSubstr("node calls ok"));
  EXPECT_THAT(off.output, Not(HasSubstr("running the a2a tree alg")));
}

// A node whose segment key is taken cannot make its segment: the whole job falls back to messages
// and still computes rightly.
TEST(NodePaths, ANodeWithoutItsSegmentTurnsThemOffEverywhere) {
  const Outcome o =
      run("MP_S_CC_DEBUG=yes MP_S_DSK_DEBUG=yes MP_S_ATOA_ALG=1 NODE_CALLS_TAKE_SEGMENT=1");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("node calls ok"));
  EXPECT_THAT(o.output, Not(HasSubstr("Shmcc algorithm is used")));
  EXPECT_THAT(o.output, Not(HasSubstr("running the a2a tree alg")));
}

// A node's first task that made the segment but cannot attach it removes it at once (the tasks
// check while the job still runs) and turns the paths off for the whole job, which still computes
// rightly.
TEST(NodePaths, ASegmentThatCannotBeAttachedIsRemovedAtOnce) {
  const Outcome o = run("MP_S_CC_DEBUG=yes NODE_CALLS_REFUSE_ATTACH=1");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("node calls ok"));
  EXPECT_THAT(o.output, Not(HasSubstr("outlived its failed attach")));
  EXPECT_THAT(o.output, Not(HasSubstr("Shmcc algorithm is used")));
}

// A scratch buffer too large to leave room for one block keeps the default, so the paths stay on.
TEST(NodePaths, AnUnusableBufferSizeKeepsTheDefault) {
  for (const char* size :
       {"MP_S_SHMCC_BUFSIZE=4", "MP_S_SHMCC_BUFSIZE=300M", "MP_S_SHMCC_BUFSIZE=junk"}) {
    const Outcome o = run(std::string("MP_S_CC_DEBUG=yes ") + size);
    EXPECT_EQ(o.status, 0) << size << "\n" << o.output;
    EXPECT_THAT(o.output, HasSubstr("node calls ok")) << size;
    EXPECT_THAT(o.output, HasSubstr("Shmcc algorithm is used")) << size;
  }
}

std::string log_of(int rank) {
  char path[256];
  std::snprintf(path, sizeof path, "/tmp/mpi_shmcc_fblog.%s.%06u.%04d", NODE_CALLS_NAME,
                unsigned(getuid()), rank);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

TEST(NodePaths, TheFallbackLogOpensAtInitAndClosesAtFinalize) {
  for (int rank = 0; rank < 4; ++rank) log_of(rank);
  const Outcome o = run("MP_S_CCFB_LOG=yes");
  EXPECT_EQ(o.status, 0) << o.output;
  for (int rank = 0; rank < 4; ++rank) {
    const std::string log = log_of(rank);
    EXPECT_THAT(log, testing::StartsWith("<Start>\t")) << rank;
    EXPECT_THAT(log, HasSubstr(std::string("mpi_shmcc_fblog.") + NODE_CALLS_NAME)) << rank;
    EXPECT_THAT(log, HasSubstr("\n<End>\t")) << rank;
  }
}

// Every form that would export a buffer for direct copies is declined and takes its form without
// one, and the tasks that tried say so in the log: forced onto the tree, the tasks that hand a
// vector longer than the scratch buffer to a parent; forced onto the all-copy form, the leaders
// that collect the node's vectors; with the exported broadcast asked for, the leaders of a
// broadcast longer than four scratch buffers.
TEST(NodePaths, ADeclinedExportIsLogged) {
  struct Case {
    const char* settings;
    int first_logging_rank;  // then every other rank
    const char* routine;
  };
  for (const Case& c :
       {Case{"MP_S_REDUCE_ALG=1", 1, "MPI_Reduce"}, Case{"MP_S_REDUCE_ALG=3", 0, "MPI_Reduce"},
        Case{"MP_S_USE_13C_ALG=2", 0, "MPI_Bcast"}}) {
    for (int rank = 0; rank < 4; ++rank) log_of(rank);
    const Outcome o = run(std::string("MP_S_CCFB_LOG=yes ") + c.settings);
    EXPECT_EQ(o.status, 0) << c.settings << "\n" << o.output;
    EXPECT_THAT(o.output, HasSubstr("node calls ok")) << c.settings;
    const std::string line =
        std::string("<fb_decision>\tKE shmem register service failed, should never occur.\t") +
        c.routine + "\n";
    for (int rank = 0; rank < 4; ++rank) {
      const std::string log = log_of(rank);
      if (rank % 2 == c.first_logging_rank) {
        EXPECT_THAT(log, HasSubstr(line)) << c.settings << " rank " << rank;
      } else {
        EXPECT_THAT(log, Not(HasSubstr("<fb_decision>"))) << c.settings << " rank " << rank;
      }
    }
  }
}

}  // namespace
