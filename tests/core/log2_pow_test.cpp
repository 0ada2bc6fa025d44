/*
 * Pins the table-driven base-2 logarithm, exponential and power functions to exact results, so a
 * changed table entry or evaluation order shows up. The tables are checked first because later
 * expectations are built from their entries and from products of them. The exponential is then
 * rebuilt by hand in the same multiplication order, and the power tests reuse it to show which
 * path a base takes. Argument refusals are tested only in builds without NDEBUG.
 */
#include "core/log2_pow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/failure.hpp"

namespace kiv {
namespace {

TEST(Log2Pow, TablesHoldTheirSampleRows) {
  struct Case {
    int index;
    double value;
  };
  const Case log2_rows[] = {{0, 0.0},        {1, 0.00140819}, {2, 0.00281502},
                            {512, 0.584963}, {1022, 0.99859}, {1023, 0.999295}};
  for (const Case& row : log2_rows) EXPECT_EQ(log2_chart_1_2[row.index], row.value) << row.index;
  const Case pow2_rows[] = {
      {0, 1.4142135623730951}, {1, 1.189207115002721}, {2, 1.0905077326652577}, {31, 1.0000000001613858}};
  for (const Case& row : pow2_rows) EXPECT_EQ(pow2_chart_bits[row.index], row.value) << row.index;
  EXPECT_EQ(pow2_chart_bits[0], std::sqrt(2.0));
}

// A second derivation of the log2 table through the maths library: a
// six-digit rounding of a value accurate to an ulp differs only at a near-tie.
TEST(Log2Pow, EveryLog2EntryIsTheSixDigitLogarithm) {
  for (int k = 0; k < 1024; ++k) {
    char text[32];
    // Printing and parsing back gives the double nearest to the six-digit decimal, the same one a
    // literal in the table gives. For k = 512, log2(1.5) = 0.58496250... becomes 0.584963.
    std::snprintf(text, sizeof text, "%.6g", std::log2(1.0 + k / 1024.0));
    ASSERT_EQ(log2_chart_1_2[k], std::strtod(text, nullptr)) << k;
  }
  for (int k = 0; k < 32; ++k) {
    // The bound is just over one ulp for values from 1 to 2, since exp2 need not be correctly
    // rounded.
    EXPECT_NEAR(pow2_chart_bits[k], std::exp2(std::ldexp(1.0, -(k + 1))), 2.3e-16) << k;
  }
}

TEST(Log2Pow, Log2TruncatesTheMantissaToItsTableStep) {
  struct Case {
    double x;
    double expected;
  };
  // The table index is the mantissa's fraction times 1024, rounded down: 1.0009 gives 0.92 and
  // takes entry 0, while 1.001 gives 1.024 and takes entry 1. An argument below 1 is scaled up
  // first, so 0.75 = 1.5 / 2 gives -1 plus entry 512.
  const Case cases[] = {
      {1.0, 0.0},
      {0.5, -1.0},
      {8.0, 3.0},
      {3.0, 1.0 + 0.584963},
      {1.0009, 0.0},
      {1.001, 0.00140819},
      {1.999, 0.99859},
      {1.9995, 0.999295},
      {0.75, -1.0 + 0.584963},
      {6.0, 2.0 + 0.584963},
      {std::ldexp(1.0, 1023), 1023.0},
      {std::ldexp(1.0, -1074), -1074.0},
      {std::nextafter(2.0, 0.0), 0.999295},
  };
  for (const Case& c : cases) EXPECT_EQ(Log2(c.x), c.expected) << c.x;
  for (int e = -60; e <= 60; ++e) EXPECT_EQ(Log2(std::ldexp(1.0, e)), e);
  EXPECT_EQ(Log2_frac(0.25), -2.0);
  EXPECT_EQ(Log2_pos(4.0), 2.0);
}

TEST(Log2Pow, Pow2BuildsTheFractionFromAtMostThirtyTwoDigits) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {0.0, 1.0},     {3.0, 8.0},    {-1.0, 0.5},
      {10.0, 1024.0}, {-3.0, 0.125}, {1024.0, std::numeric_limits<double>::infinity()},
      {-1e300, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(Pow2(c.x), c.expected) << c.x;

  // One half takes digit 0 and then 1 for ever: entries 1 to 31, innermost first.
  double half = 1.0;
  // The factors must be multiplied in this order, as another order could round differently and
  // break the exact comparison.
  for (int k = 31; k >= 1; --k) half = pow2_chart_bits[k] * half;
  EXPECT_EQ(Pow2(0.5), half);
  // The digits 1 to 31 add up to 1/2 - 2^-32, so the result falls short of the root by about
  // 1.6e-10 of its value.
  EXPECT_NE(Pow2(0.5), std::sqrt(2.0));
  EXPECT_EQ(Pow2(2.5), 4.0 * half);
  // 0.75 is digit 1, then a running value of exactly one half again.
  double three_quarters = 1.0;
  for (int k = 31; k >= 2; --k) three_quarters = pow2_chart_bits[k] * three_quarters;
  EXPECT_EQ(Pow2(0.75), pow2_chart_bits[0] * three_quarters);
  EXPECT_EQ(Pow2(-0.5), 1.0 / half);
  // Index 32 is past the last entry, where the product ends with the factor 1 whatever fraction is
  // left.
  EXPECT_EQ(Pow2_lt1(0.9, 32), 1.0);
  EXPECT_EQ(Pow2_impl(1.5), 2.0 * Pow2_lt1(0.5, 0));
}

// The closed form of the integer part against the doubling it stands for.
TEST(Log2Pow, Pow2OfALargeExponentEqualsRepeatedDoubling) {
  for (double x : {1.0, 5.3, 17.125, 63.999, 700.7, 1022.9, 1023.5}) {
    double fraction = x;
    int doublings = 0;
    while (fraction >= 1.0) {
      // Subtracting 1 from a double of at least 1 is exact, so the fraction carries no rounding
      // error into the comparison.
      fraction -= 1.0;
      ++doublings;
    }
    double expected = Pow2_lt1(fraction, 0);
    for (int i = 0; i < doublings; ++i) expected = 2.0 * expected;
    EXPECT_EQ(Pow2(x), expected) << x;
    EXPECT_EQ(Pow2(-x), 1.0 / expected) << x;
  }
}

TEST(Log2Pow, PowGoesThroughLogarithmsOnlyForPositiveBases) {
  EXPECT_EQ(Pow(-3.0, 2.0), 9.0);
  EXPECT_EQ(Pow(0.0, 2.0), 0.0);
  EXPECT_EQ(Pow(-2.0, 3.0), -8.0);
  // The rounded logarithm gives an exponent of 3.169926 where log2(9) is 3.169925..., so the
  // result is about 6e-6 above 9.
  EXPECT_EQ(Pow(3.0, 2.0), Pow2(2.0 * (1.0 + 0.584963)));
  EXPECT_NE(Pow(3.0, 2.0), 9.0);
  EXPECT_NEAR(Pow(3.0, 2.0), 9.0, 1e-4);
  EXPECT_EQ(Pow(2.0, 0.5), Pow2(0.5));

  EXPECT_EQ(IntPow(2.0, 2.5), 4.0);
  EXPECT_EQ(IntPow(2.0, 0.5), 1.0);
  EXPECT_EQ(IntPow(5.0, -4.0), 1.0);
  // The grouping matters: the product is built from the right, and the other grouping may round
  // differently.
  EXPECT_EQ(IntPow(0.1, 3.0), 0.1 * (0.1 * 0.1));
  EXPECT_EQ(IntPow(2.0, std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(Pow2(std::numeric_limits<double>::quiet_NaN()), 1.0);
}

#ifndef NDEBUG
TEST(Log2Pow, Log2RefusesArgumentsItCannotReduce) {
  EXPECT_THROW(Log2(0.0), InternalError);
  EXPECT_THROW(Log2(-1.0), InternalError);
  EXPECT_THROW(Log2(std::numeric_limits<double>::infinity()), InternalError);
  EXPECT_THROW(Log2(std::numeric_limits<double>::quiet_NaN()), InternalError);
  EXPECT_THROW(IntPow(2.0, std::numeric_limits<double>::infinity()), InternalError);
}
#endif

}  // namespace
}  // namespace kiv
