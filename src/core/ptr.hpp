#pragma once
// Ptr<T>: a non-owning handle to an object that someone else owns.
//
// Owners hold their objects through std::unique_ptr, so no delete can be
// forgotten; everything else refers to those objects through a Ptr, which
// never deletes and carries no reference count.  Keeping the handle a
// distinct type (rather than a bare T*) makes every non-owning reference
// visible in the signatures.

#include <cstddef>
#include <functional>

namespace kiv {

template <typename T>
class Ptr {
 public:
  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}
  constexpr Ptr(T* raw) noexcept : raw_(raw) {}
  template <typename U>
  constexpr Ptr(Ptr<U> other) noexcept : raw_(other.Raw()) {}

  constexpr T* Raw() const noexcept { return raw_; }
  constexpr T* operator->() const noexcept { return raw_; }
  constexpr T& operator*() const noexcept { return *raw_; }
  constexpr explicit operator bool() const noexcept { return raw_ != nullptr; }
  friend constexpr bool operator==(Ptr a, Ptr b) noexcept { return a.raw_ == b.raw_; }

 private:
  T* raw_ = nullptr;
};

}  // namespace kiv
