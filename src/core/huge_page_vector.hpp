#pragma once
// HugePageVector<T>: a vector for the large tables of a run, of elements
// that are moved as bytes.  Its blocks of kMinHugeBlockBytes and more lie on
// huge pages (core/huge_pages.hpp); smaller ones come from the C library.
//
// It is a vector of its own, not std::vector with an allocator, for how it
// grows: a std::vector takes a fresh block and copies every element into
// it, while this one has the kernel move the pages of its block to the
// larger one.  Most of these tables grow all through a run (the phylogeny's
// sets, the tracker's tracks and lists); at a million organisms their
// copies had backed 380 MiB of fresh pages beside the 480 MiB that the run
// holds, held the old and the new block at once, and a fresh page costs far
// more to back than to use where the host hands memory back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/huge_pages.hpp"
#include "core/memory_size.hpp"

namespace kiv {

template <typename T>
class HugePageVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a HugePageVector moves its elements as bytes");
  static_assert(alignof(T) <= alignof(std::max_align_t), "a small block comes from malloc");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  // The address space that a block for `count` elements takes (saturating):
  // a large block is rounded up to whole huge pages, and one huge page more
  // is mapped to place it on a huge page's boundary (what is left of that
  // page goes back at once; the count keeps it).
  static std::uint64_t ReservedBytes(std::uint64_t count) {
    const std::uint64_t bytes = SaturatingMul(count, sizeof(T));
    if (bytes < kMinHugeBlockBytes) return HeapBlockBytes(bytes);
    return SaturatingAdd(RoundedToHugePages(bytes), kHugePageBytes);
  }

  HugePageVector() noexcept = default;
  explicit HugePageVector(std::size_t count) { resize(count); }
  HugePageVector(std::size_t count, const T& value) { resize(count, value); }
  HugePageVector(const HugePageVector& other) { *this = other; }
  HugePageVector(HugePageVector&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        block_bytes_(std::exchange(other.block_bytes_, 0)) {}
  HugePageVector& operator=(const HugePageVector& other) {
    if (this == &other) return *this;
    clear();
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
    return *this;
  }
  HugePageVector& operator=(HugePageVector&& other) noexcept {
    HugePageVector taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~HugePageVector() { FreeBlock(data_, block_bytes_); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  static constexpr std::size_t max_size() noexcept {
    return std::numeric_limits<std::size_t>::max() / 2 / sizeof(T);
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  const T* begin() const noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t index) noexcept { return data_[index]; }
  const T& operator[](std::size_t index) const noexcept { return data_[index]; }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  // Room for `count` elements; a large block may hold more.
  void reserve(std::size_t count) {
    if (count > capacity_) Reallocate(count);
  }
  void shrink_to_fit() {
    if (capacity_ > size_) Reallocate(size_);
  }
  void resize(std::size_t count) {
    Extend(count);
    if (count > size_) std::uninitialized_value_construct(data_ + size_, data_ + count);
    size_ = count;
  }
  void resize(std::size_t count, const T& value) {
    const T copy = value;
    Extend(count);
    if (count > size_) std::uninitialized_fill(data_ + size_, data_ + count, copy);
    size_ = count;
  }
  // `value` may be an element: clearing keeps the block, and resize copies
  // it before the block can move.
  void assign(std::size_t count, const T& value) {
    clear();
    resize(count, value);
  }
  void clear() noexcept { size_ = 0; }

  // The element is made before the block grows, so that it may come from
  // this vector.
  template <typename... ARGS>
  T& emplace_back(ARGS&&... args) {
    const T made(std::forward<ARGS>(args)...);
    Extend(size_ + 1);
    T* placed = new (data_ + size_) T(made);
    ++size_;
    return *placed;
  }
  void push_back(const T& value) { emplace_back(value); }
  void pop_back() noexcept { --size_; }

  T* insert(const T* at, const T& value) {
    const auto index = static_cast<std::size_t>(at - data_);
    const T copy = value;
    Extend(size_ + 1);
    std::memmove(static_cast<void*>(data_ + index + 1), data_ + index, (size_ - index) * sizeof(T));
    new (data_ + index) T(copy);
    ++size_;
    return data_ + index;
  }
  T* erase(const T* first, const T* last) noexcept {
    const auto index = static_cast<std::size_t>(first - data_);
    const auto end = static_cast<std::size_t>(last - data_);
    if (end == index) return data_ + index;
    std::memmove(static_cast<void*>(data_ + index), data_ + end, (size_ - end) * sizeof(T));
    size_ -= end - index;
    return data_ + index;
  }

  void swap(HugePageVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(block_bytes_, other.block_bytes_);
  }
  friend void swap(HugePageVector& a, HugePageVector& b) noexcept { a.swap(b); }
  // Erases the elements for which `pred` holds, keeping the others in order,
  // as std::erase_if does; gives their number.
  template <typename PRED>
  friend std::size_t erase_if(HugePageVector& vector, PRED pred) {
    T* const kept_end = std::remove_if(vector.begin(), vector.end(), pred);
    const auto erased = static_cast<std::size_t>(vector.end() - kept_end);
    vector.erase(kept_end, vector.end());
    return erased;
  }

 private:
  // The bytes of the block that holds `count` elements.
  static std::size_t BlockBytesFor(std::size_t count) {
    if (count > max_size()) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    return bytes < kMinHugeBlockBytes ? bytes : RoundedToHugePages(bytes);
  }
  static void FreeBlock(void* block, std::size_t bytes) noexcept {
    if (bytes >= kMinHugeBlockBytes)
      FreeHugePages(block, bytes);
    else
      std::free(block);
  }

  // Room for `count` elements, at least doubling, as std::vector grows.
  void Extend(std::size_t count) {
    if (count > capacity_) Reallocate(std::max(count, std::min(2 * capacity_, max_size())));
  }

  // Moves the elements to a block for `count` elements, count >= size_.
  void Reallocate(std::size_t count) {
    const std::size_t new_bytes = BlockBytesFor(count);
    const std::size_t kept = size_ * sizeof(T);
    void* block = nullptr;
    if (new_bytes >= kMinHugeBlockBytes && block_bytes_ >= kMinHugeBlockBytes) {
      block = ResizeHugePages(data_, block_bytes_, new_bytes);
    } else if (new_bytes > 0) {
      block = new_bytes >= kMinHugeBlockBytes ? AllocateHugePages(new_bytes) : std::malloc(new_bytes);
      if (block == nullptr) throw std::bad_alloc();
      if (kept > 0) std::memcpy(block, data_, kept);
      FreeBlock(data_, block_bytes_);
    } else {
      FreeBlock(data_, block_bytes_);
    }
    data_ = static_cast<T*>(block);
    block_bytes_ = new_bytes;
    capacity_ = new_bytes / sizeof(T);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t block_bytes_ = 0;  // kMinHugeBlockBytes or more: on huge pages
};

}  // namespace kiv
