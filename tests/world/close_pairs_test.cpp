#include "world/close_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/random.hpp"

namespace kiv::internal {
namespace {

bool SamePairs(const std::vector<ClosePair>& x, const std::vector<ClosePair>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].a != y[i].a || x[i].b != y[i].b || x[i].distance != y[i].distance) return false;
  }
  return true;
}

// Every finder the machine runs finds the pairs of the portable one, in the
// same order, for genomes of one word to many and counts that leave the
// vector finder's last group of eight anywhere from full to one genome; each
// stops at its cap.
TEST(ClosePairs, EveryFinderFindsThePairsOfThePortableOne) {
  Random random(3);
  for (const std::size_t words : {1u, 2u, 3u, 4u, 16u})
    for (const std::size_t count : {0u, 1u, 2u, 5u, 150u, 151u, 152u, 153u}) {
      std::vector<std::uint64_t> genomes(count * words);
      // Sparse bits, so that the distances straddle the cut.
      for (std::uint64_t& word : genomes) {
        for (int bit = 0; bit < 64; ++bit) word |= std::uint64_t{random.DrawChance(0.12)} << bit;
      }
      const auto cut = static_cast<std::uint32_t>(16 * words);
      const std::size_t all = count * (count > 0 ? count - 1 : 0) / 2;
      const PairSearch search{genomes.data(), count, words, cut, all};
      std::vector<ClosePair> portable;
      ASSERT_TRUE(FindClosePairsPortable(search, portable));
      if (count >= 150) {
        EXPECT_GT(portable.size(), 100u) << words;
        EXPECT_LT(portable.size(), all) << words;
      }
      std::vector<std::uint64_t> columns;
      std::vector<ClosePair> found;
      ASSERT_TRUE(FindClosePairs(search, columns, found));
      EXPECT_TRUE(SamePairs(found, portable)) << words << " " << count;
      if (HasPopcountInstruction()) {
        found.clear();
        ASSERT_TRUE(FindClosePairsPopcount(search, found));
        EXPECT_TRUE(SamePairs(found, portable)) << words << " " << count;
      }
      if (HasVectorInstructions()) {
        found.clear();
        ASSERT_TRUE(FindClosePairsVector(search, columns, found));
        EXPECT_TRUE(SamePairs(found, portable)) << words << " " << count;
      }
      if (portable.empty()) continue;
      PairSearch capped = search;
      capped.max_pairs = portable.size() - 1;
      found.clear();
      EXPECT_FALSE(FindClosePairsPortable(capped, found));
      found.clear();
      EXPECT_FALSE(FindClosePairs(capped, columns, found));
    }
}

// A cut of 0 finds nothing; a cut above every distance finds every pair.
TEST(ClosePairs, CutsAtTheEdgesFindNoPairOrAll) {
  std::vector<std::uint64_t> genomes = {0, ~std::uint64_t{0}, 0x0f, 0xf0, 1};
  std::vector<std::uint64_t> columns;
  std::vector<ClosePair> found;
  ASSERT_TRUE(FindClosePairs({genomes.data(), 5, 1, 0, 100}, columns, found));
  EXPECT_TRUE(found.empty());
  ASSERT_TRUE(FindClosePairs({genomes.data(), 5, 1, 65, 100}, columns, found));
  ASSERT_EQ(found.size(), 10u);
  EXPECT_EQ(found[0].distance, 64u);  // 0 and all ones
  EXPECT_EQ(found[9].distance, 5u);   // 0xf0 and 1
}

}  // namespace
}  // namespace kiv::internal
