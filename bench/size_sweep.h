// The message sizes a sweep measures: powers of 4 from 1 byte to 4 MiB, and the sizes on either
// side of each threshold where the library changes how it moves a message, so that a step at one
// of them shows in the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vorn/transport.h"

namespace bench {

inline constexpr std::uint64_t sweep_largest = 4 * 1024 * 1024;

struct Threshold {
  const char* name;
  std::uint64_t bytes;
};

// Where the transport changes how it moves a message's bytes.
inline constexpr Threshold transport_thresholds[] = {
    {"TCP staging", vorn::tcp_staging_bytes},
    {"data from the caller's buffer", vorn::direct_bytes},
    {"one copy on a node", vorn::one_copy_bytes},
    {"copy shared by both tasks", vorn::shared_copy_bytes},
};

// The thresholds a sweep straddles: the transport's and the eager limit, which is the job's: the
// library exports the one it settled on as MP_EAGER_LIMIT once it is initialised.
inline std::vector<Threshold> thresholds() {
  std::vector<Threshold> all(std::begin(transport_thresholds), std::end(transport_thresholds));
  if (const char* eager = std::getenv("MP_EAGER_LIMIT"))
    if (const long long limit = std::atoll(eager); limit > 0)
      all.push_back({"eager limit", std::uint64_t(limit)});
  return all;
}

inline std::vector<std::uint64_t> sweep_sizes() {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t n = 1; n <= sweep_largest; n *= 4) sizes.push_back(n);
  for (const Threshold& t : thresholds())
    for (const std::uint64_t n : {t.bytes - 1, t.bytes + 1})
      if (n >= 1 && n <= sweep_largest) sizes.push_back(n);
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// Round trips enough for a steady figure, fewer as messages grow.
inline int sweep_rounds(std::uint64_t bytes) {
  return int(std::clamp<std::uint64_t>((64UL << 20) / bytes, 20, 2000));
}

}  // namespace bench
