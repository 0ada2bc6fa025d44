#include "core/huge_page_vector.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace kiv {
namespace {

constexpr std::size_t kHugeFromCount = kMinHugeBlockBytes / sizeof(std::uint64_t);

// A vector that grows from plain blocks into blocks of huge pages and back
// keeps every element; its large blocks start on a huge page's boundary.
TEST(HugePageVector, KeepsItsElementsAcrossPlainAndHugeBlocks) {
  HugePageVector<std::uint64_t> values;
  const std::size_t count = 3 * kHugeFromCount + 5;
  bool huge_seen = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    values.push_back(i * 7);
    if (values.capacity() >= kHugeFromCount) {
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u) << i;
      huge_seen = true;
    }
  }
  EXPECT_TRUE(huge_seen);
  for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i * 7);
  values.resize(100);
  values.shrink_to_fit();
  EXPECT_LT(values.capacity(), kHugeFromCount);
  for (std::uint64_t i = 0; i < 100; ++i) ASSERT_EQ(values[i], i * 7);
  // A fresh block of huge pages reads as zeros, and every byte of it can be
  // written: it is as long as was asked for.
  HugePageVector<std::uint8_t> bytes(kMinHugeBlockBytes + 1);
  EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}), 0u);
  bytes.back() = 1;
  bytes.front() = 1;
  EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}), 2u);
}

// Every operation the program uses, against std::vector, over a random
// history whose sizes cross between plain and huge blocks both ways.
TEST(HugePageVector, DoesWhatAStdVectorDoesThroughARandomHistory) {
  std::mt19937_64 random(26);
  HugePageVector<std::uint64_t> vector;
  std::vector<std::uint64_t> plain;
  auto size_up_to = [&](std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(0, most)(random);
  };
  for (int step = 0; step < 400; ++step) {
    const std::uint64_t value = random();
    switch (random() % 11) {
      case 0:
        for (std::size_t i = size_up_to(kHugeFromCount / 2); i > 0; --i) {
          vector.push_back(value + i);
          plain.push_back(value + i);
        }
        break;
      case 1: {
        const std::size_t at = size_up_to(plain.size());
        vector.insert(vector.begin() + at, value);
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), value);
        break;
      }
      case 2: {
        const std::size_t first = size_up_to(plain.size());
        const std::size_t last = first + size_up_to(plain.size() - first);
        vector.erase(vector.begin() + first, vector.begin() + last);
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(first),
                    plain.begin() + static_cast<std::ptrdiff_t>(last));
        break;
      }
      case 3: {
        const std::size_t size = size_up_to(3 * kHugeFromCount);
        vector.resize(size);
        plain.resize(size);
        break;
      }
      case 4: {
        const std::size_t size = size_up_to(3 * kHugeFromCount);
        vector.resize(size, value);
        plain.resize(size, value);
        break;
      }
      case 5:
        vector.reserve(size_up_to(4 * kHugeFromCount));
        break;
      case 6:
        vector.shrink_to_fit();
        break;
      case 7:
        if (!plain.empty()) {
          // An element of the vector itself, at its growth.
          vector.emplace_back(vector.front());
          plain.push_back(plain.front());
        }
        break;
      case 8:
        EXPECT_EQ(erase_if(vector, [&](std::uint64_t x) { return x % 3 == value % 3; }),
                  std::erase_if(plain, [&](std::uint64_t x) { return x % 3 == value % 3; }));
        break;
      case 9: {
        HugePageVector<std::uint64_t> copy(vector);
        HugePageVector<std::uint64_t> moved(std::move(vector));
        vector = copy;
        EXPECT_EQ(moved.size(), vector.size());
        if (value % 2 == 0) swap(vector, moved);
        break;
      }
      default:
        if (value % 8 == 0) {
          vector.clear();
          plain.clear();
        } else {
          const std::size_t size = size_up_to(kHugeFromCount);
          vector.assign(size, value);
          plain.assign(size, value);
        }
    }
    ASSERT_EQ(vector.size(), plain.size()) << step;
    ASSERT_GE(vector.capacity(), vector.size()) << step;
    ASSERT_TRUE(plain.empty() ||
                std::memcmp(vector.data(), plain.data(), plain.size() * sizeof(std::uint64_t)) == 0)
        << step;
  }
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A large block grows by moving its pages: room for twice the elements
// writes nothing, and so backs no page, where a copy would back every page
// that it writes.
TEST(HugePageVector, GrowingALargeBlockMovesItsPagesInsteadOfCopyingThem) {
  HugePageVector<std::uint64_t> values(4 * kHugeFromCount);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i;
  const std::uint64_t* before = values.data();
  const long faults = MinorFaults();
  values.reserve(2 * values.capacity());
  const long grown_faults = MinorFaults() - faults;
  EXPECT_NE(values.data(), before);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u);
  // The block's 16 MiB would take 8 faults on huge pages and 4096 on small
  // ones: a few stray ones elsewhere are allowed.
  EXPECT_LT(grown_faults, 4);
  for (std::size_t i = 0; i < 4 * kHugeFromCount; ++i) ASSERT_EQ(values[i], i);
}

}  // namespace
}  // namespace kiv
