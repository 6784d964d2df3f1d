// The busy-polled TCP transfers that benchmarks measure the library against: no system call
// waits, so the figures are the kernel's and the wire's alone.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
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

// The leader's side of `rounds` round trips of the `n` bytes at `buffer`, which the follower sends
// back once they are all there; returns the one-way time in microseconds.
inline double lead_tcp_ping_pong_us(int fd, std::byte* buffer, std::size_t n, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    tcp_send_all(fd, buffer, n);
    tcp_wait_for(fd, buffer, n);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 /
         (2.0 * rounds);
}

inline void follow_tcp_ping_pong(int fd, std::byte* buffer, std::size_t n, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    tcp_wait_for(fd, buffer, n);
    tcp_send_all(fd, buffer, n);
  }
}

// The same with 8 bytes.
inline double lead_tcp_bounce_us(int fd, int rounds) {
  std::byte message[8] = {};
  return lead_tcp_ping_pong_us(fd, message, sizeof message, rounds);
}

// The leader's side of `rounds` streams of the `n` bytes at `from`, each of which the follower
// acknowledges with one byte; returns GB/s.
inline double lead_tcp_stream_gbps(int fd, const std::byte* from, std::size_t n, int rounds) {
  std::byte ack[1];
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    tcp_send_all(fd, from, n);
    tcp_wait_for(fd, ack, 1);
  }
  return double(n) * rounds /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 1e9;
}

}  // namespace bench
