#include "phylogeny/id_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace kiv {
namespace {

// The ids held at each slot, as a pool of taxa would tell them.
struct Slots {
  std::vector<std::uint64_t> ids;
  std::uint64_t operator()(IdTable::index_t slot) const { return ids.at(slot); }
};

// Ids whose home in a table of 16 entries is `home`, as IdTable hashes them.
std::vector<std::uint64_t> IdsWithHome(std::uint32_t home, std::size_t count) {
  std::vector<std::uint64_t> ids;
  for (std::uint32_t tag = 1; ids.size() < count; ++tag) {
    if (static_cast<std::uint32_t>(tag * 0x9e3779b1u) >> 28 == home) ids.push_back(tag);
  }
  return ids;
}

// A run of ids sharing the last home, which wraps to the start of the table,
// and one id homed just after the wrap: erasing from the front of the run
// moves each later entry back while its home allows, and no entry is lost.
TEST(IdTable, ErasureMovesTheEntriesBehindBackTowardsTheirHomes) {
  std::vector<std::uint64_t> ids = IdsWithHome(15, 4);
  ids.push_back(IdsWithHome(0, 1)[0]);
  ids.push_back(IdsWithHome(1, 1)[0]);
  for (std::size_t erased = 0; erased < ids.size(); ++erased) {
    IdTable table;
    Slots slots{ids};
    for (std::uint32_t slot = 0; slot < ids.size(); ++slot) table.Insert(ids[slot], slot);
    ASSERT_EQ(table.Capacity(), 16u);
    EXPECT_EQ(table.Erase(ids[erased], slots), erased);
    EXPECT_EQ(table.Erase(ids[erased], slots), IdTable::kNoSlot);
    for (std::uint32_t slot = 0; slot < ids.size(); ++slot) {
      EXPECT_EQ(table.Find(ids[slot], slots), slot == erased ? IdTable::kNoSlot : slot)
          << "erased " << erased << ", looked for " << slot;
    }
    EXPECT_EQ(table.Size(), ids.size() - 1);
  }
}

// Ids whose low 32 bits agree share a tag and a home; the table tells them
// apart by the id held at the slot.
TEST(IdTable, IdsThatShareTheirLowBitsAreToldApart) {
  const std::uint64_t base = 77;
  const std::vector<std::uint64_t> ids = {base, base + (std::uint64_t{1} << 32),
                                          base + (std::uint64_t{5} << 32)};
  Slots slots{ids};
  IdTable table;
  for (std::uint32_t slot = 0; slot < ids.size(); ++slot) table.Insert(ids[slot], slot);
  EXPECT_EQ(table.Find(base + (std::uint64_t{2} << 32), slots), IdTable::kNoSlot);
  EXPECT_EQ(table.Erase(ids[1], slots), 1u);
  EXPECT_EQ(table.Find(ids[0], slots), 0u);
  EXPECT_EQ(table.Find(ids[1], slots), IdTable::kNoSlot);
  EXPECT_EQ(table.Find(ids[2], slots), 2u);
}

TEST(IdTable, AReservedTableTakesThatManyIdsWithoutGrowing) {
  IdTable table;
  table.PrefetchHome(1);  // a request into no entries at all
  EXPECT_EQ(table.Find(1, Slots{}), IdTable::kNoSlot);
  EXPECT_EQ(table.Erase(1, Slots{}), IdTable::kNoSlot);
  table.Reserve(1000);
  const std::size_t capacity = table.Capacity();
  EXPECT_GE(capacity / 4 * 3, 1000u);
  EXPECT_LT(capacity * 3 / 8, 1000u);
  // Filled to three quarters it keeps its size; one more id doubles it.
  std::uint32_t slot = 0;
  for (; slot < capacity / 4 * 3; ++slot) table.Insert(slot + 1, slot);
  EXPECT_EQ(table.Capacity(), capacity);
  table.Insert(slot + 1, slot);
  EXPECT_EQ(table.Capacity(), 2 * capacity);
  // Just after growing the table is at its emptiest, within what the
  // memory estimate allows an id.
  EXPECT_LE(table.Capacity() * 8, table.Size() * IdTable::kMaxBytesPerId);
  Slots slots;
  for (std::uint32_t s = 0; s <= slot; ++s) slots.ids.push_back(s + 1);
  for (std::uint32_t s = 0; s <= slot; ++s) ASSERT_EQ(table.Find(s + 1, slots), s);
}

// Random births and discards against a plain map: new ids ascend, as taxa
// are numbered, and some jump by multiples of 2^32 to share tags; slots are
// reused, as the pool reuses them.  Every id ever used is looked up,
// discarded ones included, while the table grows and shrinks in use.
TEST(IdTable, RandomUseMatchesAMapOfIds) {
  std::mt19937_64 rng(2026);
  IdTable table;
  Slots slots;
  std::map<std::uint64_t, IdTable::index_t> model;
  std::vector<IdTable::index_t> free_slots;
  std::vector<std::uint64_t> used;
  std::uint64_t next_id = 0;
  for (int step = 0; step < 40000; ++step) {
    const bool grow = (step / 8000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    table.PrefetchHome(next_id + 1);  // a request, its second line wrapping round in small tables
    if (grow || model.empty()) {
      next_id += rng() % 50 == 0 ? (rng() % 3 + 1) << 32 : 1;
      IdTable::index_t slot = static_cast<IdTable::index_t>(slots.ids.size());
      if (free_slots.empty()) {
        slots.ids.push_back(next_id);
      } else {
        slot = free_slots.back();
        free_slots.pop_back();
        slots.ids[slot] = next_id;
      }
      table.Insert(next_id, slot);
      model[next_id] = slot;
      used.push_back(next_id);
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_EQ(table.Erase(it->first, slots), it->second) << step;
      // The slot is reused at once by some later id: a lookup of the
      // discarded id must not take the slot's new id for its own.
      free_slots.push_back(it->second);
      model.erase(it);
    }
    ASSERT_EQ(table.Size(), model.size());
    ASSERT_LE(table.Size(), table.Capacity() / 4 * 3);
    if (step % 3001 != 0) continue;
    for (const std::uint64_t id : used) {
      const auto it = model.find(id);
      ASSERT_EQ(table.Find(id, slots), it == model.end() ? IdTable::kNoSlot : it->second)
          << step << " id " << id;
    }
  }
}

}  // namespace
}  // namespace kiv
