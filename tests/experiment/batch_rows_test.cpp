#include "experiment/batch_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.hpp"

namespace {

// The wide kernel leaves every sum as the plain one does, to the bit: at
// every offset a window can start at, windows of 1 to 20 bits (K up to 19), and counts
// that leave a partial group of eight or none.
TEST(BatchRows, TheWideKernelAddsWhatThePlainOneAdds) {
  if (!kiv::HasWideVectorInstructions()) GTEST_SKIP() << "no AVX-512 on this machine";
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  for (const std::size_t width : {1u, 2u, 11u, 16u, 20u}) {
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::vector<double> row(std::size_t{1} << width);
    for (double& entry : row) entry = fraction(random);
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
        internal::AddQuotientRowPlain(row.data(), windows.data(), offset, mask, count, plain.data());
        internal::AddQuotientRowWide(row.data(), windows.data(), offset, mask, count, wide.data());
        // An empty vector's data may be null, which memcmp must not be given.
        if (count > 0) {
          EXPECT_EQ(std::memcmp(plain.data(), wide.data(), count * sizeof(double)), 0);
        }
      }
    }
  }
}

}  // namespace
