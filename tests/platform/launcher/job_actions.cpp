// A task that does what its arguments say, for tests of the launcher. Each argument is one step,
// "action[=value][@task]"; a step with @task is done only by that task. Steps run in order:
//
// clang-format off
//   place             print "place <task> <tasks> <node> <nodes> <launched> <address> <node's tasks>"
//   pid               print "pid <process id>"
//   env=NAME          print "NAME=<value>" or "NAME unset"
//   lines=N           print N lines "line <task> <i>" on standard output and on standard error
//   partial           print "partial <task>" with no line end
//   stdin             copy standard input to standard output
//   allgather         exchange task numbers; print "sum <sum>"
//   barrier           exchange task numbers, print nothing
//   started, finalizing, stop=S, exit=S, signal=S
//   lost              stop the job as a task that lost a peer, leaving "task <task> lost a peer"
//   sleep=MS
//   segment[=quiet]   make a System V segment, own it (unless quiet, as a task killed before it
//                     could), print "segment <id>"
//   orphan            leave a process in a session of its own; print "orphan <pid>"
// clang-format on

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/roq/job.h"

namespace {

constexpr int orphan_seconds = 600;
constexpr std::size_t segment_bytes = 4096;

void step(const std::string& action, const std::string& value) {
  const roq::Place& place = roq::place();
  const int number = value.empty() ? 0 : std::atoi(value.c_str());
  if (action == "place") {
    std::printf("place %d %d %d %d %d %s", place.task, place.tasks, place.node, place.nodes,
                place.launched ? 1 : 0, roq::node_address());
    for (int t : place.node_tasks) std::printf(" %d", t);
    std::printf("\n");
  } else if (action == "pid") {
    std::printf("pid %d\n", static_cast<int>(::getpid()));
  } else if (action == "env") {
    const char* text = std::getenv(value.c_str());
    if (text)
      std::printf("%s=%s\n", value.c_str(), text);
    else
      std::printf("%s unset\n", value.c_str());
  } else if (action == "lines") {
    for (int i = 0; i < number; ++i) {
      std::printf("line %d %d\n", place.task, i);
      std::fprintf(stderr, "line %d %d\n", place.task, i);
    }
  } else if (action == "partial") {
    std::printf("partial %d", place.task);
  } else if (action == "stdin") {
    for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  } else if (action == "allgather" || action == "barrier") {
    std::vector<int> all(static_cast<std::size_t>(place.tasks));
    if (roq::allgather(std::as_bytes(std::span{&place.task, 1}),
                       std::as_writable_bytes(std::span{all})) != 0)
      std::exit(EXIT_FAILURE);
    if (action == "allgather") std::printf("sum %d\n", std::accumulate(all.begin(), all.end(), 0));
  } else if (action == "started") {
    roq::note_started();
  } else if (action == "finalizing") {
    roq::note_finalizing();
  } else if (action == "stop") {
    roq::stop_job(number);
  } else if (action == "lost") {
    const std::string report = "task " + std::to_string(place.task) + " lost a peer\n";
    roq::stop_job_after_loss(192, report);
  } else if (action == "exit") {
    std::exit(number);
  } else if (action == "signal") {
    std::fflush(nullptr);
    ::raise(number);
  } else if (action == "sleep") {
    std::fflush(nullptr);
    ::usleep(static_cast<useconds_t>(number) * 1000);
  } else if (action == "segment") {
    const int id = ::shmget(IPC_PRIVATE, segment_bytes, IPC_CREAT | 0600);
    if (id < 0) std::exit(EXIT_FAILURE);
    if (value != "quiet") roq::own_segment(id);
    std::printf("segment %d\n", id);
  } else if (action == "orphan") {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
      ::sleep(orphan_seconds);
      ::_exit(EXIT_SUCCESS);
    }
    std::printf("orphan %d\n", static_cast<int>(child));
  } else {
    std::fprintf(stderr, "unknown step %s\n", action.c_str());
    std::exit(EXIT_FAILURE);
  }
  std::fflush(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string text = argv[i];
    if (const std::size_t at = text.find('@'); at != std::string::npos) {
      if (std::atoi(text.c_str() + at + 1) != roq::place().task) continue;
      text.resize(at);
    }
    const std::size_t equals = text.find('=');
    step(text.substr(0, equals), equals == std::string::npos ? "" : text.substr(equals + 1));
  }
  return EXIT_SUCCESS;
}
