/*
 * Checks that Entropy divides by the sum of the counts when given no total, and returns 0 for
 * none.
 */
#include "core/entropy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Entropy, SumsTheCountsWhenNoTotalIsGiven) {
  const std::vector<int> counts = {2, 2, 4};
  EXPECT_EQ(kiv::Entropy(counts, [](int c) { return static_cast<double>(c); }),
            -(0.25 * kiv::Log2(0.25) * 2 + 0.5 * kiv::Log2(0.5)));
  EXPECT_EQ(kiv::Entropy(std::vector<int>{}, [](int c) { return static_cast<double>(c); }), 0.0);
}

}  // namespace
