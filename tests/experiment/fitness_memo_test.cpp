/*
 * Checks a memo of genome fitnesses through its protocol: the hash variable passed to Find goes on
 * to Remember after a miss, together with the fitness. NextUpdate ages the entries and Forget
 * drops them. A crowded table may miss, but a fitness it does return has to be the remembered one.
 */
#include "experiment/fitness_memo.hpp"

#include <gtest/gtest.h>

namespace {

kiv::BitVector Genome(std::size_t bits, std::uint64_t seed) {
  kiv::BitVector genome(bits);
  // The shift stays at 60 or less, as shifting a 64-bit value by 64 or more is undefined. Seed 99
  // sets bit 0 (1 ^ 0) and clears bit 1 (1 ^ 1).
  for (std::size_t i = 0; i < bits; ++i) genome.WriteBit(i, ((seed >> (i % 61)) ^ (i * seed)) & 1);
  return genome;
}

TEST(FitnessMemo, ReturnsOnlyWhatWasRememberedForAnEqualGenome) {
  FitnessMemo memo(130, 8);
  const kiv::BitVector genome = Genome(130, 12345);
  kiv::BitVector other = genome;
  // Only the last bit differs, so a comparison that stops short of the full length would match
  // wrongly.
  other.FlipBit(129);
  std::uint64_t hash = 0;
  double fitness = 0;
  EXPECT_FALSE(memo.Find(genome, hash, fitness));
  memo.Remember(genome, hash, 41.5);
  ASSERT_TRUE(memo.Find(genome, hash, fitness));
  EXPECT_EQ(fitness, 41.5);
  EXPECT_FALSE(memo.Find(other, hash, fitness));
  EXPECT_FALSE(memo.Find(kiv::BitVector(131), hash, fitness));
}

TEST(FitnessMemo, KeepsEntriesForOneFurtherUpdateAfterTheirLastUseAndForgetsThemAll) {
  FitnessMemo memo(64, 4);
  const kiv::BitVector genome = Genome(64, 99);
  std::uint64_t hash = 0;
  double fitness = 0;
  memo.Find(genome, hash, fitness);
  memo.Remember(genome, hash, 3.0);
  memo.NextUpdate();
  EXPECT_TRUE(memo.Find(genome, hash, fitness));  // used: kept for another update
  memo.NextUpdate();
  EXPECT_TRUE(memo.Find(genome, hash, fitness));
  // No Find comes between these two updates, so the entry passes a whole one unused and is
  // dropped.
  memo.NextUpdate();
  memo.NextUpdate();
  EXPECT_FALSE(memo.Find(genome, hash, fitness));
  memo.Remember(genome, hash, 4.0);
  memo.Forget();
  EXPECT_FALSE(memo.Find(genome, hash, fitness));
}

TEST(FitnessMemo, AFullTableMissesButNeverAnswersWrongly) {
  FitnessMemo memo(200, 2);
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    const kiv::BitVector genome = Genome(200, seed * 7919);
    std::uint64_t hash = 0;
    double fitness = 0;
    if (!memo.Find(genome, hash, fitness)) memo.Remember(genome, hash, static_cast<double>(seed));
  }
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    std::uint64_t hash = 0;
    double fitness = 0;
    if (memo.Find(Genome(200, seed * 7919), hash, fitness)) {
      EXPECT_EQ(fitness, static_cast<double>(seed));
    }
  }
}

}  // namespace
