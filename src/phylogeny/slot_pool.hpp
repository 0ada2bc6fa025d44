#pragma once
// SlotPool<T>: owns objects of one type in fixed-size slots of large chunks,
// so that making and ending one costs no call to the allocator.
//
// - An object never moves: a chunk, once allocated, stays until the pool
//   ends, so a Ptr<T> to an object stays valid until the object is ended.
// - Each object is known by its slot number, which stays the same for its
//   whole life; numbers of ended objects are given out again.
// - A new object takes the free slot with the lowest number.  Objects made
//   one after another then lie in ascending address, filling the holes left
//   by the objects that ended before them from the bottom up, so a pass over
//   them in the order they were made (a generation's taxa, read in id order)
//   moves forward through memory instead of jumping about.
// - Which slots are free is one bit a slot, so that finding the lowest free
//   slot skips 64 full slots a word; the search starts at the lowest word
//   that may hold a free slot.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/failure.hpp"  // KIV_ASSERT
#include "core/huge_pages.hpp"
#include "core/prefetch.hpp"

namespace kiv {

template <typename T>
class SlotPool {
 public:
  using index_t = std::uint32_t;
  // Slots a chunk: a chunk of taxa of a 200-site genome is 256 KiB.
  static constexpr std::size_t kChunkSlots = std::size_t{1} << 11;
  // No slot has this number, so that tables of slot numbers can mark an
  // empty entry with it.
  static constexpr index_t kNoSlot = std::numeric_limits<index_t>::max();
  // The most slots a pool can have.
  static constexpr std::size_t kMaxSlots = kNoSlot / kChunkSlots * kChunkSlots;

  SlotPool() = default;
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;
  ~SlotPool() { Clear(); }

  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return chunks_.size() * kChunkSlots; }

  // Makes an object in the lowest free slot; gives its slot and the object.
  template <typename... ARGS>
  std::pair<index_t, T*> Emplace(ARGS&&... args) {
    std::size_t word = lowest_free_word_;
    while (word < free_.size() && free_[word] == 0) ++word;
    if (word == free_.size()) AddChunk();
    const std::size_t slot = LowestFreeSlotIn(word);
    T* object = new (SlotAt(slot)) T(std::forward<ARGS>(args)...);
    free_[word] &= free_[word] - 1;
    lowest_free_word_ = word;
    ++size_;
    return {static_cast<index_t>(slot), object};
  }

  // Asks the cache for the slot that the next Emplace takes when it lies in
  // the lowest word that may hold a free slot, as it mostly does; changes
  // nothing.
  [[gnu::always_inline]] void PrefetchNext() const {
    if (lowest_free_word_ >= free_.size() || free_[lowest_free_word_] == 0) return;
    PrefetchObject(static_cast<const Slot*>(SlotAt(LowestFreeSlotIn(lowest_free_word_))));
  }

  // Ends the object in `slot`, which must hold one.
  void Destroy(index_t slot) {
    KIV_ASSERT(Holds(slot));
    At(slot)->~T();
    free_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    if (slot / 64 < lowest_free_word_) lowest_free_word_ = slot / 64;
    --size_;
  }

  // The object in `slot`, which must hold one.
  T* At(index_t slot) const noexcept { return std::launder(reinterpret_cast<T*>(SlotAt(slot))); }
  bool Holds(std::size_t slot) const noexcept {
    return slot < Capacity() && (free_[slot / 64] >> (slot % 64) & 1) == 0;
  }

  // Calls `visit(slot, object)` for every object, in ascending slot.
  template <typename VISIT>
  void ForEach(VISIT visit) const {
    for (std::size_t word = 0; word < free_.size(); ++word) {
      for (std::uint64_t held = ~free_[word]; held != 0; held &= held - 1) {
        const auto slot = static_cast<index_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(held)));
        visit(slot, At(slot));
      }
    }
  }

  // Ends every object; the chunks are released too.
  void Clear() noexcept {
    ForEach([](index_t, T* object) { object->~T(); });
    chunks_.clear();
    blocks_.clear();
    chunks_left_in_block_ = 0;
    free_.clear();
    lowest_free_word_ = 0;
    size_ = 0;
  }

 private:
  static_assert(kChunkSlots % 64 == 0, "a chunk's slots fill whole words of the free bits");
  // A slot of whole cache lines starts on one, so that its object spans no
  // more lines than it must: a taxon of 128 bytes two, not three.
  static constexpr std::size_t kSlotAlign =
      sizeof(T) % kCacheLineBytes == 0 && alignof(T) <= kCacheLineBytes ? kCacheLineBytes : alignof(T);
  struct alignas(kSlotAlign) Slot {
    std::byte bytes[sizeof(T)];
  };

  // The lowest free slot of word `word`, which must have one.
  std::size_t LowestFreeSlotIn(std::size_t word) const noexcept {
    return word * 64 + static_cast<std::size_t>(std::countr_zero(free_[word]));
  }
  void* SlotAt(std::size_t slot) const noexcept { return &chunks_[slot / kChunkSlots][slot % kChunkSlots]; }
  static constexpr std::size_t kChunkBytes = kChunkSlots * sizeof(Slot);
  static constexpr std::size_t kPlainBlockAlign = std::max(alignof(Slot), alignof(std::max_align_t));
  static_assert(kChunkBytes % kPlainBlockAlign == 0, "a plain block is a whole number of its alignment");
  // A large pool's chunks lie on huge pages, a few chunks a block, so that
  // reading taxa scattered over hundreds of MiB does not also miss the
  // address translation at nearly every read; a small pool keeps its few
  // chunks in plain blocks.
  static constexpr std::size_t kBlockBytes = RoundedToHugePages(kChunkBytes);
  static constexpr std::size_t kChunksABlock = kBlockBytes / kChunkBytes;

  void AddChunk() {
    // Slot numbers are 32 bits: 2^32 taxa would take hundreds of GiB anyway.
    if (Capacity() + kChunkSlots > kMaxSlots) throw std::bad_alloc();
    // The free bits never cover slots that no chunk holds, even when memory
    // runs out half-way.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 1);
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 1);
    // Left uninitialised: the kernel backs a chunk's pages only as slots are used.
    if (Capacity() * sizeof(Slot) < kMinHugeBlockBytes) {
      void* block = std::aligned_alloc(kPlainBlockAlign, kChunkBytes);
      if (block == nullptr) throw std::bad_alloc();
      blocks_.emplace_back(static_cast<std::byte*>(block), FreeBlock{0});
      chunks_.push_back(static_cast<Slot*>(block));
    } else {
      if (chunks_left_in_block_ == 0) {
        blocks_.emplace_back(static_cast<std::byte*>(AllocateHugePages(kBlockBytes)), FreeBlock{kBlockBytes});
        chunks_left_in_block_ = kChunksABlock;
      }
      const std::size_t used = kChunksABlock - chunks_left_in_block_--;
      chunks_.push_back(reinterpret_cast<Slot*>(blocks_.back().get() + used * kChunkBytes));
    }
    free_.resize(free_.size() + kChunkSlots / 64, ~std::uint64_t{0});
  }

  // A chunk of a small pool from the C library (huge_bytes 0), or a block
  // of huge pages.
  struct FreeBlock {
    std::size_t huge_bytes;
    void operator()(std::byte* block) const noexcept {
      if (huge_bytes == 0)
        std::free(block);
      else
        FreeHugePages(block, huge_bytes);
    }
  };
  std::vector<std::unique_ptr<std::byte[], FreeBlock>> blocks_;  // what the chunks lie in
  std::size_t chunks_left_in_block_ = 0;
  std::vector<Slot*> chunks_;
  std::vector<std::uint64_t> free_;   // bit i % 64 of word i / 64: slot i is free
  std::size_t lowest_free_word_ = 0;  // no free slot below this word
  std::size_t size_ = 0;
};

}  // namespace kiv
