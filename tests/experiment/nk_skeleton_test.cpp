/*
 * Checks that NKSkeletonizer finds the same skeletons as the generic Skeletonize run with the slow
 * literal fitness. ForEachCase supplies landscapes and genomes from one generator, and each test
 * passes it a check that compares the two results. Compute is tested on single genomes, Derive
 * along short lines of mutants where each record is built from the one before. Sites are compared
 * for exact equality, so the fast path has no tolerance for rounding.
 */
#include "experiment/nk_skeleton.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "experiment/nk_test_support.hpp"
#include "metrics/skeleton.hpp"

namespace {

kiv::Skeleton LiteralSkeleton(const NKLandscape& landscape, const kiv::BitVector& genome) {
  return Skeletonize(genome, [&](kiv::BitVector& g) { return nk_test::LiteralFitness(landscape, g); });
}

// Draws from a small set of values make exact ties (a flip that changes
// nothing, or changes that cancel across windows) common, so the full
// evaluation is exercised as well as the exact shortcut.
NKLandscape TiedLandscape(std::size_t n, std::size_t k, kiv::Random& random, NKLandscape::Layout layout) {
  const std::int32_t values[] = {100000000, 200000000, 300000000, 700000000};
  // One draw for each site and window state, n * 2^(k + 1) in all: n = 6 and k = 1 give 24.
  std::vector<std::int32_t> draws(n << (k + 1));
  for (std::int32_t& draw : draws) draw = values[random.DrawBelow(4)];
  return NKLandscape(n, k, draws, layout);
}

kiv::BitVector Mutant(const kiv::BitVector& genome, std::size_t flips, kiv::Random& random) {
  kiv::BitVector mutant(genome);
  // Sites are drawn with repeats, and a second flip of a site undoes the first, so a mutant may
  // differ in fewer than flips sites or in none. The genome must not be empty, as there would be
  // no site to draw.
  for (std::size_t f = 0; f < flips; ++f) mutant.FlipBit(random.DrawBelow(genome.Length()));
  return mutant;
}

// Calls check(landscape, genome, label) for random genomes on a random and a
// tied landscape of every shape, K >= N included, in each layout.
template <typename CHECK>
void ForEachCase(kiv::Random& random, CHECK check) {
  struct Shape {
    std::size_t n, k;
  };
  const Shape shapes[] = {{1, 0},  {2, 0},  {3, 1},  {4, 3},   {5, 7},  {6, 2},   {10, 0},
                          {10, 4}, {20, 3}, {33, 5}, {64, 10}, {65, 2}, {130, 7}, {200, 10}};
  for (const Shape& shape : shapes) {
    for (bool tied : {false, true}) {
      for (const NKLandscape::Layout layout :
           {NKLandscape::Layout::kQuotients, NKLandscape::Layout::kDraws}) {
        // Both layouts draw from the same running generator, so they get different landscapes
        // here, and each is held against the literal algorithm, not against the other.
        const NKLandscape landscape = tied ? TiedLandscape(shape.n, shape.k, random, layout)
                                           : NKLandscape(shape.n, shape.k, random, layout);
        const std::string label = "N " + std::to_string(shape.n) + " K " + std::to_string(shape.k) +
                                  (tied ? " tied" : "") +
                                  (layout == NKLandscape::Layout::kDraws ? " draws" : " quotients");
        for (int trial = 0; trial < 30; ++trial) {
          check(landscape, nk_test::RandomGenome(shape.n, random), label);
          // A failed ASSERT inside check returns only from check itself, so the loops have to be
          // stopped here.
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(NKSkeletonizer, ComputeEqualsSkeletonizeOnRandomAndTiedLandscapes) {
  kiv::Random random(99);
  NKSkeletonizer skeletonizer;
  ForEachCase(random,
              [&](const NKLandscape& landscape, const kiv::BitVector& genome, const std::string& label) {
                ASSERT_EQ(skeletonizer.Compute(landscape, genome).sites, LiteralSkeleton(landscape, genome))
                    << label << " genome " << genome;
              });
}

TEST(NKSkeletonizer, AllEqualEntriesGiveOnlyNullSitesThroughTheFullEvaluation) {
  // 24 entries are 6 sites times 4 window states. With all of them equal, a flip swaps equal terms
  // and the sum stays the same, which makes each site null.
  const NKLandscape landscape(6, 1, std::vector<std::int32_t>(24, 123456789));
  NKSkeletonizer skeletonizer;
  kiv::Random random(4);
  const kiv::SkeletonRecord record = skeletonizer.Compute(landscape, nk_test::RandomGenome(6, random));
  EXPECT_EQ(record.sites, kiv::Skeleton(6, kiv::kNullSite));
  EXPECT_FALSE(record.derivable);
}

// Lines of descent: each generation's skeleton derived from the previous one.
TEST(NKSkeletonizer, DeriveFromARelativeEqualsSkeletonize) {
  kiv::Random random(1234);
  NKSkeletonizer skeletonizer;
  int trial = 0;
  ForEachCase(random,
              [&](const NKLandscape& landscape, const kiv::BitVector& ancestor, const std::string& label) {
                kiv::BitVector genome = ancestor;
                kiv::SkeletonRecord record = skeletonizer.Compute(landscape, genome);
                for (int generation = 0; generation < 4; ++generation) {
                  // The counter runs on across all cases, so the flips cycle through 2, 3 and 1.
                  const kiv::BitVector child = Mutant(genome, 1 + ++trial % 3, random);
                  // The record goes in as it came out of the previous step, with no look at
                  // derivable, so Derive has to give the right sites from either kind.
                  record = skeletonizer.Derive(landscape, child, genome, record);
                  ASSERT_EQ(record.sites, LiteralSkeleton(landscape, child)) << label << " child " << child;
                  // Genome and record move on together, since Derive needs the record that belongs
                  // to the relative it is given.
                  genome = child;
                }
              });
}

}  // namespace
