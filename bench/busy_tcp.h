// The busy-polled TCP transfers that benchmarks measure the library against: no system call
// waits, so the figures are the kernel's and the wire's alone.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace bench {

// Reads exactly `n` bytes from `fd`, polling without blocking.
inline void tcp_wait_for(int fd, std::byte* to, std::size_t n) {
  for (std::size_t have = 0; have < n;) {
    const ssize_t got = recv(fd, to + have, n - have, MSG_DONTWAIT);
    if (got > 0) have += std::size_t(got);
  }
}

// Writes all `n` bytes to `fd`, polling without blocking.
inline void tcp_send_all(int fd, const std::byte* from, std::size_t n) {
  for (std::size_t sent = 0; sent < n;) {
    const ssize_t k = send(fd, from + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k > 0) sent += std::size_t(k);
  }
}

}  // namespace bench
