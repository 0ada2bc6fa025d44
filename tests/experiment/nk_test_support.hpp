#pragma once
// Straight transcriptions of the slow algorithms that the experiment's fast
// paths must reproduce exactly, and small generators of test genomes.

#include <cstdint>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "experiment/nk_landscape.hpp"

namespace nk_test {

// Fitness by copy-and-shift: the genome written twice, one shifted copy per
// site, the window read from its low 32 bits.
inline double LiteralFitness(const NKLandscape& landscape, const kiv::BitVector& genome) {
  const std::size_t n = landscape.GetN();
  kiv::BitVector doubled(genome);
  doubled.SetLength(2 * n);
  doubled |= doubled << static_cast<std::int64_t>(n);
  const std::size_t width = landscape.GetK() + 1;
  const std::uint64_t mask = width < 64 ? (std::uint64_t{1} << width) - 1 : ~std::uint64_t{0};
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const kiv::BitVector shifted = doubled >> static_cast<std::int64_t>(i);
    const std::uint32_t window = shifted.LowWord32() & static_cast<std::uint32_t>(mask);
    sum = sum + landscape.GetFitness(i, window);
  }
  return sum;
}

inline kiv::BitVector RandomGenome(std::size_t n, kiv::Random& random) {
  kiv::BitVector genome(n);
  for (std::size_t i = 0; i < n; ++i) genome.WriteBit(i, random.DrawChance(0.5));
  return genome;
}

}  // namespace nk_test
