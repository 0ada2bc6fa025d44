#pragma once
// HugePageAllocator<T>: an allocator for large tables that are read at
// random, such as a landscape's, whose blocks the kernel is asked to back
// with huge pages (Linux's transparent huge pages, where they are enabled
// for such requests).  With 4 KiB pages, reading entries scattered over tens
// of MiB misses the translation cache at nearly every read; with 2 MiB pages
// it holds the whole table.  Blocks below kMinBytes are allocated as usual.
// Only where the memory lives changes, never what it holds.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/memory_size.hpp"

namespace kiv {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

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

template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kMinBytes = 2 * kHugePageBytes;

  HugePageAllocator() noexcept = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  // The address space that a block of `count` elements takes (saturating):
  // a large block is rounded up to whole huge pages, and one huge page more
  // is mapped to place it on a huge page's boundary (what is left of that
  // page goes back at once; the count keeps it).
  static std::uint64_t ReservedBytes(std::uint64_t count) {
    const std::uint64_t bytes = SaturatingMul(count, sizeof(T));
    if (bytes < kMinBytes) return HeapBlockBytes(bytes);
    return SaturatingAdd(RoundedToHugePages(bytes), kHugePageBytes);
  }

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMinBytes) {
      if (void* block = std::malloc(bytes)) return static_cast<T*>(block);
      throw std::bad_alloc();
    }
    return static_cast<T*>(AllocateHugePages(RoundedToHugePages(bytes)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMinBytes)
      std::free(block);
    else
      FreeHugePages(block, RoundedToHugePages(bytes));
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector whose large blocks lie on huge pages.
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace kiv
