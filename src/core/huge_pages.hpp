#pragma once
// Blocks of memory on huge pages, for the large tables that are read at
// random, such as a landscape's or the phylogeny's, whose blocks the kernel
// is asked to back with huge pages (Linux's transparent huge pages, where
// they are enabled for such requests).  With 4 KiB pages, reading entries
// scattered over tens of MiB misses the translation cache at nearly every
// read; with 2 MiB pages it holds the whole table.  Only where the memory
// lives changes, never what it holds.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory_size.hpp"

namespace kiv {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Blocks below this are allocated as usual: a huge page for a small table
// would mostly hold nothing.
inline constexpr std::size_t kMinHugeBlockBytes = 2 * kHugePageBytes;

// `bytes` rounded up to whole huge pages; at most the largest 64-bit value
// rounded down to them.
constexpr std::uint64_t RoundedToHugePages(std::uint64_t bytes) {
  return SaturatingAdd(bytes, kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A block of `bytes` (a whole number of huge pages) in a mapping of its
// own, on a huge page's boundary, which the kernel is asked to back with huge
// pages (advice only: without them the block works the same); zero-filled.
// A mapping of its own, because a block the C library handed back would be
// reused for small objects, and each huge page of it that they touch would
// then be backed whole.  FreeHugePages releases it.
inline void* AllocateHugePages(std::size_t bytes) {
  const std::size_t mapped = bytes + kHugePageBytes;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t block = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (block > start) munmap(mapping, block - start);
  if (start + mapped > block + bytes)
    munmap(reinterpret_cast<void*>(block + bytes), start + mapped - block - bytes);
  madvise(reinterpret_cast<void*>(block), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}
inline void FreeHugePages(void* block, std::size_t bytes) noexcept { munmap(block, bytes); }

// A block of AllocateHugePages of `bytes` made `new_bytes` long (both whole
// numbers of huge pages), keeping what it holds up to the shorter of the
// two; a longer block reads as zeros beyond.  The pages themselves move to
// the longer block, on a huge page's boundary like the first: what was
// written is neither copied nor backed again, and the two blocks are never
// held at once.  On failure the block is as it was.
inline void* ResizeHugePages(void* block, std::size_t bytes, std::size_t new_bytes) {
  if (new_bytes <= bytes) {
    if (new_bytes < bytes) FreeHugePages(static_cast<std::byte*>(block) + new_bytes, bytes - new_bytes);
    return block;
  }
  // The place the pages go to, taken first so that it is on a boundary.
  void* moved = AllocateHugePages(new_bytes);
  if (mremap(block, bytes, new_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
    FreeHugePages(moved, new_bytes);
    throw std::bad_alloc();
  }
  madvise(moved, new_bytes, MADV_HUGEPAGE);
  return moved;
}

}  // namespace kiv
