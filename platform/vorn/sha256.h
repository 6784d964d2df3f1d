// SHA-256 and HMAC-SHA-256, for the proof of the job's secret that TCP peers give each other. Not
// on any message's path; pure functions, no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace [[gnu::visibility("hidden")]] vorn {

inline constexpr std::size_t digest_bytes = 32;
using Digest = std::array<std::byte, digest_bytes>;

Digest sha256(std::span<const std::byte> message);

// HMAC over the concatenation of `parts`.
Digest hmac_sha256(std::span<const std::byte> key,
                   std::span<const std::span<const std::byte>> parts);

// Compares in time that does not depend on where the digests differ.
bool digests_equal(const Digest& a, const Digest& b);

}  // namespace gnu::visibility("hidden")]]vorn
