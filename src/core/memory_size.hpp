#pragma once
// Sizes of what a run holds, for the memory check before it starts.  Each
// class that holds memory per organism, per taxon or per setting says how
// much from these rules; a test measures runs against the sum.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kiv {

// What one heap allocation of `bytes` occupies with the GNU C library's
// allocator: a header of 8 bytes, rounded up to 16, and at least 32.
constexpr std::uint64_t HeapBlockBytes(std::uint64_t bytes) {
  return std::max<std::uint64_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A vector that grows as it fills has room for up to twice its elements.
inline constexpr std::uint64_t kVectorSlack = 2;

// Sums and products of sizes that stop at the largest 64-bit value instead
// of wrapping: a size too large for memory must stay too large.
constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}
constexpr std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace kiv
