// UCX's own test program, ucx_perftest, as a peer the benchmarks show their figures beside: a
// server and a client of it on the loopback address, started and read in the benchmark's run.
// Where the program is not installed, or a run of it fails, there is no figure and the row goes
// without one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// What ucx_perftest measures: the one-way time of a tagged ping-pong, in microseconds, or the
// rate of a tagged stream, in GB/s.
enum class UcxTest { tag_latency, tag_bandwidth };

struct UcxRun {
  UcxTest test;
  std::size_t bytes;
  int iterations;
  // UCX's transports (its UCX_TLS), "tcp" to keep it on sockets; empty lets UCX choose.
  std::string transports;
  // The cores the server and the client keep to, or -1 for wherever the kernel puts them.
  int server_core = -1, client_core = -1;
};

inline constexpr const char* ucx_program = "ucx_perftest";
// A run that takes longer than this is given up, so that a stuck peer never holds up the table.
inline constexpr int ucx_run_seconds = 60;
inline constexpr int ucx_start_seconds = 10;

inline bool ucx_installed() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (std::string rest = path; !rest.empty();) {
    const std::size_t cut = rest.find(':');
    const std::string folder = rest.substr(0, cut);
    if (access((folder + "/" + ucx_program).c_str(), X_OK) == 0) return true;
    rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
  }
  return false;
}

namespace ucx_detail {

// A loopback port nobody listens on now, for the server to take.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
    port = ntohs(at.sin_port);
  close(fd);
  return port;
}

// True once someone listens on `port`, as the kernel's table of TCP sockets shows. (The server
// also says so on its output, but that reaches a pipe only when its buffer fills.)
inline bool listening(int port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      // sl, local address, remote address, state: 0A is LISTEN.
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && (local + " ").find(wanted) != std::string::npos) return true;
    }
  }
  return false;
}

inline std::string command(const UcxRun& run, int port, int core, bool client) {
  const char* test = run.test == UcxTest::tag_latency ? "tag_lat" : "tag_bw";
  std::string c = "timeout " + std::to_string(ucx_run_seconds) + " env";
  if (!run.transports.empty()) c += " UCX_TLS=" + run.transports;
  c += std::string(" ") + ucx_program;
  if (client) c += " 127.0.0.1";
  c += std::string(" -t ") + test + " -s " + std::to_string(run.bytes) + " -n " +
       std::to_string(run.iterations) + " -w " + std::to_string(run.iterations / 10 + 1) + " -p " +
       std::to_string(port) + " -f -v";
  if (core >= 0) c += " -c " + std::to_string(core);
  return c + " 2>&1";
}

// The final line of the client's comma-separated report: iterations, the median latency, the
// mean latency, the overall latency (microseconds, one way), the mean and overall bandwidth (MB
// of 2^20 bytes a second), then message rates.
inline std::optional<double> figure(const UcxRun& run, const std::string& report) {
  std::vector<double> fields;
  for (std::size_t from = 0; from < report.size();) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(from, end - from);
    from = end + 1;
    std::vector<double> numbers;
    const char* at = line.c_str();
    for (char* next = nullptr;; at = next + (*next == ',' ? 1 : 0)) {
      const double value = std::strtod(at, &next);
      if (next == at) break;
      numbers.push_back(value);
      if (*next != ',') break;
    }
    if (numbers.size() >= 6) fields = numbers;
  }
  if (fields.size() < 6) return std::nullopt;
  if (run.test == UcxTest::tag_latency) return fields[3];
  return fields[5] * 1048576.0 / 1e9;
}

}  // namespace ucx_detail

// Runs ucx_perftest's server and client for `run` and returns the client's figure.
inline std::optional<double> ucx_figure(const UcxRun& run) {
  if (!ucx_installed()) return std::nullopt;
  const int port = ucx_detail::free_port();
  if (port == 0) return std::nullopt;
  FILE* server = popen(ucx_detail::command(run, port, run.server_core, false).c_str(), "r");
  if (server == nullptr) return std::nullopt;
  // A client started before the server listens would find no one.
  bool ready = false;
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(ucx_start_seconds);
       !ready && std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    ready = ucx_detail::listening(port);
  char line[512];
  std::optional<double> result;
  if (ready) {
    if (FILE* client = popen(ucx_detail::command(run, port, run.client_core, true).c_str(), "r")) {
      std::string report;
      for (std::size_t n; (n = std::fread(line, 1, sizeof line, client)) > 0;)
        report.append(line, n);
      if (pclose(client) == 0) result = ucx_detail::figure(run, report);
    }
  }
  while (std::fgets(line, sizeof line, server) != nullptr) {
  }
  pclose(server);
  return result;
}

}  // namespace bench
