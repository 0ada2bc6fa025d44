#include "experiment/nk_landscape.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "experiment/nk_test_support.hpp"

namespace {

TEST(NKLandscape, DrawsItsTableRowByRowFromTheGenerator) {
  kiv::Random random(7);
  kiv::Random expected(7);
  const NKLandscape landscape(3, 2, random);
  ASSERT_EQ(landscape.GetStateCount(), 8u);
  for (std::size_t site = 0; site < 3; ++site) {
    for (std::uint32_t state = 0; state < 8; ++state) {
      EXPECT_EQ(landscape.GetFitness(site, state), expected.DrawFraction());
    }
  }
  EXPECT_EQ(random.DrawRaw(), expected.DrawRaw());
}

TEST(NKLandscape, TwoLandscapesFromOneGeneratorDiffer) {
  kiv::Random random(3);
  const NKLandscape first(4, 1, random);
  const NKLandscape second(4, 1, random);
  EXPECT_NE(first.GetFitness(0, 0), second.GetFitness(0, 0));
}

TEST(NKLandscape, SitesReadTheirWindowWithTheWrap) {
  kiv::Random random(11);
  const NKLandscape landscape(4, 1, random);
  kiv::BitVector genome(4);
  genome.WriteBit(0, true);
  genome.WriteBit(3, true);
  const std::uint32_t windows[] = {1, 0, 2, 3};
  for (std::size_t site = 0; site < 4; ++site) EXPECT_EQ(landscape.SiteState(genome, site), windows[site]);
  const double expected = landscape.GetFitness(0, 1) + landscape.GetFitness(1, 0) +
                          landscape.GetFitness(2, 2) + landscape.GetFitness(3, 3);
  EXPECT_EQ(landscape.GenomeFitness(genome), expected);
}

// The landscape keeps no draws beside its entries: every draw a generator
// can give must come back from its entry.
TEST(NKLandscape, EveryDrawComesBackFromItsEntry) {
  std::int32_t wrong = -1;
  for (std::int32_t draw = 0; draw < 1000000000 && wrong < 0; ++draw) {
    if (DrawOfEntry(EntryOfDraw(draw)) != draw) wrong = draw;
  }
  EXPECT_EQ(wrong, -1);
  kiv::Random random(11);
  const NKLandscape landscape(3, 2, random);
  kiv::Random again(11);
  for (std::size_t site = 0; site < 3; ++site) {
    for (std::uint32_t state = 0; state < 8; ++state)
      EXPECT_EQ(landscape.GetDraw(site, state), again.DrawRaw());
  }
}

TEST(NKLandscape, AnEmptyGenomeHasFitnessZeroAndDrawsNothing) {
  kiv::Random random(5);
  kiv::Random untouched(5);
  const NKLandscape landscape(0, 3, random);
  EXPECT_EQ(landscape.GenomeFitness(kiv::BitVector(0)), 0.0);
  EXPECT_EQ(random.DrawRaw(), untouched.DrawRaw());
}

TEST(NKLandscape, WithKZeroEachSiteReadsItsOwnBit) {
  const NKLandscape landscape(2, 0, std::vector<std::int32_t>{1, 2, 30, 40});
  kiv::BitVector genome(2);
  genome.WriteBit(1, true);
  EXPECT_EQ(landscape.GenomeFitness(genome), 1 / 1e9 + 40 / 1e9);
}

// GenomeFitnesses gives every genome the very double of GenomeFitness.
void ExpectBatchEqualsOneByOne(const NKLandscape& landscape, const std::vector<kiv::BitVector>& genomes) {
  std::vector<const kiv::BitVector*> pointers;
  for (const kiv::BitVector& genome : genomes) pointers.push_back(&genome);
  std::vector<double> fitness(genomes.size(), -1.0);
  landscape.GenomeFitnesses(pointers.data(), pointers.size(), fitness.data());
  for (std::size_t g = 0; g < genomes.size(); ++g) {
    ASSERT_EQ(fitness[g], landscape.GenomeFitness(genomes[g]))
        << "N " << landscape.GetN() << " K " << landscape.GetK() << " genome " << g << " of "
        << genomes.size();
  }
}

constexpr NKLandscape::Layout kLayouts[] = {NKLandscape::Layout::kQuotients, NKLandscape::Layout::kDraws};

// The fast word reads must give the very double of the copy-and-shift
// algorithm, for short and long genomes, windows that wrap, K >= N (where
// the window reads the genome twice and zeros beyond), and lengths that
// are not multiples of the word size, from a table of either layout.
TEST(NKLandscape, FitnessEqualsTheCopyAndShiftAlgorithm) {
  struct Case {
    std::size_t n, k;
  };
  const Case cases[] = {{1, 0},    {1, 5},   {2, 1},    {5, 4},   {5, 9},    {7, 12},   {16, 15}, {20, 4},
                        {31, 0},   {12, 14}, {33, 10},  {63, 7},  {64, 10},  {65, 10},  {100, 3}, {127, 12},
                        {128, 13}, {130, 7}, {200, 10}, {257, 5}, {300, 12}, {1000, 10}};
  for (const NKLandscape::Layout layout : kLayouts) {
    kiv::Random random(2024);
    for (const Case& c : cases) {
      const NKLandscape landscape(c.n, c.k, random, layout);
      ASSERT_EQ(landscape.GetLayout(), layout);
      std::vector<kiv::BitVector> genomes;
      for (int trial = 0; trial < 40; ++trial) {
        const kiv::BitVector& genome = genomes.emplace_back(nk_test::RandomGenome(c.n, random));
        ASSERT_EQ(landscape.GenomeFitness(genome), nk_test::LiteralFitness(landscape, genome))
            << "N " << c.n << " K " << c.k << " genome " << genome;
      }
      ExpectBatchEqualsOneByOne(landscape, genomes);
    }
  }
}

// Batches of more genomes than one pass takes, and of none.
TEST(NKLandscape, BatchFitnessEqualsOneByOneAcrossPasses) {
  for (const NKLandscape::Layout layout : kLayouts) {
    kiv::Random random(77);
    for (const std::size_t count : {0, 1023, 1024, 1025, 2100}) {
      const NKLandscape landscape(70, 5, random, layout);
      std::vector<kiv::BitVector> genomes;
      for (std::size_t g = 0; g < count; ++g) genomes.push_back(nk_test::RandomGenome(70, random));
      ExpectBatchEqualsOneByOne(landscape, genomes);
    }
  }
}

// The two layouts of one landscape: the same draws and entries, and the
// same fitness bit for bit, alone or in a batch.
TEST(NKLandscape, TheLayoutsHoldTheSameLandscape) {
  kiv::Random random(31);
  kiv::Random again(31);
  const NKLandscape quotients(150, 9, random, NKLandscape::Layout::kQuotients);
  const NKLandscape draws(150, 9, again, NKLandscape::Layout::kDraws);
  EXPECT_EQ(random.DrawRaw(), again.DrawRaw());
  for (std::size_t site = 0; site < 150; ++site) {
    for (std::uint32_t state = 0; state < quotients.GetStateCount(); ++state) {
      ASSERT_EQ(draws.GetDraw(site, state), quotients.GetDraw(site, state));
      ASSERT_EQ(draws.GetFitness(site, state), quotients.GetFitness(site, state));
    }
  }
  std::vector<kiv::BitVector> genomes;
  std::vector<const kiv::BitVector*> pointers;
  for (int g = 0; g < 600; ++g) genomes.push_back(nk_test::RandomGenome(150, random));
  for (const kiv::BitVector& genome : genomes) pointers.push_back(&genome);
  std::vector<double> from_quotients(genomes.size());
  std::vector<double> from_draws(genomes.size());
  quotients.GenomeFitnesses(pointers.data(), pointers.size(), from_quotients.data());
  draws.GenomeFitnesses(pointers.data(), pointers.size(), from_draws.data());
  EXPECT_EQ(from_draws, from_quotients);
  for (const kiv::BitVector& genome : genomes)
    ASSERT_EQ(draws.GenomeFitness(genome), quotients.GenomeFitness(genome));
  // Redrawn in place, each layout takes the same draws again.
  NKLandscape redrawn_quotients = quotients;
  NKLandscape redrawn_draws = draws;
  kiv::Random first(32);
  kiv::Random second(32);
  redrawn_quotients.Redraw(first);
  redrawn_draws.Redraw(second);
  EXPECT_EQ(redrawn_draws.GetFitness(149, 1023), redrawn_quotients.GetFitness(149, 1023));
  EXPECT_NE(redrawn_draws.GetFitness(149, 1023), draws.GetFitness(149, 1023));
}

// Tables up to 128 MiB of quotients hold quotients, larger ones the draws,
// and the memory estimate counts 8 or 4 bytes an entry, in whole huge pages
// and one more once a table takes 4 MiB.
TEST(NKLandscape, LargeTablesHoldTheDraws) {
  struct Case {
    std::uint64_t n, k;
    NKLandscape::Layout layout;
    std::uint64_t bytes;
  };
  using enum NKLandscape::Layout;
  constexpr std::uint64_t kPage = 2 << 20;
  const Case cases[] = {
      {200, 10, kQuotients, 3276800 + 16},
      {200, 15, kQuotients, (50 + 1) * kPage},
      {8192, 10, kQuotients, (64 + 1) * kPage},
      {8193, 10, kDraws, (33 + 1) * kPage},
      {10000, 10, kDraws, (40 + 1) * kPage},
      {400, 15, kDraws, (50 + 1) * kPage},
      {0, 10, kQuotients, 32},
      {1, 31, kDraws, (std::uint64_t{1} << 34) + kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k));
    EXPECT_EQ(NKLandscape::LayoutFor(c.n, c.k), c.layout);
    EXPECT_EQ(NKLandscape::TableBytes(c.n, c.k), c.bytes);
  }
  kiv::Random random(4);
  EXPECT_EQ(NKLandscape(8193, 10, random).GetLayout(), kDraws);
  EXPECT_EQ(NKLandscape(200, 10, random).GetLayout(), kQuotients);
}

TEST(NKLandscape, AGenomeOfAnotherLengthIsAnInternalError) {
  kiv::Random random(1);
  const NKLandscape landscape(8, 2, random);
  EXPECT_THROW(landscape.GenomeFitness(kiv::BitVector(9)), kiv::InternalError);
}

}  // namespace
