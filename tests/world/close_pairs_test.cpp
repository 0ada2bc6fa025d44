#include "world/close_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/random.hpp"

namespace kiv::internal {
namespace {

using Finder = std::function<bool(const PairSearch&, std::vector<std::uint64_t>&, std::vector<ClosePair>&)>;

struct NamedFinder {
  std::string name;
  Finder find;
};

// Every finder this machine runs, the dispatching one first.
std::vector<NamedFinder> MachineFinders() {
  std::vector<NamedFinder> finders{{"dispatched", FindClosePairs}};
  if (HasPopcountInstruction()) {
    finders.push_back(
        {"popcount", [](const PairSearch& search, std::vector<std::uint64_t>&,
                        std::vector<ClosePair>& pairs) { return FindClosePairsPopcount(search, pairs); }});
  }
  if (HasVectorInstructions()) finders.push_back({"vector", FindClosePairsVector});
  if (HasWideVectorInstructions()) finders.push_back({"wide", FindClosePairsWide});
  return finders;
}

bool SamePairs(const std::vector<ClosePair>& x, const std::vector<ClosePair>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].a != y[i].a || x[i].b != y[i].b || x[i].distance != y[i].distance) return false;
  }
  return true;
}

// Every finder the machine runs finds the pairs of the portable one, in the
// same order, for genomes of one word to many, with lengths that leave the
// last word partly unused, and counts that leave the vector finders' last
// group of eight and last block of four rows anywhere from full to one
// genome; each stops at its cap.  The genomes close to one genome are
// found by every variant as the pairs have them.
TEST(ClosePairs, EveryFinderFindsThePairsOfThePortableOne) {
  Random random(3);
  for (const std::size_t bits : {40u, 64u, 128u, 150u, 200u, 256u, 300u, 1024u})
    for (const std::size_t count : {0u, 1u, 2u, 5u, 150u, 151u, 152u, 153u, 517u}) {
      const std::size_t words = (bits + 63) / 64;
      std::vector<std::uint64_t> genomes(count * words);
      // Sparse bits, so that the distances straddle the cut; the bits beyond
      // the length stay clear, as in a genome.
      for (std::size_t i = 0; i < genomes.size(); ++i) {
        const std::size_t used = i % words + 1 < words || bits % 64 == 0 ? 64 : bits % 64;
        for (std::size_t bit = 0; bit < used; ++bit)
          genomes[i] |= std::uint64_t{random.DrawChance(0.12)} << bit;
      }
      const auto cut = static_cast<std::uint32_t>(bits / 4);
      const std::size_t all = count * (count > 0 ? count - 1 : 0) / 2;
      const PairSearch search{genomes.data(), count, words, cut, all};
      std::vector<ClosePair> portable;
      ASSERT_TRUE(FindClosePairsPortable(search, portable));
      if (count >= 150) {
        EXPECT_GT(portable.size(), 100u) << bits;
        EXPECT_LT(portable.size(), all) << bits;
      }
      PairSearch capped = search;
      capped.max_pairs = portable.empty() ? 0 : portable.size() - 1;
      std::vector<ClosePair> found;
      if (!portable.empty()) {
        EXPECT_FALSE(FindClosePairsPortable(capped, found));
      }
      // The genomes close to one of them are those it pairs with, and itself.
      for (const std::size_t own : {std::size_t{0}, count / 2, count - 1}) {
        if (count == 0) break;
        std::vector<CloseGenome> expected;
        for (const ClosePair& pair : portable) {
          if (pair.b == own) expected.push_back({pair.a, pair.distance});
        }
        expected.push_back({static_cast<std::uint32_t>(own), 0});
        for (const ClosePair& pair : portable) {
          if (pair.a == own) expected.push_back({pair.b, pair.distance});
        }
        std::vector<decltype(&FindCloseGenomes)> variants{FindCloseGenomesPortable, FindCloseGenomes};
        if (HasPopcountInstruction()) variants.push_back(FindCloseGenomesPopcount);
        for (const auto variant : variants) {
          std::vector<CloseGenome> close;
          variant(search, genomes.data() + own * words, close);
          ASSERT_EQ(close.size(), expected.size()) << bits << " " << count << " " << own;
          for (std::size_t i = 0; i < close.size(); ++i) {
            EXPECT_EQ(close[i].index, expected[i].index);
            EXPECT_EQ(close[i].distance, expected[i].distance);
          }
        }
      }
      std::vector<std::uint64_t> columns;
      for (const NamedFinder& finder : MachineFinders()) {
        found.clear();
        ASSERT_TRUE(finder.find(search, columns, found)) << finder.name;
        EXPECT_TRUE(SamePairs(found, portable)) << finder.name << " " << bits << " " << count;
        if (portable.empty()) continue;
        found.clear();
        EXPECT_FALSE(finder.find(capped, columns, found)) << finder.name << " " << bits << " " << count;
      }
    }
}

// A cut of 0 finds nothing; a cut above every distance finds every pair,
// and a cap one below them all fails: for five genomes of one word, and for
// twenty of 200 bits (four words), the k-th with its first 10 k bits set, so
// that every distance is below the cut whatever words a finder compares
// first.
TEST(ClosePairs, CutsAtTheEdgesFindNoPairOrAll) {
  struct EdgeCase {
    std::vector<std::uint64_t> genomes;
    std::size_t count;
    std::size_t words;
    std::uint32_t above;  // a cut above every distance
    std::uint32_t first;  // the distances of the first and the last pair
    std::uint32_t last;
  };
  std::vector<EdgeCase> cases{{{0, ~std::uint64_t{0}, 0x0f, 0xf0, 1}, 5, 1, 65, 64, 5},
                              {std::vector<std::uint64_t>(20 * 4, 0), 20, 4, 201, 10, 10}};
  for (std::size_t k = 0; k < 20; ++k) {
    for (std::size_t bit = 0; bit < 10 * k; ++bit)
      cases[1].genomes[k * 4 + bit / 64] |= std::uint64_t{1} << bit % 64;
  }
  for (const EdgeCase& c : cases)
    for (const NamedFinder& finder : MachineFinders()) {
      const std::size_t all = c.count * (c.count - 1) / 2;
      std::vector<std::uint64_t> columns;
      std::vector<ClosePair> found;
      ASSERT_TRUE(finder.find({c.genomes.data(), c.count, c.words, 0, all}, columns, found)) << finder.name;
      EXPECT_TRUE(found.empty()) << finder.name;
      ASSERT_TRUE(finder.find({c.genomes.data(), c.count, c.words, c.above, all}, columns, found))
          << finder.name;
      ASSERT_EQ(found.size(), all) << finder.name;
      EXPECT_EQ(found.front().distance, c.first) << finder.name;
      EXPECT_EQ(found.back().distance, c.last) << finder.name;
      found.clear();
      EXPECT_FALSE(finder.find({c.genomes.data(), c.count, c.words, c.above, all - 1}, columns, found))
          << finder.name;
    }
}

}  // namespace
}  // namespace kiv::internal
