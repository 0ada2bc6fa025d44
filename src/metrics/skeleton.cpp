/*
 * Measures a genome one site at a time against its unmutated fitness, then counts the sites that
 * mattered.
 */
#include "metrics/skeleton.hpp"

#include <algorithm>

namespace kiv {

double SkeletonComplexity(const Skeleton& skeleton) {
  return static_cast<double>(
      std::count_if(skeleton.begin(), skeleton.end(), [](std::int8_t site) { return site != kNullSite; }));
}

}  // namespace kiv

kiv::Skeleton Skeletonize(const kiv::BitVector& genome,
                          const std::function<double(kiv::BitVector&)>& fitness) {
  kiv::BitVector working(genome);
  const double base = fitness(working);
  kiv::Skeleton skeleton;
  skeleton.reserve(genome.Length());
  for (std::size_t i = 0; i < genome.Length(); ++i) {
    const bool bit = genome.ReadBit(i);
    working.FlipBit(i);
    const double mutant = fitness(working);
    // With base 2.0, a mutant at 1.5 stores the bit, while a tie at 2.0 stores -1.
    skeleton.push_back(mutant < base ? static_cast<std::int8_t>(bit) : kiv::kNullSite);
    // Undoes the flip, so that the next mutant differs from the genome at one site only.
    working.WriteBit(i, bit);
  }
  return skeleton;
}
