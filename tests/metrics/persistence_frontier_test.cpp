#include "metrics/persistence_frontier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "phylogeny/systematics.hpp"

namespace {

using Manager = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
using TaxonPtr = kiv::Ptr<Manager::taxon_t>;

// The persistent taxa by their definition: for each living taxon, the first
// taxon up its line alive at `oldest`.
std::vector<std::uint64_t> Walk(Manager& manager, double oldest) {
  std::set<std::uint64_t> found;
  for (TaxonPtr living : manager.GetActive()) {
    for (TaxonPtr taxon = living; taxon; taxon = taxon->GetParent()) {
      if (taxon->GetOriginationTime() <= oldest && taxon->GetDestructionTime() > oldest) {
        found.insert(taxon->GetID());
        break;
      }
    }
  }
  return {found.begin(), found.end()};
}

// Organisms that die and are born one at a time in random order, so that
// prunes of every order come between the births, the list of young taxa is
// squeezed between them (it holds thousands), and the frontier is asked at
// updates of its own, sometimes after long gaps and sometimes twice for the
// same oldest update.
TEST(PersistenceFrontier, FindsTheTaxaOfTheWalkThroughRandomPrunesAndSqueezes) {
  struct Case {
    int population;
    double mutation;
    int window;
    double ask;  // the chance that the frontier is asked at an update
  };
  // The last asks so seldom that prunes pile up far beyond a squeeze's.
  for (const Case c :
       {Case{200, 0.05, 3, 0.7}, Case{600, 0.02, 10, 0.7}, Case{60, 0.2, 1, 0.7}, Case{600, 0.1, 10, 0.05}}) {
    SCOPED_TRACE(testing::Message() << "population " << c.population << ", window " << c.window);
    Manager manager{[](const kiv::BitVector& genome) { return genome; }};
    kiv::Random random(static_cast<std::uint64_t>(c.population));
    std::vector<TaxonPtr> population;
    for (int i = 0; i < c.population; ++i) {
      kiv::BitVector genome(12);
      for (std::size_t bit = 0; bit < genome.Length(); ++bit) genome.WriteBit(bit, random.DrawChance(0.5));
      population.push_back(manager.AddOrg(genome, -1, nullptr, 0, false));
    }
    kiv::PersistenceFrontier<Manager> frontier(manager);
    std::vector<TaxonPtr> persistent;
    int asked = 0;
    for (std::uint64_t update = 1; update <= 150; ++update) {
      for (int i = 0; i < c.population; ++i) {
        const auto dies = random.DrawBelow(static_cast<std::uint32_t>(population.size()));
        const TaxonPtr parent = population[random.DrawBelow(static_cast<std::uint32_t>(population.size()))];
        kiv::BitVector genome = parent->GetInfo();
        for (std::size_t bit = 0; bit < genome.Length(); ++bit) {
          if (random.DrawChance(c.mutation)) genome.FlipBit(bit);
        }
        const TaxonPtr born =
            manager.AddOrg(genome, -1, random.DrawChance(0.002) ? nullptr : parent, update, false);
        manager.RemoveOrg(population[dies], update);
        population[dies] = born;
      }
      if (update <= static_cast<std::uint64_t>(c.window) || !random.DrawChance(c.ask)) continue;
      const double oldest = static_cast<double>(update - static_cast<std::uint64_t>(c.window));
      for (int again = random.DrawChance(0.2) ? 2 : 1; again > 0; --again) {
        ASSERT_TRUE(frontier.Find(oldest, persistent));
        std::vector<std::uint64_t> ids;
        for (TaxonPtr taxon : persistent) ids.push_back(taxon->GetID());
        ASSERT_EQ(ids, Walk(manager, oldest)) << "update " << update;
        ++asked;
      }
    }
    // The histories are not trivial: many taxa born, and many persistent.
    EXPECT_GT(manager.GetNextID(), 3000u);
    EXPECT_GT(asked, c.ask > 0.5 ? 50 : 3);
    EXPECT_GT(persistent.size(), 5u);
  }
}

}  // namespace
