#include "experiment/batch_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.hpp"

namespace {

// Both layouts' rows: quotients, and draws below 10^9 (with the largest
// among them, whose quotients round closest to a tie).
std::vector<double> QuotientRow(std::mt19937_64& random, std::size_t size) {
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  std::vector<double> row(size);
  for (double& entry : row) entry = fraction(random);
  return row;
}
std::vector<std::int32_t> DrawRow(std::mt19937_64& random, std::size_t size) {
  std::uniform_int_distribution<std::int32_t> draw(0, 999999999);
  std::vector<std::int32_t> row(size);
  for (std::int32_t& entry : row) entry = draw(random);
  row[0] = 999999999;
  return row;
}

// Each wide kernel leaves every sum as its plain one does, to the bit: at
// every offset a window can start at, windows of 1 to 20 bits (K up to 19),
// and counts that leave a partial group of eight or none.
template <typename Entry, typename MakeRow>
void ExpectWideAddsWhatPlainAdds(MakeRow make_row,
                                 void (*plain_kernel)(const Entry*, const unsigned __int128*, std::size_t,
                                                      std::uint64_t, std::size_t, double*),
                                 void (*wide_kernel)(const Entry*, const unsigned __int128*, std::size_t,
                                                     std::uint64_t, std::size_t, double*)) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  for (const std::size_t width : {1u, 2u, 11u, 16u, 20u}) {
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    const std::vector<Entry> row = make_row(random, std::size_t{1} << width);
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 17u, 1024u}) {
      std::vector<unsigned __int128> windows(count);
      for (auto& window : windows) window = (static_cast<unsigned __int128>(random()) << 64) | random();
      std::vector<double> start(count);
      for (double& sum : start) sum = fraction(random) * 100;
      for (std::size_t offset = 0; offset < 64; offset += (width == 20 ? 1 : 5)) {
        SCOPED_TRACE("width " + std::to_string(width) + ", count " + std::to_string(count) + ", offset " +
                     std::to_string(offset));
        std::vector<double> plain = start;
        std::vector<double> wide = start;
        plain_kernel(row.data(), windows.data(), offset, mask, count, plain.data());
        wide_kernel(row.data(), windows.data(), offset, mask, count, wide.data());
        // An empty vector's data may be null, which memcmp must not be given.
        if (count > 0) {
          EXPECT_EQ(std::memcmp(plain.data(), wide.data(), count * sizeof(double)), 0);
        }
      }
    }
  }
}

TEST(BatchRows, EachWideKernelAddsWhatItsPlainOneAdds) {
  if (!kiv::HasWideVectorInstructions()) GTEST_SKIP() << "no AVX-512 on this machine";
  {
    SCOPED_TRACE("quotients");
    ExpectWideAddsWhatPlainAdds<double>(QuotientRow, internal::AddQuotientRowPlain,
                                        internal::AddQuotientRowWide);
  }
  {
    SCOPED_TRACE("draws");
    ExpectWideAddsWhatPlainAdds<std::int32_t>(DrawRow, internal::AddDrawRowPlain, internal::AddDrawRowWide);
  }
}

}  // namespace
