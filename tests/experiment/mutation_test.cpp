#include "experiment/mutation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

kiv::BitVector RandomGenome(std::size_t length, kiv::Random& random) {
  kiv::BitVector genome(length);
  for (std::size_t i = 0; i < length; ++i) genome.WriteBit(i, random.DrawChance(0.5));
  return genome;
}

// The kernel in two halves: the re-draws listed first, then written.
std::size_t DrawThenApply(kiv::BitVector& genome, kiv::Random& random, double mut_rate) {
  std::vector<Redraw> redraws{{3, true}};  // what an earlier offspring left in the list
  const std::size_t count = DrawRedraws(genome.Length(), random, RedrawBounds(mut_rate), redraws);
  EXPECT_EQ(redraws.size(), count + 1);
  EXPECT_TRUE(std::is_sorted(redraws.begin() + 1, redraws.end(),
                             [](const Redraw& a, const Redraw& b) { return a.site < b.site; }));
  ApplyRedraws(genome, redraws.data() + 1, redraws.data() + redraws.size());
  return count;
}

// A site takes one draw, or two when it is re-drawn.
TEST(Mutation, ASiteTakesOneDrawOrTwoWhenItIsRedrawn) {
  for (const auto kernel : {MutateSiteBySite, MutateInBlocks, DrawThenApply}) {
    for (const double rate : {0.0, 1.0}) {
      kiv::Random random(5);
      kiv::BitVector genome = RandomGenome(40, random);
      const kiv::BitVector before = genome;
      kiv::Random expected = random;
      EXPECT_EQ(kernel(genome, random, rate), rate == 0.0 ? 0u : 40u);
      for (int draw = 0; draw < (rate == 0.0 ? 40 : 80); ++draw) expected.DrawRaw();
      EXPECT_EQ(random.DrawRaw(), expected.DrawRaw()) << rate;
      if (rate == 0.0) {
        EXPECT_EQ(genome, before);
      }
    }
  }
}

// Lengths around the block of 256 and the skip of sixteen, and rates from
// never to always and outside [0, 1], over many offspring: the same genomes,
// counts and generator states as the plain kernel, whether the running
// kernel writes as it draws or lists its writes for later.
TEST(Mutation, InBlocksDrawsAndWritesAsSiteBySite) {
  const double rates[] = {0, 0.0000000004, 0.005, 0.1, 0.5, 0.97, 1, 1.5, -0.2};
  const std::size_t lengths[] = {1, 7, 15, 16, 17, 200, 255, 256, 257, 513, 1000};
  std::size_t redrawn = 0;
  for (const double rate : rates) {
    for (const std::size_t length : lengths) {
      kiv::Random random(11);
      kiv::BitVector genome = RandomGenome(length, random);
      kiv::Random plain_random = random;
      kiv::BitVector plain = genome;
      for (int offspring = 0; offspring < 20; ++offspring) {
        const std::size_t count =
            offspring % 2 == 0 ? MutateInBlocks(genome, random, rate) : DrawThenApply(genome, random, rate);
        ASSERT_EQ(count, MutateSiteBySite(plain, plain_random, rate)) << rate << " " << length;
        ASSERT_EQ(genome, plain) << rate << " " << length;
        ASSERT_EQ(random.GetNextIndex(), plain_random.GetNextIndex()) << rate << " " << length;
        ASSERT_EQ(random.DrawRaw(), plain_random.DrawRaw()) << rate << " " << length;
        redrawn += count;
      }
    }
  }
  EXPECT_GT(redrawn, 100000u);
}

}  // namespace
