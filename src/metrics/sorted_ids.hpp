#pragma once
// SortDistinctIds: the taxon ids pruned between two snapshots, in ascending
// order and each once, for a pass in step with a list by id.
//
// Most of them are the ids of the newest taxa, born and pruned within a few
// updates, and lie close together; a few are old ancestors pruned as their
// lines end.  So the ids within 16 x (their number) of the largest are set
// as bits of a scratch bitmap and read back in order, one pass over the ids
// and one over a word for every four ids, and only the others are sorted.  The old ones are all below the
// bitmap's first id, so the sorted old ones followed by the bitmap's are the whole list in order.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {

// The plain way, which the tests compare with.
inline void SortDistinctIdsPlain(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Sorts `ids` and drops repeats; `bits` is scratch, kept by the caller so
// that its room is reused.
inline void SortDistinctIds(std::vector<std::uint64_t>& ids, std::vector<std::uint64_t>& bits) {
  if (ids.size() < 64) return SortDistinctIdsPlain(ids);
  const std::uint64_t words = ids.size() / 4;
  const std::uint64_t high = *std::max_element(ids.begin(), ids.end());
  // The bitmap's ids are [low, high], 64 x words of them (fewer near 0).
  const std::uint64_t low = high / 64 >= words ? high - (64 * words - 1) : 0;
  bits.assign(static_cast<std::size_t>(words), 0);
  std::size_t old = 0;
  for (const std::uint64_t id : ids) {
    if (id < low) {
      ids[old++] = id;  // old <= the place being read: nothing unread is overwritten
    } else {
      bits[static_cast<std::size_t>((id - low) / 64)] |= std::uint64_t{1} << ((id - low) % 64);
    }
  }
  ids.resize(old);
  SortDistinctIdsPlain(ids);
  // No more ids than there were: the list's room suffices.
  for (std::size_t word = 0; word < bits.size(); ++word) {
    for (std::uint64_t set = bits[word]; set != 0; set &= set - 1) {
      ids.push_back(low + 64 * word + static_cast<unsigned>(std::countr_zero(set)));
    }
  }
}

}  // namespace kiv
