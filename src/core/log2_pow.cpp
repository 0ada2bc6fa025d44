#include "core/log2_pow.hpp"

#include <cmath>
#include <limits>

#include "core/failure.hpp"

namespace kiv {

namespace {

// Truncation, not rounding, picks the entry: that is what the files hold.
double LookUpMantissa(double m) {
  KIV_ASSERT(m >= 1.0 && m < 2.0);
  return log2_chart_1_2[static_cast<int>((m - 1.0) * 1024.0)];
}

}  // namespace

double Log2(double x) {
  KIV_ASSERT(x > 0.0 && x < std::numeric_limits<double>::infinity());
  return x < 1.0 ? Log2_frac(x) : Log2_pos(x);
}

double Log2_frac(double x) {
  KIV_ASSERT(x > 0.0);
  int count = 0;
  while (x < 1.0) {
    x *= 2.0;
    --count;
  }
  return count + LookUpMantissa(x);
}

double Log2_pos(double x) {
  KIV_ASSERT(x >= 1.0 && x < std::numeric_limits<double>::infinity());
  int count = 0;
  while (x >= 2.0) {
    x /= 2.0;
    ++count;
  }
  return count + LookUpMantissa(x);
}

double Pow2(double x) { return x < 0.0 ? 1.0 / Pow2_impl(-x) : Pow2_impl(x); }

double Pow2_impl(double x) {
  // The power is 2 * Pow2_impl(x - 1) while x >= 1.  Taking the integer part
  // at once gives the same bits: below 1024 every x - 1 is exact and every
  // doubling is exact, as ldexp is; from 1024 on the doubling overflows to
  // infinity whatever the fraction.  It also keeps huge exponents from
  // recursing without bound.
  if (!(x >= 1.0)) return Pow2_lt1(x, 0);
  if (x >= 1024.0) return std::numeric_limits<double>::infinity();
  const int whole = static_cast<int>(x);
  return std::ldexp(Pow2_lt1(x - whole, 0), whole);
}

double Pow2_lt1(double x, int k) {
  KIV_ASSERT(k >= 0 && k <= 32);
  if (k == 32) return 1.0;
  if (x > 0.5) return pow2_chart_bits[k] * Pow2_lt1(2.0 * x - 1.0, k + 1);
  return Pow2_lt1(2.0 * x, k + 1);
}

double Pow(double base, double exponent) {
  return base > 0.0 ? Pow2(exponent * Log2(base)) : IntPow(base, exponent);
}

double IntPow(double base, double exponent) {
  KIV_ASSERT(!(exponent >= 0x1p53));
  // base * IntPow(base, exponent - 1), unrolled: the innermost product comes
  // first, exactly as the recursion would multiply.
  double result = 1.0;
  for (; exponent >= 1.0; exponent -= 1.0) result = base * result;
  return result;
}

}  // namespace kiv
