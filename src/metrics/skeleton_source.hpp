#pragma once
// Where the open-ended-evolution tracker gets its skeletons from.

#include <cstdint>
#include <functional>

#include "core/bit_vector.hpp"
#include "metrics/skeleton.hpp"

namespace kiv {

// A skeleton and whether every one of its verdicts depended on the site's
// neighbourhood alone, so that a descendant's skeleton may be derived from it.
struct SkeletonRecord {
  Skeleton sites;
  bool derivable = false;
};

struct SkeletonSource {
  // The skeleton of a genome on the environment in use.
  std::function<SkeletonRecord(const BitVector&)> compute;
  // Optional: the skeleton of a genome given a relative's genome and its
  // record, computed on the same environment; must equal `compute`'s.
  std::function<SkeletonRecord(const BitVector&, const BitVector&, const SkeletonRecord&)> derive;
  // Optional: a number that changes whenever the environment in use changes.
  // Without it every snapshot computes every skeleton afresh.
  std::function<std::uint64_t()> environment;
};

}  // namespace kiv
