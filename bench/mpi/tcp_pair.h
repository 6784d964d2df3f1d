// A plain TCP connection between two tasks of a job on different nodes, for the busy-polled
// limits of bench/busy_tcp.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "mpi.h"

namespace bench {

// Task `listener` listens on `address`, its node's, and tells task `connector` the port; both get
// the connected descriptor, the others -1. True on every task when the two are connected.
// Collective over MPI_COMM_WORLD.
inline bool connect_tcp_pair(int listener, int connector, const char* address, int tag, int* fd) {
  int me;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  *fd = -1;
  int port = 0;
  if (me == listener) {
    const int listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t length = sizeof at;
    if (listening >= 0 && bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        listen(listening, 1) == 0 &&
        getsockname(listening, reinterpret_cast<sockaddr*>(&at), &length) == 0)
      port = ntohs(at.sin_port);
    MPI_Send(&port, 1, MPI_INT, connector, tag, MPI_COMM_WORLD);
    if (port != 0) *fd = accept(listening, nullptr, nullptr);
    if (listening >= 0) close(listening);
  } else if (me == connector) {
    MPI_Recv(&port, 1, MPI_INT, listener, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (port != 0) {
      *fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      inet_pton(AF_INET, address, &to.sin_addr);
      to.sin_port = htons(std::uint16_t(port));
      if (connect(*fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(*fd);
        *fd = -1;
      }
    }
  }
  const int one = 1;
  // The library's own streams on one host are paced by the receiver's window alone: the plain
  // connection is set up the same way, so that the limit is what the kernel does for both.
  static constexpr char window_only[] = "reno";
  if (*fd >= 0) {
    setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*fd, IPPROTO_TCP, TCP_CONGESTION, window_only, sizeof window_only - 1);
  }
  int connected = *fd >= 0 || (me != listener && me != connector), all = 0;
  MPI_Allreduce(&connected, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all != 0;
}

}  // namespace bench
