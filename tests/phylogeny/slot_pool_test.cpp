#include "phylogeny/slot_pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace kiv {
namespace {

// Counts the objects alive, and can refuse to be made.
struct Counted {
  static inline int alive = 0;
  explicit Counted(std::uint64_t value, bool refuse = false) : value(value) {
    if (refuse) throw std::runtime_error("refused");
    ++alive;
  }
  Counted(const Counted&) = delete;
  ~Counted() { --alive; }
  std::uint64_t value;
};

using Pool = SlotPool<Counted>;
constexpr auto kChunk = static_cast<std::uint32_t>(Pool::kChunkSlots);

TEST(SlotPool, ObjectsKeepTheirAddressesAsThePoolGrowsAndFreedSlotsAreReusedLowestFirst) {
  Counted::alive = 0;
  {
    Pool pool;
    std::vector<Counted*> made;
    for (std::uint64_t i = 0; i < 2 * kChunk + 5; ++i) {
      const auto [slot, object] = pool.Emplace(i);
      ASSERT_EQ(slot, i);
      made.push_back(object);
    }
    EXPECT_EQ(pool.Capacity(), 3 * kChunk);
    for (std::uint32_t slot = 0; slot < made.size(); ++slot) {
      ASSERT_EQ(pool.At(slot), made[slot]);
      ASSERT_EQ(made[slot]->value, slot);
    }
    // Freed out of order, across chunks, they are given out again in
    // ascending slot; then the pool goes on after its last used slot.
    for (const std::uint32_t slot : {kChunk + 7, 3u, 2 * kChunk + 1, 64u, 0u}) pool.Destroy(slot);
    EXPECT_FALSE(pool.Holds(3));
    EXPECT_EQ(Counted::alive, static_cast<int>(made.size() - 5));
    std::vector<std::uint32_t> reused;
    for (int i = 0; i < 6; ++i) reused.push_back(pool.Emplace(100 + i).first);
    EXPECT_EQ(reused, (std::vector<std::uint32_t>{0, 3, 64, kChunk + 7, 2 * kChunk + 1, 2 * kChunk + 5}));
    EXPECT_EQ(pool.At(64)->value, 102u);
    EXPECT_EQ(pool.Size(), made.size() + 1);
  }
  // The pool ends the objects it still holds.
  EXPECT_EQ(Counted::alive, 0);
}

// A pool past a few MiB takes its chunks from blocks of huge pages, several
// chunks a block: every object keeps its slot, its address and all of its
// bytes across both kinds of chunk, each block starts on a huge page's
// boundary, and the pool ends every object it holds.
struct Wide {
  static inline int alive = 0;
  explicit Wide(std::uint64_t value) : value(value) {
    bytes.fill(static_cast<std::uint8_t>(value));
    ++alive;
  }
  Wide(const Wide&) = delete;
  ~Wide() { --alive; }
  std::uint64_t value;
  std::array<std::uint8_t, 192> bytes;
};

TEST(SlotPool, ALargePoolKeepsEveryObjectInBlocksOfHugePages) {
  using WidePool = SlotPool<Wide>;
  constexpr std::size_t kChunkBytes = WidePool::kChunkSlots * sizeof(Wide);
  static_assert(kChunkBytes < kHugePageBytes / 2, "blocks of several chunks");
  const std::size_t objects = 12 * kHugePageBytes / sizeof(Wide);
  Wide::alive = 0;
  {
    WidePool pool;
    std::vector<const Wide*> made;
    for (std::uint64_t i = 0; i < objects; ++i) made.push_back(pool.Emplace(i).second);
    std::size_t aligned_chunks = 0;
    for (std::size_t slot = 0; slot < made.size(); ++slot) {
      ASSERT_EQ(pool.At(static_cast<std::uint32_t>(slot)), made[slot]);
      ASSERT_EQ(made[slot]->value, slot);
      for (const std::uint8_t byte : made[slot]->bytes) ASSERT_EQ(byte, static_cast<std::uint8_t>(slot));
      if (slot % WidePool::kChunkSlots == 0)
        aligned_chunks += reinterpret_cast<std::uintptr_t>(made[slot]) % kHugePageBytes == 0;
    }
    // Past the first 4 MiB of plain chunks, each block's first chunk.
    const std::size_t chunks_a_block = kHugePageBytes / kChunkBytes;
    const std::size_t plain_chunks = (kMinHugeBlockBytes + kChunkBytes - 1) / kChunkBytes;
    const std::size_t chunks = (objects + WidePool::kChunkSlots - 1) / WidePool::kChunkSlots;
    EXPECT_GE(aligned_chunks, (chunks - plain_chunks) / chunks_a_block);
    EXPECT_EQ(Wide::alive, static_cast<int>(objects));
  }
  EXPECT_EQ(Wide::alive, 0);
}

// An object of whole cache lines (a taxon of 128 bytes) starts on a line in
// the plain chunks and in the blocks of huge pages alike, so that it spans
// no more lines than it must.
TEST(SlotPool, ObjectsOfWholeCacheLinesStartOnALine) {
  struct Lines {
    std::array<std::uint8_t, 2 * kCacheLineBytes> bytes;
  };
  SlotPool<Lines> pool;
  const std::size_t objects = 6 * kHugePageBytes / sizeof(Lines);
  for (std::size_t i = 0; i < objects; ++i) {
    const Lines* object = pool.Emplace().second;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(object) % kCacheLineBytes, 0u) << "object " << i;
  }
}

TEST(SlotPool, AnObjectThatFailsToBeMadeLeavesItsSlotFree) {
  Counted::alive = 0;
  Pool pool;
  pool.Emplace(1);
  EXPECT_THROW(pool.Emplace(2, true), std::runtime_error);
  EXPECT_EQ(pool.Size(), 1u);
  EXPECT_FALSE(pool.Holds(1));
  EXPECT_EQ(pool.Emplace(3).first, 1u);
  pool.Clear();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(pool.Capacity(), 0u);
}

// Random makes and ends against a plain map of slots: the slot given out is
// the lowest one the map lacks, every held slot keeps its value, and a visit
// sees the map's slots in order.
TEST(SlotPool, RandomUseMatchesAMapOfSlots) {
  Counted::alive = 0;
  Pool pool;
  std::map<std::uint32_t, std::uint64_t> model;
  std::mt19937_64 rng(26);
  for (int step = 0; step < 60000; ++step) {
    // Phases of growth and of shrinking, as generations come and go; the
    // first phase fills more than a chunk.
    const bool grow = (step / 6000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    pool.PrefetchNext();  // a request, empty pool and full words included
    if (grow || model.empty()) {
      std::uint32_t lowest = 0;
      for (const auto& [slot, value] : model) {
        if (slot != lowest) break;
        ++lowest;
      }
      const std::uint64_t value = rng();
      const auto [slot, object] = pool.Emplace(value);
      ASSERT_EQ(slot, lowest) << step;
      ASSERT_EQ(object, pool.At(slot));
      model[slot] = value;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      pool.Destroy(it->first);
      model.erase(it);
    }
    ASSERT_EQ(pool.Size(), model.size());
    if (step % 997 != 0) continue;
    std::map<std::uint32_t, std::uint64_t> seen;
    std::uint32_t last = 0;
    bool first = true;
    pool.ForEach([&](std::uint32_t slot, const Counted* object) {
      EXPECT_TRUE(first || slot > last);
      first = false;
      last = slot;
      seen[slot] = object->value;
    });
    ASSERT_EQ(seen, model) << step;
    for (std::uint32_t slot = 0; slot < pool.Capacity(); ++slot) {
      ASSERT_EQ(pool.Holds(slot), model.count(slot) == 1) << step << " slot " << slot;
    }
  }
  EXPECT_EQ(Counted::alive, static_cast<int>(model.size()));
}

}  // namespace
}  // namespace kiv
