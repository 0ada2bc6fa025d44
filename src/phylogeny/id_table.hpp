#pragma once
// IdTable: finds the slot of a SlotPool that holds the object with a given
// 64-bit id, in one flat array (open addressing with linear probing).
//
// - An entry is 8 bytes: the slot and the low 32 bits of the id as a tag.
//   The home of an id is a multiplicative hash of its tag, so that moving
//   entries when the table grows or when an entry is erased needs only the
//   entries themselves.  A probe whose tag matches confirms the whole id
//   through `id_of(slot)`, which reads the object; ids whose low 32 bits
//   agree (more than 2^32 ids apart) share a home and are told apart there.
// - Erasure shifts the entries behind the erased one back towards their
//   homes, so no probe ever meets a stale entry and erasures do not pile up
//   (no tombstones, no rebuilds).
// - The table doubles once it is three-quarters full, so a probe ends at an
//   empty entry within a few steps.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "core/huge_page_vector.hpp"

namespace kiv {

class IdTable {
 public:
  using index_t = std::uint32_t;
  // Marks an empty entry; no pool gives out this slot.
  static constexpr index_t kNoSlot = std::numeric_limits<index_t>::max();

 private:
  struct Entry {
    index_t slot = kNoSlot;
    std::uint32_t tag = 0;
  };

 public:
  // At most what the table holds for each id in it, in bytes: it doubles at
  // three-quarters full, so it is at least three-eighths full after growing.
  static constexpr std::uint64_t kMaxBytesPerId = (8 * sizeof(Entry) + 2) / 3;

  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return entries_.size(); }

  // Makes room for `count` ids without growing again.
  void Reserve(std::size_t count) {
    std::size_t capacity = kMinCapacity;
    while (count > capacity / 4 * 3) capacity *= 2;
    if (capacity > entries_.size()) Rehash(capacity);
  }

  // The slot of `id`, or kNoSlot.
  template <typename ID_OF>
  index_t Find(std::uint64_t id, ID_OF id_of) const {
    if (entries_.empty()) return kNoSlot;
    const std::size_t at = Locate(id, id_of);
    return entries_[at].slot;
  }

  // Asks the cache for the entries where a probe for `id` starts: the
  // home's cache line and the next one, since near three-quarters full an
  // insertion's probe (and an erasure's shift, which ends at the same
  // empty entry) passes about eight entries, a line's worth.  Changes
  // nothing.
  [[gnu::always_inline]] void PrefetchHome(std::uint64_t id) const {
    if (entries_.empty()) return;
    const std::size_t home = Home(static_cast<std::uint32_t>(id));
    __builtin_prefetch(&entries_[home]);
    __builtin_prefetch(&entries_[(home + kEntriesPerLine) & (entries_.size() - 1)]);
  }

  // Adds `id` at `slot`; the table must not hold `id` already.
  void Insert(std::uint64_t id, index_t slot) {
    if (size_ + 1 > entries_.size() / 4 * 3) Rehash(entries_.empty() ? kMinCapacity : entries_.size() * 2);
    Place({slot, static_cast<std::uint32_t>(id)});
    ++size_;
  }

  // Takes `id` out; gives the slot it had, or kNoSlot if the table does not
  // hold it.
  template <typename ID_OF>
  index_t Erase(std::uint64_t id, ID_OF id_of) {
    if (entries_.empty()) return kNoSlot;
    std::size_t hole = Locate(id, id_of);
    const index_t slot = entries_[hole].slot;
    if (slot == kNoSlot) return kNoSlot;
    // Each entry behind the hole, up to the next empty one, moves into the
    // hole unless its home lies after the hole (cyclically), where a probe
    // from its home would no longer find it.
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t at = (hole + 1) & mask; entries_[at].slot != kNoSlot; at = (at + 1) & mask) {
      const std::size_t home = Home(entries_[at].tag);
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        entries_[hole] = entries_[at];
        hole = at;
      }
    }
    entries_[hole] = Entry{};
    --size_;
    return slot;
  }

  void Clear() noexcept {
    entries_.clear();
    entries_.shrink_to_fit();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kMinCapacity = 16;
  static constexpr std::size_t kEntriesPerLine = 64 / sizeof(Entry);

  std::size_t Home(std::uint32_t tag) const noexcept {
    return static_cast<std::uint32_t>(tag * 0x9e3779b1u) >> shift_;
  }
  // The entry of `id`, or the empty entry where a probe for it ends.
  template <typename ID_OF>
  std::size_t Locate(std::uint64_t id, ID_OF& id_of) const {
    const auto tag = static_cast<std::uint32_t>(id);
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t at = Home(tag);; at = (at + 1) & mask) {
      const Entry& entry = entries_[at];
      if (entry.slot == kNoSlot || (entry.tag == tag && id_of(entry.slot) == id)) return at;
    }
  }
  void Place(Entry entry) {
    const std::size_t mask = entries_.size() - 1;
    std::size_t at = Home(entry.tag);
    while (entries_[at].slot != kNoSlot) at = (at + 1) & mask;
    entries_[at] = entry;
  }
  void Rehash(std::size_t capacity) {
    // The homes are the top bits of a 32-bit hash.
    if (capacity > (std::size_t{1} << 32)) throw std::bad_alloc();
    HugePageVector<Entry> old(capacity);
    old.swap(entries_);
    shift_ = 32 - std::countr_zero(capacity);
    for (const Entry& entry : old) {
      if (entry.slot != kNoSlot) Place(entry);
    }
  }

  HugePageVector<Entry> entries_;  // a power of two of them, or none
  int shift_ = 32;
  std::size_t size_ = 0;
};

}  // namespace kiv
