#pragma once
// Genome skeletons: for every site, the genome's bit where flipping it
// strictly lowers fitness, -1 ("null") elsewhere.
//
// Entries are stored as signed bytes, which keeps the order of skeletons
// (lexicographic by the signed entries, -1 before 0 before 1) while taking a
// quarter of the room of 32-bit entries.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/bit_vector.hpp"

namespace kiv {

using Skeleton = std::vector<std::int8_t>;

inline constexpr std::int8_t kNullSite = -1;

// The number of informative (non-null) sites.
double SkeletonComplexity(const Skeleton& skeleton);

}  // namespace kiv

// The skeleton of `genome` under `fitness`: one evaluation of the genome and
// one of each single-bit mutant, made on one reused working copy.
kiv::Skeleton Skeletonize(const kiv::BitVector& genome,
                          const std::function<double(kiv::BitVector&)>& fitness);
