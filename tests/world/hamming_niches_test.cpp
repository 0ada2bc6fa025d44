#include "world/hamming_niches.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "world/fitness_sharing.hpp"
#include "world/world.hpp"

namespace kiv {
namespace {

using Population = std::vector<std::unique_ptr<BitVector>>;

// The population as a world's members lend it.
std::vector<Member<BitVector>> Members(const Population& population) {
  std::vector<Member<BitVector>> members;
  for (const auto& org : population) members.push_back({org.get()});
  return members;
}

// The niche as defined: every occupied slot in ascending order, one term each.
double PlainNiche(const BitVector& x, const Population& population, double threshold, double alpha) {
  double niche = 0.0;
  for (const auto& y : population) {
    if (!y) continue;
    const double term = 1 - std::pow(static_cast<double>(calc_hamming_distance(x, *y, 0)) / threshold, alpha);
    niche += (0 > term) ? 0 : term;
  }
  return niche;
}

// Equal as doubles, NaNs of any payload included.
bool Same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// One step of a random history: members copied from others (so genotypes
// repeat), mutated in a few bits (so distances creep across the threshold),
// replaced by fresh genomes, emptied or refilled.
void Evolve(Population& population, std::size_t length, Random& random) {
  for (auto& slot : population) {
    const std::uint32_t what = random.DrawBelow(10);
    if (what < 4) {
      const auto& source = population[random.DrawBelow(population.size())];
      if (source) slot = std::make_unique<BitVector>(*source);
    } else if (what < 7 && slot && length > 0) {
      for (std::uint32_t flips = random.DrawBelow(4); flips > 0; --flips)
        slot->FlipBit(random.DrawBelow(length));
    } else if (what == 7) {
      slot.reset();
    } else if (what == 8 || !slot) {
      slot = std::make_unique<BitVector>(length);
      for (std::size_t i = 0; i < length; ++i) slot->WriteBit(i, random.DrawChance(0.5));
    }
  }
}

struct NicheCase {
  std::size_t length;
  double threshold;
  double alpha;
  std::size_t slots;
};

// Bulk niches against the definition, bit for bit, over long random
// histories; each round asks for the niches in a random order, so that the
// single computations and the bulk one both serve some.  The thresholds
// put the zero run of the terms anywhere from the start (alpha 0) past the
// end (a threshold above the length), with NaN and infinite terms too.
TEST(HammingNiches, EqualTheNichesOfTheDefinitionOverRandomHistories) {
  const NicheCase cases[] = {
      {200, 50, 1, 120}, {200, 12.5, 0.5, 90}, {100, 130, 3, 80}, {64, 8, 2, 70},    {65, 20, 1.7, 60},
      {300, 140, 1, 50}, {1000, 480, 1, 40},   {7, 3, 1, 30},     {0, 50, 1, 10},    {40, 10, 0, 30},
      {40, 0, 1, 30},    {40, 5, -1.5, 30},    {40, -4, 2, 30},   {40, -4, 1.5, 30}, {33, 1, 1, 200},
  };
  std::size_t close_members = 0;
  std::size_t far_members = 0;
  std::size_t fallbacks = 0;
  // Each case twice: with the pairs kept, and with a cap so low that most
  // bulk computations fall back to computing every niche alone.
  for (const std::size_t max_pairs : {HammingNiches::kMaxPairs, std::size_t{8}})
    for (const NicheCase& c : cases) {
      Random random(static_cast<int>(c.length + c.slots));
      Population population(c.slots);
      Evolve(population, c.length, random);
      HammingNiches niches(c.threshold, c.alpha, max_pairs);
      for (int round = 0; round < 25; ++round) {
        Evolve(population, c.length, random);
        ASSERT_TRUE(niches.Load(Members(population)));
        for (std::size_t k = 0; k < c.slots; ++k) {
          const std::size_t slot = (k * 37 + static_cast<std::size_t>(round)) % c.slots;
          if (!population[slot]) continue;
          const double expected = PlainNiche(*population[slot], population, c.threshold, c.alpha);
          ASSERT_TRUE(Same(niches.Niche(slot), expected))
              << c.length << " " << c.threshold << " " << c.alpha << " round " << round << " slot " << slot
              << ": " << niches.Niche(slot) << " vs " << expected;
          if (expected > 1.0) ++close_members;
          if (expected == 1.0) ++far_members;
        }
        fallbacks += niches.FellBackToAlone();
      }
    }
  EXPECT_GT(fallbacks, 100u);
  // Not trivial: many niches hold other members, many hold none.
  EXPECT_GT(close_members, 3000u);
  EXPECT_GT(far_members, 300u);
}

TEST(HammingNiches, RefusesGenomesOfSeveralLengths) {
  Population population;
  population.push_back(std::make_unique<BitVector>(10));
  population.push_back(nullptr);
  population.push_back(std::make_unique<BitVector>(11));
  HammingNiches niches(50, 1);
  EXPECT_FALSE(niches.Load(Members(population)));
  population[2] = std::make_unique<BitVector>(10);
  EXPECT_TRUE(niches.Load(Members(population)));
  EXPECT_EQ(niches.Niche(0), 2.0);
}

// With a batch evaluator the plain fitness is evaluated once per genotype
// and stamp, a few alone and the rest in one batch of distinct genomes, and
// every shared fitness is the one without it, bit for bit; so is every
// shared fitness of a population of two lengths, which keeps the plain path.
TEST(HammingNiches, BatchedPlainFitnessGivesTheSharedFitnessOfThePlainOne) {
  const auto fit = [](BitVector& x) {
    return 1.0 + static_cast<double>(x.ReadBit(0) + 2 * x.ReadBit(1) + 4 * x.ReadBit(5)) / 7.0;
  };
  for (const bool mixed_lengths : {false, true}) {
    auto plain = FitnessSharing<BitVector>::Hamming(fit, 12, 1.5);
    auto batched = FitnessSharing<BitVector>::Hamming(fit, 12, 1.5);
    std::size_t batches = 0;
    std::size_t in_batches = 0;
    std::vector<BitVector> batched_genomes;
    batched->SetBatchFitness([&](const BitVector* const* genomes, std::size_t count, double* fitness) {
      ++batches;
      in_batches += count;
      for (std::size_t i = 0; i < count; ++i) {
        for (const BitVector& seen : batched_genomes) ASSERT_FALSE(seen == *genomes[i]);
        batched_genomes.push_back(*genomes[i]);
        BitVector copy(*genomes[i]);
        fitness[i] = fit(copy);
      }
    });
    Random random(mixed_lengths ? 5 : 4);
    Population population(90);
    Evolve(population, 40, random);
    for (std::uint64_t stamp = 1; stamp <= 20; ++stamp) {
      Evolve(population, 40, random);
      if (mixed_lengths) population[3] = std::make_unique<BitVector>(41);
      batched_genomes.clear();
      const std::vector<Member<BitVector>> members = Members(population);
      for (std::size_t k = 0; k < population.size(); ++k) {
        const std::size_t slot = (k * 31 + stamp) % population.size();
        if (!population[slot]) continue;
        ASSERT_TRUE(Same(batched->OfMember(slot, members, stamp), plain->OfMember(slot, members, stamp)))
            << mixed_lengths << " stamp " << stamp << " slot " << slot;
      }
    }
    if (mixed_lengths) {
      EXPECT_EQ(batches, 0u);
    } else {
      EXPECT_EQ(batches, 20u);
      EXPECT_GT(in_batches, 20u * 30);
    }
  }
}

// Through the world: kept niches follow every change of the active
// population, and a population of two genome lengths, which the bulk
// computation refuses, gets the niches of the definition.
TEST(HammingNiches, TheWorldsSharedFitnessFollowsItsPopulation) {
  for (const bool mixed_lengths : {false, true}) {
    Random random(8);
    World<BitVector> world(random, "");
    world.SetSharedFitFun([](BitVector& x) { return 1.0 + static_cast<double>(x.ReadBit(0)); },
                          HammingDistance{}, 9, 1);
    for (int round = 0; round < 30; ++round) {
      for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t length = mixed_lengths && k % 3 == 0 ? 24 : 20;
        auto genome = std::make_unique<BitVector>(length);
        for (std::size_t i = 0; i < length; ++i) genome->WriteBit(i, random.DrawChance(0.2));
        world.AddOrgAt(std::move(genome), WorldPosition(random.DrawBelow(12)));
      }
      if (round % 4 == 3) world.RemoveOrgAt(WorldPosition(random.DrawBelow(12)));
      if (round % 5 == 4 && world.IsOccupied(WorldPosition(1)))
        world.ChangeOrgAt(1, [](BitVector& genome) { genome.FlipBit(2); });
      Population copy;
      for (std::size_t i = 0; i < world.GetSize(); ++i) {
        copy.push_back(world.IsOccupied(WorldPosition(i)) ? std::make_unique<BitVector>(world.GetOrg(i))
                                                          : nullptr);
      }
      for (std::size_t i = 0; i < world.GetSize(); ++i) {
        if (!copy[i]) continue;
        const double expected =
            (1.0 + static_cast<double>(copy[i]->ReadBit(0))) / PlainNiche(*copy[i], copy, 9, 1);
        ASSERT_TRUE(Same(world.CalcFitnessID(i), expected))
            << mixed_lengths << " round " << round << " slot " << i;
        ASSERT_TRUE(Same(world.GetFitFun()(*copy[i]), expected));
      }
    }
  }
}

}  // namespace
}  // namespace kiv
