#include "core/huge_page_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace kiv {
namespace {

// A vector that grows from plain blocks into blocks of huge pages and back
// keeps every element; its large blocks start on a huge page's boundary.
TEST(HugePageVector, KeepsItsElementsAcrossPlainAndHugeBlocks) {
  HugePageVector<std::uint64_t> values;
  const std::size_t count = 3 * HugePageAllocator<std::uint64_t>::kMinBytes / sizeof(std::uint64_t) + 5;
  bool huge_seen = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    values.push_back(i * 7);
    if (values.capacity() * sizeof(std::uint64_t) >= HugePageAllocator<std::uint64_t>::kMinBytes) {
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u) << i;
      huge_seen = true;
    }
  }
  EXPECT_TRUE(huge_seen);
  for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i * 7);
  values.resize(100);
  values.shrink_to_fit();
  for (std::uint64_t i = 0; i < 100; ++i) ASSERT_EQ(values[i], i * 7);
  // A fresh block of huge pages reads as zeros, and every byte of it can be
  // written: it is as long as was asked for.
  HugePageVector<std::uint8_t> bytes(HugePageAllocator<std::uint8_t>::kMinBytes + 1);
  EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}), 0u);
  bytes.back() = 1;
  bytes.front() = 1;
  EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}), 2u);
}

}  // namespace
}  // namespace kiv
