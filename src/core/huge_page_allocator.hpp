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

#include "core/memory_size.hpp"

namespace kiv {

template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kMinBytes = 2 * kHugePage;

  HugePageAllocator() noexcept = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  // The address space that a block of `count` elements takes (saturating):
  // a large block is rounded up to whole huge pages, and the C library
  // reserves one huge page more to place it on a huge page's boundary.
  static std::uint64_t ReservedBytes(std::uint64_t count) {
    const std::uint64_t bytes = SaturatingMul(count, sizeof(T));
    if (bytes < kMinBytes) return HeapBlockBytes(bytes);
    return SaturatingAdd(SaturatingMul(Rounded(bytes) / kHugePage, kHugePage), kHugePage);
  }

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMinBytes) {
      if (void* block = std::malloc(bytes)) return static_cast<T*>(block);
      throw std::bad_alloc();
    }
    const std::size_t rounded = Rounded(bytes);
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    // Advice only: without huge pages the table works the same.
    madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // `bytes` rounded up to whole huge pages; at most the largest 64-bit value
  // rounded down to them.
  static std::uint64_t Rounded(std::uint64_t bytes) {
    return SaturatingAdd(bytes, kHugePage - 1) / kHugePage * kHugePage;
  }
};

}  // namespace kiv
