/*
 * Runs Skeletonize on short genomes with fitness functions simple enough to work out by hand,
 * where a site keeps its bit if flipping it lowers the fitness and becomes -1 otherwise.
 */
#include "metrics/skeleton.hpp"

#include <gtest/gtest.h>

namespace {

kiv::BitVector Bits(const std::string& text) {  // bit 0 first
  kiv::BitVector bits(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bits.WriteBit(i, text[i] == '1');
  return bits;
}

double CountOnes(kiv::BitVector& genome) {
  double ones = 0;
  for (std::size_t i = 0; i < genome.Length(); ++i) ones += genome.ReadBit(i);
  return ones;
}

TEST(Skeletonize, AnEmptyGenomeGivesAnEmptySkeletonAfterOneEvaluation) {
  int calls = 0;
  const kiv::Skeleton skeleton = Skeletonize(kiv::BitVector(0), [&](kiv::BitVector&) {
    ++calls;
    return 1.0;
  });
  EXPECT_TRUE(skeleton.empty());
  EXPECT_EQ(calls, 1);
}

TEST(Skeletonize, AConstantFitnessGivesOnlyNullSites) {
  const kiv::Skeleton skeleton = Skeletonize(Bits("1011"), [](kiv::BitVector&) { return 2.0; });
  EXPECT_EQ(skeleton, (kiv::Skeleton{-1, -1, -1, -1}));
  EXPECT_EQ(kiv::SkeletonComplexity(skeleton), 0.0);
}

TEST(Skeletonize, CountingOnesKeepsTheOnesAndNullsTheZeros) {
  int calls = 0;
  const kiv::BitVector genome = Bits("10110");
  const kiv::Skeleton skeleton = Skeletonize(genome, [&](kiv::BitVector& g) {
    ++calls;
    return CountOnes(g);
  });
  // The genome scores 3: flipping site 0 gives 2, so its 1 stays, while flipping site 1 gives 4,
  // so it becomes -1.
  EXPECT_EQ(skeleton, (kiv::Skeleton{1, -1, 1, 1, -1}));
  EXPECT_EQ(kiv::SkeletonComplexity(skeleton), 3.0);
  // One evaluation of the unflipped genome plus one for each of the five sites.
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(genome, Bits("10110"));
}

TEST(Skeletonize, EveryEvaluationSeesExactlyOneFlippedBit) {
  const kiv::BitVector genome = Bits("0110");
  int evaluation = 0;
  Skeletonize(genome, [&](kiv::BitVector& g) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < g.Length(); ++i) differing += g.ReadBit(i) != genome.ReadBit(i);
    // The first call sees the genome unflipped; after that each flip must be undone before the
    // next, or two bits would differ.
    EXPECT_EQ(differing, evaluation == 0 ? 0u : 1u);
    ++evaluation;
    return 0.0;
  });
}

TEST(Skeleton, OrdersLexicographicallyWithNullFirst) {
  EXPECT_LT((kiv::Skeleton{-1, 1}), (kiv::Skeleton{0, 0}));
  EXPECT_LT((kiv::Skeleton{0, -1}), (kiv::Skeleton{0, 0}));
  EXPECT_LT((kiv::Skeleton{0, 1}), (kiv::Skeleton{1, -1}));
  // A list that is a prefix of another sorts first, even when the longer one continues with -1.
  EXPECT_LT((kiv::Skeleton{1}), (kiv::Skeleton{1, -1}));
}

}  // namespace
