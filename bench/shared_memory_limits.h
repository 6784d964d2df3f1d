// What two processes that share memory can do at best, for the benchmarks to measure against: a
// flag bounced between them, a bare two-copy ring, and a bare two-copy ping-pong. The memory is the
// caller's: a segment made before a fork, or one the tasks of a job map.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// One flag on a cache line of its own.
struct alignas(64) Line {
  std::atomic<std::uint64_t> value;
  char pad[56];
};

// A flag bounce is counted as at least this, since it varies with where the cores are.
inline constexpr double min_bounce_us = 0.2;

// The two sides of `rounds` flag bounces; the leader returns the one-way time in microseconds.
// Both flags are 0 again once the leader returns.
inline double lead_bounce_us(Line& ping, Line& pong, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 1; i <= std::uint64_t(rounds); ++i) {
    ping.value.store(i, std::memory_order_release);
    while (pong.value.load(std::memory_order_acquire) != i) {
    }
  }
  const double us =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 /
      (2.0 * rounds);
  // The follower is done with both flags once it has given the last pong.
  ping.value.store(0, std::memory_order_relaxed);
  pong.value.store(0, std::memory_order_relaxed);
  return std::max(min_bounce_us, us);
}

inline void follow_bounce(Line& ping, Line& pong, int rounds) {
  for (std::uint64_t i = 1; i <= std::uint64_t(rounds); ++i) {
    while (ping.value.load(std::memory_order_acquire) != i) {
    }
    pong.value.store(i, std::memory_order_release);
  }
}

// The writer copies chunks into the slots, the reader copies them out: each slot has its full
// flag, and `consumed` counts the chunks the reader has taken. Streams are whole chunks long.
template <std::size_t slots, std::size_t chunk>
struct Ring {
  Line slot_full[slots];
  Line consumed;
  alignas(64) std::byte slot[slots][chunk];

  // `rounds` times all `bytes` of `source` through the ring, each round until the reader has
  // taken it all; returns GB/s. The count is 0 again once it returns.
  double lead_gbps(const std::byte* source, std::size_t bytes, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t at = 0, k = 0; at < bytes; at += chunk, ++k) {
        Line& full = slot_full[k % slots];
        while (full.value.load(std::memory_order_acquire) != 0) {
        }
        std::memcpy(slot[k % slots], source + at, chunk);
        full.value.store(1, std::memory_order_release);
      }
      const std::uint64_t want = std::uint64_t(round + 1) * (bytes / chunk);
      while (consumed.value.load(std::memory_order_acquire) != want) {
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    consumed.value.store(0, std::memory_order_relaxed);
    return double(bytes) * rounds / seconds / 1e9;
  }

  // The reader's part: chunk number `taken`, when it is there, into its place in the `bytes` of
  // `sink`. True when it was there.
  bool take(std::uint64_t& taken, std::byte* sink, std::size_t bytes) {
    Line& full = slot_full[taken % slots];
    if (full.value.load(std::memory_order_acquire) != 1) return false;
    std::memcpy(sink + (taken * chunk) % bytes, slot[taken % slots], chunk);
    full.value.store(0, std::memory_order_release);
    consumed.value.store(++taken, std::memory_order_release);
    return true;
  }
};

// One direction of a bare two-copy ping-pong: the writer copies a message in piece by piece and
// publishes how far it got, the reader copies the pieces out as they come. The count runs on
// from round to round, so that each side keeps its own and a round is told from the one before;
// a message is written again only after its answer came back, when the reader is done with it.
template <std::size_t capacity>
struct Lane {
  static constexpr std::size_t piece = 64 * 1024;
  Line published;
  alignas(64) std::byte data[capacity];

  void put(const std::byte* from, std::size_t n, std::uint64_t& sent) {
    for (std::size_t at = 0; at < n; at += piece) {
      const std::size_t k = std::min(piece, n - at);
      std::memcpy(data + at, from + at, k);
      sent += k;
      published.value.store(sent, std::memory_order_release);
    }
  }

  void take(std::byte* to, std::size_t n, std::uint64_t& taken) {
    for (std::size_t at = 0; at < n;) {
      const std::uint64_t have = published.value.load(std::memory_order_acquire);
      if (have == taken) continue;
      const std::size_t k = std::size_t(have - taken);
      std::memcpy(to + at, data + at, k);
      at += k;
      taken += k;
    }
  }
};

// A ping-pong of messages of up to `capacity` bytes through two lanes, and each side's counts.
template <std::size_t capacity>
struct PingPong {
  Lane<capacity> there, back;

  // `rounds` messages of `n` bytes from `buffer` and back; returns the one-way time in
  // microseconds, counted as at least a flag bounce.
  double lead_us(std::byte* buffer, std::size_t n, int rounds, std::uint64_t counts[2]) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      there.put(buffer, n, counts[0]);
      back.take(buffer, n, counts[1]);
    }
    const double us =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 /
        (2.0 * rounds);
    return std::max(min_bounce_us, us);
  }

  void follow(std::byte* buffer, std::size_t n, int rounds, std::uint64_t counts[2]) {
    for (int i = 0; i < rounds; ++i) {
      there.take(buffer, n, counts[0]);
      back.put(buffer, n, counts[1]);
    }
  }
};

}  // namespace bench
