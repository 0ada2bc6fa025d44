#include "metrics/sorted_ids.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/random.hpp"

namespace {

// Lists of pruned ids as a run makes them: newest taxa close together, a
// few old ancestors far below, repeats, and the edges of the id range.
TEST(SortDistinctIds, GivesThePlainSortWithoutRepeats) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::uint64_t newest;  // the largest id that may be drawn
    std::uint64_t spread;  // the newest ids lie within this much of it
    double old_share;      // and these lie anywhere below
  };
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"a few", 40, 1000, 1000, 0.0},
      {"dense", 5000, 1'000'000, 6000, 0.0},
      {"dense, with repeats", 5000, 1'000'000, 2000, 0.0},
      {"dense and a few old ones", 5000, 50'000'000, 100'000, 0.05},
      {"spread far beyond the bitmap", 3000, 1ull << 40, 2'000'000'000, 0.5},
      {"near zero", 300, 200, 200, 0.0},
      {"at the top of the range", 2000, kTop, 50'000, 0.1},
      {"one id again and again", 100, 77, 1, 0.0},
  };
  kiv::Random random(5);
  std::vector<std::uint64_t> bits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < c.count; ++i) {
      const std::uint64_t below = random.DrawChance(c.old_share)
                                      ? random.DrawBelow(static_cast<std::uint32_t>(-1)) * (c.newest >> 32)
                                      : random.DrawBelow(static_cast<std::uint32_t>(c.spread));
      ids.push_back(c.newest - below % (c.newest == kTop ? kTop : c.newest + 1));
    }
    std::vector<std::uint64_t> plain = ids;
    kiv::SortDistinctIdsPlain(plain);
    kiv::SortDistinctIds(ids, bits);
    EXPECT_EQ(ids, plain);
  }
}

}  // namespace
