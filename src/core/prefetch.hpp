#pragma once
// Asking the cache ahead for memory that is about to be read or written:
// a request, never a load, so it changes nothing and cannot fault, even for
// an object that is gone by the time the request is served.
//
// A function that does nothing but ask is, to the compiler, one without
// effects, and a call of it that is not inlined is dropped, requests and
// all: such functions, and the lambdas that wrap them, are always inlined.

#include <cstddef>

namespace kiv {

inline constexpr std::size_t kCacheLineBytes = 64;

// Every cache line of `*object` (none for a null pointer), wherever it
// starts within its first line.
template <typename T>
[[gnu::always_inline]] inline void PrefetchObject(const T* object) {
  if (!object) return;
  const char* bytes = reinterpret_cast<const char*>(object);
  for (std::size_t at = 0; at < sizeof(T); at += kCacheLineBytes) __builtin_prefetch(bytes + at);
  __builtin_prefetch(bytes + sizeof(T) - 1);
}

}  // namespace kiv
