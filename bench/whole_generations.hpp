#pragma once
// The population of the tracker's benchmarks: generations that replace each
// other whole, each offspring of a random parent, most of them a genotype of
// their own (as at the default mutation rate, where about 63 % of births
// carry a mutation).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "phylogeny/systematics.hpp"

namespace bench {

using Manager = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
using TaxonPtr = kiv::Ptr<Manager::taxon_t>;

// `size` organisms of random genomes of `sites` sites, each a root taxon.
inline std::vector<TaxonPtr> RandomRoots(Manager& manager, kiv::Random& random, std::uint32_t size,
                                         std::size_t sites) {
  std::vector<TaxonPtr> population;
  for (std::uint32_t i = 0; i < size; ++i) {
    kiv::BitVector genome(sites);
    for (std::size_t bit = 0; bit < sites; ++bit) genome.WriteBit(bit, random.DrawChance(0.5));
    population.push_back(manager.AddOrg(genome, -1, nullptr, 0, false));
  }
  return population;
}

// Replaces `population` by its offspring born at `update`; `next` is scratch.
inline void ReplaceGeneration(Manager& manager, kiv::Random& random, std::uint64_t update,
                              std::vector<TaxonPtr>& population, std::vector<TaxonPtr>& next) {
  const auto size = static_cast<std::uint32_t>(population.size());
  next.clear();
  for (std::uint32_t i = 0; i < size; ++i) {
    const TaxonPtr parent = population[random.DrawBelow(size)];
    kiv::BitVector genome = parent->GetInfo();
    if (random.DrawChance(0.63))
      genome.FlipBit(random.DrawBelow(static_cast<std::uint32_t>(genome.Length())));
    next.push_back(manager.AddOrg(genome, -1, parent, update, false));
  }
  for (const TaxonPtr taxon : population) manager.RemoveOrg(taxon, update);
  population.swap(next);
}

}  // namespace bench
