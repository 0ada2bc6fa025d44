#pragma once
// PutAt: sets one element of a vector, growing the vector to reach it.
//
// The common case is the next generation filling up from its end, one
// element a birth: it is a push_back.  Growing by a resize to one more
// instead fills the new element first (a call of memset, for most types)
// only for the assignment to overwrite it, and an assignment that reads
// the old value (a unique_ptr's does, to delete it) then waits for that
// fill, and for every store before it, to reach the cache.

#include <cstddef>
#include <utility>

namespace kiv {

// vector[index] = value; a shorter vector first grows to index + 1, the
// elements in between value-initialised, as resize makes them.
template <typename VECTOR, typename VALUE>
void PutAt(VECTOR& vector, std::size_t index, VALUE&& value) {
  if (index == vector.size()) {
    vector.push_back(std::forward<VALUE>(value));
    return;
  }
  if (index > vector.size()) vector.resize(index + 1);
  vector[index] = std::forward<VALUE>(value);
}

}  // namespace kiv
