// How an MPI job starts and ends, seen from outside as a user sees it: mpiexec's status and the
// lines the tasks print, for an orderly end, an abort, a fatal error, a task that leaves without
// MPI_Finalize, a bad setting, and a profiling layer in front of the library.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mpi.h"

namespace {

using testing::HasSubstr;
using testing::Not;

struct Outcome {
  int status;
  std::string output;  // standard output and standard error together
};

constexpr const char* two_nodes_of_two = "-n 4 --hosts 127.0.0.1:2,127.0.0.2:2";

// Runs `program` with `arguments` as a job of `placement`, two nodes of two tasks by default,
// stopped after `limit` seconds (timeout's status 124).
Outcome run(const std::string& settings, const char* program, const std::string& arguments,
            const std::string& placement = two_nodes_of_two, int limit = 60) {
  const std::string command = settings + " timeout " + std::to_string(limit) + " " + MPIEXEC + " " +
                              placement + " " + program + " " + arguments + " 2>&1 </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

Outcome lifecycle(const std::string& how, const std::string& settings = "") {
  return run(settings, LIFECYCLE_PROGRAM, how);
}

TEST(Lifecycle, AnOrderlyJobEndsWithStatusZero) {
  const Outcome o = lifecycle("finalize");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, Not(HasSubstr("ERROR")));
}

TEST(Lifecycle, ASecondInitIsRefusedAndTheFlagsStaySet) {
  const Outcome o = lifecycle("twice");
  EXPECT_EQ(o.status, 0) << o.output;
}

TEST(Lifecycle, AbortStopsTheJobWithTheLowByteOfItsCode) {
  const Outcome o = lifecycle("abort");
  EXPECT_EQ(o.status, (256 + 3) & 0xff) << o.output;
  EXPECT_THAT(o.output, HasSubstr("mpiexec: task 0 on 127.0.0.1 called MPI_Abort: the job ends "
                                  "with status 3, the low byte of its error code\n"));
}

TEST(Lifecycle, AFatalErrorNamesItsRoutineAndTaskAndStopsTheJob) {
  const Outcome o = lifecycle("fatal");
  EXPECT_EQ(o.status, 192) << o.output;
  EXPECT_THAT(o.output, HasSubstr("MPI_Send"));
  EXPECT_THAT(o.output, HasSubstr("task 1"));
}

// Runs `jobs` loops at once, each `rounds` jobs of two nodes of two tasks doing `how`, and gives
// each loop's output: every job's lines, then "exit <its status>". Jobs side by side vary the
// moments at which each node learns of a failure.
std::vector<std::string> side_by_side(const char* how, int jobs, int rounds) {
  std::vector<std::FILE*> pipes;
  for (int j = 0; j < jobs; ++j) {
    std::string command = "for round in";
    for (int r = 0; r < rounds; ++r) command += " " + std::to_string(r);
    command += std::string("; do timeout 60 ") + MPIEXEC + " " + two_nodes_of_two + " " +
               LIFECYCLE_PROGRAM + " " + how + " 2>&1 </dev/null; echo \"exit $?\"; done";
    pipes.push_back(popen(command.c_str(), "r"));
  }
  std::vector<std::string> outputs;
  for (std::FILE* pipe : pipes) {
    if (!pipe) {
      outputs.push_back("popen failed");
      continue;
    }
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    pclose(pipe);
    outputs.push_back(output);
  }
  return outputs;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The tasks of the other node must not report the failing task's end as a loss of their own.
// Several jobs at once, round after round, so that a node's kill often lands before the other
// node's.
TEST(Lifecycle, AFatalErrorAcrossNodesPrintsOneErrorLine) {
  constexpr int jobs = 6, rounds = 4;
  for (const std::string& output : side_by_side("fatal", jobs, rounds)) {
    EXPECT_EQ(count_of(output, "exit 192"), rounds) << output;
    EXPECT_EQ(count_of(output, "ERROR"), rounds) << output;
  }
}

// A task that dies leaves its peers on the other node without a link to it, and they see that at
// once. The death comes first, in mpiexec's one line; the peers' stops are its consequence, said
// as such, and no peer's error reads as a fault of its own.
TEST(Lifecycle, ADeathAcrossNodesIsReportedBeforeItsConsequences) {
  constexpr int jobs = 6, rounds = 3;
  const std::string cause = "mpiexec: task 1 on 127.0.0.1 was killed by signal 11";
  for (const std::string& output : side_by_side("segv", jobs, rounds)) {
    std::istringstream lines{output};
    int ended = 0;
    std::vector<std::string> job;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("exit ")) {
        job.push_back(line);
        continue;
      }
      ++ended;
      EXPECT_EQ(line, "exit 139") << output;
      ASSERT_EQ(job.size(), 1u) << output;
      EXPECT_THAT(job[0], testing::StartsWith(cause)) << output;
      EXPECT_THAT(job[0], Not(HasSubstr("ERROR"))) << output;
      job.clear();
    }
    EXPECT_EQ(ended, rounds) << output;
  }
}

// The single-threaded library knows its routine at every develop level.
TEST(Lifecycle, AFatalErrorNamesItsRoutineAtEveryLevel) {
  for (const char* settings :
       {"", "MP_SINGLE_THREAD=YES", "MP_SINGLE_THREAD=YES MP_ZAMDEVELOP=MIN"}) {
    const Outcome o = lifecycle("fatal-isend", settings);
    EXPECT_EQ(o.status, 192) << settings << o.output;
    EXPECT_THAT(o.output, HasSubstr(", in MPI_Isend, task 1")) << settings << o.output;
  }
}

TEST(Lifecycle, LeavingWithoutFinalizeIsReported) {
  const Outcome o = lifecycle("exit");
  EXPECT_EQ(o.status, 193) << o.output;
  EXPECT_THAT(o.output, HasSubstr("0032-184 The program left without calling MPI_Finalize, task "));
  EXPECT_THAT(o.output, Not(HasSubstr("routine unknown")));
}

// Once for the job, with the words that the setting takes where it takes words.
TEST(Lifecycle, ABadSettingNamesTheVariableAndItsValueOnce) {
  struct Case {
    const char* setting;
    const char* line;
  };
  for (const Case& c : {
           Case{"MP_WAIT_MODE=POLLING",
                "ERROR: ROQ-311 Invalid setting  MP_WAIT_MODE does not accept the value "
                "\"POLLING\"; it takes POLL, YIELD, SLEEP or NOPOLL, in any case\n"},
           Case{"MP_ZAMDEVELOP=3",
                "ERROR: ROQ-311 Invalid setting  MP_ZAMDEVELOP does not accept the value \"3\"; "
                "it takes MIN, MINIMUM, NO, NOR, NORMAL, DEB, DEBUG, DEV, DEVELOP or YES, in any "
                "case\n"},
           Case{"MP_POLLING_INTERVAL=0",
                "ERROR: ROQ-309 Invalid setting  MP_POLLING_INTERVAL does not accept the value "
                "\"0\"\n"},
       }) {
    const Outcome o = lifecycle("finalize", c.setting);
    EXPECT_EQ(o.status, 1) << c.setting;
    EXPECT_EQ(count_of(o.output, c.line), 1) << c.setting << ": " << o.output;
    EXPECT_EQ(count_of(o.output, "ROQ-"), 2)
        << "the refusal and the end of the start, once each: " << o.output;
  }
}

// A start-up notice speaks for the job: once, and only when what it says is so.
TEST(Lifecycle, StartUpNoticesAreTheJobsAndTrue) {
  struct Case {
    const char* placement;
    const char* settings;
    const char* notice;
    int count;
  };
  const char* shm = "The MPI shared memory protocol is used for the job";
  const char* buffer = "Altering scratch buffer to 4096";
  const char* ceiling = "Xmem threshhold cannot exceed buffer size. Forcing it to 4096";
  const char* small_buffer = "MP_S_SHMCC_BUFSIZE=4K";
  const char* across = "-n 2 --hosts 127.0.0.1,127.0.0.2";
  for (const Case& c : {
           Case{"-n 1", "MP_INFOLEVEL=2", shm, 0},
           Case{"-n 4", "MP_INFOLEVEL=2", shm, 1},
           Case{two_nodes_of_two, "MP_INFOLEVEL=2", shm, 1},
           Case{"-n 3 --hosts 127.0.0.1,127.0.0.2:2", "MP_INFOLEVEL=2", shm, 1},
           Case{across, "MP_INFOLEVEL=2", shm, 0},
           Case{"-n 4", "MP_INFOLEVEL=2 MP_SHARED_MEMORY=NO", shm, 0},
           Case{"-n 4", small_buffer, buffer, 1},
           Case{"-n 4", small_buffer, ceiling, 1},
           Case{two_nodes_of_two, small_buffer, buffer, 1},
           Case{across, small_buffer, buffer, 0},
           Case{across, small_buffer, ceiling, 0},
           Case{"-n 4", "MP_S_SHARED_MEMORY=yes MP_S_SHMCC_BUFSIZE=4K", buffer, 0},
           Case{two_nodes_of_two, "MP_EAGER_LIMIT=1M", "MP_EAGER_LIMIT is at most 262144", 1},
           Case{two_nodes_of_two, "MP_EAGER_LIMIT=1M", "Due to memory limitation", 0},
           Case{two_nodes_of_two, "MP_BUFFER_MEM=1K", "buffer_mem is changed to", 1},
       }) {
    const Outcome o = run(c.settings, LIFECYCLE_PROGRAM, "finalize", c.placement);
    EXPECT_EQ(o.status, 0) << c.placement << o.output;
    EXPECT_EQ(count_of(o.output, c.notice), c.count)
        << c.placement << " " << c.settings << ": " << o.output;
  }
}

// A file-size limit below what the start needs stops it with a line that names the limit:
// below the node's shared memory, whether the signal it raises would end the task or is ignored,
// and below the daemon's record of the tasks' places. Without shared memory the first limit lets
// the job run, as the line says.
TEST(Lifecycle, AFileSizeLimitTooSmallForTheStartIsNamed) {
  const char* memory =
      "VORN 417: The file-size limit (ulimit -f) is below the size of the node's shared-memory "
      "file";
  struct Case {
    const char* shell;
    const char* says;
  };
  for (const Case& c : {Case{"ulimit -f 1;", memory}, Case{"trap '' XFSZ; ulimit -f 1;", memory},
                        Case{"ulimit -f 0;",
                             "mpiexec: the file-size limit (ulimit -f) of 0 bytes "
                             "on host localhost is below the"}}) {
    const Outcome o = run(c.shell, LIFECYCLE_PROGRAM, "finalize", "-n 2");
    EXPECT_NE(o.status, 0) << c.shell;
    EXPECT_THAT(o.output, HasSubstr(c.says)) << c.shell << ": " << o.output;
    for (const char* misleading : {"signal", "could not be joined", "lost the daemon"})
      EXPECT_THAT(o.output, Not(HasSubstr(misleading))) << c.shell << ": " << o.output;
  }
  const Outcome o = run("ulimit -f 1; MP_SHARED_MEMORY=NO", LIFECYCLE_PROGRAM, "finalize", "-n 2");
  EXPECT_EQ(o.status, 0) << o.output;
}

// Pending sends fill the table of chunks that the envelope memory may take long before memory
// runs out. The job says that this is the limit and names the setting, which then lets it run.
TEST(Lifecycle, TooManyPendingSendsNameTheEnvelopeSetting) {
  const Outcome full = run("", LIFECYCLE_PROGRAM, "pending", "-n 2");
  EXPECT_EQ(full.status, 192) << full.output;
  EXPECT_THAT(full.output, HasSubstr("Envelope memory at its limit  the envelope memory, 8388608 "
                                     "bytes (MP_MSG_ENVELOPE_BUF), may grow by 98 chunks"))
      << full.output;
  const Outcome raised = run("MP_MSG_ENVELOPE_BUF=256M", LIFECYCLE_PROGRAM, "pending", "-n 2");
  EXPECT_EQ(raised.status, 0) << raised.output;
}

// File settings that cannot work stop the start as every other bad setting does, before a file
// could be opened with them.
TEST(Lifecycle, BadFileSettingsAreRefusedAtTheStart) {
  for (const char* setting : {"MP_S_IOLIST_INC=0", "MP_S_IOLIST_INC=-3", "MP_S_IO_RESPONDERS=0",
                              "MP_IO_BUFFER_SIZE=12MBx"}) {
    const Outcome o = lifecycle("finalize", setting);
    const std::string s = setting;
    const std::string variable = s.substr(0, s.find('=')), value = s.substr(s.find('=') + 1);
    EXPECT_NE(o.status, 0) << setting;
    EXPECT_THAT(o.output, HasSubstr("ROQ-309")) << o.output;
    EXPECT_THAT(o.output, HasSubstr(variable + " does not accept the value \"" + value + "\""))
        << o.output;
  }
}

TEST(Lifecycle, TheCheckpointFlagFollowsTheCheckpointVariable) {
  struct Case {
    const char* settings;
    const char* line;
  };
  for (const Case& c :
       {Case{"", "checkpointing flag 0"}, Case{"CHECKPOINT=no", "checkpointing flag 0"},
        Case{"CHECKPOINT=yes", "checkpointing flag 1"},
        Case{"CHECKPOINT=YES", "checkpointing flag 1"}}) {
    const Outcome o = lifecycle("checkpoint", std::string("env -u CHECKPOINT ") + c.settings);
    EXPECT_EQ(o.status, 0) << c.settings << o.output;
    EXPECT_THAT(o.output, HasSubstr(c.line)) << c.settings;
  }
}

TEST(Lifecycle, TheThreadLevelIgnoresTheRequestAndFollowsTheLibrarysMode) {
  const std::string multiple = "thread level " + std::to_string(MPI_THREAD_MULTIPLE) +
                               ", queried " + std::to_string(MPI_THREAD_MULTIPLE) + ", main 1";
  const std::string funneled = "thread level " + std::to_string(MPI_THREAD_FUNNELED) +
                               ", queried " + std::to_string(MPI_THREAD_FUNNELED) + ", main 1";
  Outcome o = lifecycle("threads");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr(multiple));
  o = lifecycle("threads", "MP_SINGLE_THREAD=YES");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr(funneled));
}

TEST(Lifecycle, MPIInitTellsATracingToolTheContextsOfWorldAndSelf) {
  const Outcome o = lifecycle("traced");
  EXPECT_EQ(o.status, 0) << o.output;
}

TEST(Lifecycle, CallsBeforeInitAndAfterFinalizeAnswerOrReportFinalization) {
  const Outcome o = lifecycle("around");
  EXPECT_EQ(o.status, 0) << o.output;
}

TEST(Lifecycle, AProfilingLayerSeesOnlyTheApplicationsSends) {
  const Outcome o = run("", COUNT_SENDS_PROGRAM, "");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("task 0: the profiling layer saw 1 sends"));
  EXPECT_THAT(o.output, HasSubstr("task 1: the profiling layer saw 0 sends"));
}

TEST(Lifecycle, TheEnvironmentReportCoversEveryTask) {
  const Outcome o = lifecycle("finalize", "MP_PRINTENV=yes");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("Number of Tasks (MP_PROCS): 4"));
  EXPECT_THAT(o.output, HasSubstr("End of MPI Environment Report"));
}

TEST(Lifecycle, TheReportGivesNoNetworkIdOnTheOldAdaptersDevices) {
  const Outcome o = lifecycle("en0", "MP_S_STRIPING_DBG=yes");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("Adapter Name: EN0"));
  EXPECT_THAT(o.output, HasSubstr("Network ID: NA\n"));
}

TEST(Lifecycle, TasksWithoutAScriptStillJoinTheReportOfThoseWithOne) {
  const Outcome o = lifecycle("script");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_THAT(o.output, HasSubstr("End of MPI Environment Report"));
  EXPECT_THAT(o.output, HasSubstr("said by a script"));
}

// The program under a name of this run alone, so that its logs in /tmp meet no other run's.
struct IoLogs : testing::Test {
  std::string program, name, uid;
  std::string stem;  // of the I/O log
  void SetUp() override {
    name = "lifecycle-" + std::to_string(getpid());
    program = testing::TempDir() + name;
    std::remove(program.c_str());
    ASSERT_EQ(symlink(LIFECYCLE_PROGRAM, program.c_str()), 0);
    char id[16];
    std::snprintf(id, sizeof id, "%06u", unsigned(getuid()));
    uid = id;
    stem = log_stem("mpi_io_errdump");
    TearDown();
  }
  // Where the log of that kind goes, up to the rank.
  std::string log_stem(const std::string& kind) const {
    return "/tmp/" + kind + "." + name + "." + uid + ".";
  }
  void TearDown() override {
    for (const char* kind : {"mpi_io_errdump", "mpi_shmcc_fblog"}) {
      for (const char* rank : {"0000", "0001", "0002", "0003"}) {
        const std::string path = log_stem(kind) + rank;
        std::remove(path.c_str());
      }
    }
  }
  ~IoLogs() override { std::remove(program.c_str()); }
  Outcome run_logged(const std::string& how) {
    return run("MP_IO_ERRLOG=yes", program.c_str(), how);
  }
};

// Without argc and argv the logs still carry the program's name.
TEST_F(IoLogs, AStartWithoutArgumentsNamesThemForTheProgram) {
  const Outcome o = run_logged("noargs");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(access((stem + "0000").c_str(), F_OK), 0);
}

// A log that cannot be opened safely stops the job at start-up, naming the file.
TEST_F(IoLogs, ALinkPlantedInPlaceOfOneStopsTheJob) {
  const std::string planted = stem + "0000";
  const std::string target = planted + ".target";
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  const Outcome o = run_logged("finalize");
  EXPECT_EQ(o.status, 192) << o.output;
  EXPECT_THAT(o.output, HasSubstr("Could not open log file: " + planted + "."));
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
}

// A FIFO or a directory under a log's name, for each setting that asks for a log: the open does
// not wait for a reader, and the job stops at start-up with a message that names the file and
// says what stands there.
TEST_F(IoLogs, AFifoOrADirectoryInPlaceOfOneStopsTheJobAtOnce) {
  struct Setting {
    const char* variable;
    const char* kind;
  };
  const Setting settings[] = {{"MP_IO_ERRLOG=yes", "mpi_io_errdump"},
                              {"MP_S_IO_TRACING=yes", "mpi_io_errdump"},
                              {"MP_S_CCFB_LOG=yes", "mpi_shmcc_fblog"}};
  struct Obstacle {
    const char* what;
    int (*plant)(const char* path);
  };
  const Obstacle obstacles[] = {{"a FIFO", [](const char* p) { return mkfifo(p, 0600); }},
                                {"a directory", [](const char* p) { return mkdir(p, 0700); }}};
  for (const Setting& s : settings) {
    for (const Obstacle& o : obstacles) {
      SCOPED_TRACE(std::string(s.variable) + ", " + o.what);
      const std::string planted = log_stem(s.kind) + "0001";
      ASSERT_EQ(o.plant(planted.c_str()), 0);
      const Outcome out = run(s.variable, program.c_str(), "finalize", two_nodes_of_two, 20);
      TearDown();
      EXPECT_EQ(out.status, 192) << out.output;
      EXPECT_THAT(out.output, HasSubstr(planted + " is " + o.what + ", not a regular file"));
      EXPECT_THAT(out.output, Not(HasSubstr("Internal error")));
    }
  }
}

}  // namespace
