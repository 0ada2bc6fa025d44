#include "experiment/batch_rows.hpp"

#include <immintrin.h>

#include "core/cpu_features.hpp"

namespace internal {

void AddQuotientRowPlain(const double* row, const unsigned __int128* windows, std::size_t offset,
                         std::uint64_t mask, std::size_t count, double* sums) {
  for (std::size_t g = 0; g < count; ++g)
    sums[g] += row[static_cast<std::uint64_t>(windows[g] >> offset) & mask];
}

// The windows lie as (low word, high word) pairs: two loads bring eight,
// which a permutation splits into their low and high words.  A shift of 64
// in a lane gives 0, as the high word's part of a window at offset 0 must.
// The shifts and the gather are the masked forms with every lane on: the
// same instructions, without the unset register that the plain forms hand
// the compiler (which then warns that it may be used uninitialised).
[[gnu::target("avx512f")]] void AddQuotientRowWide(const double* row, const unsigned __int128* windows,
                                                   std::size_t offset, std::uint64_t mask, std::size_t count,
                                                   double* sums) {
  constexpr __mmask8 kAll = 0xFF;
  const __m512i lows = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i highs = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i down = _mm512_set1_epi64(static_cast<long long>(offset));
  const __m512i up = _mm512_set1_epi64(static_cast<long long>(64 - offset));
  const __m512i bits = _mm512_set1_epi64(static_cast<long long>(mask));
  std::size_t g = 0;
  for (; g + 8 <= count; g += 8) {
    const __m512i first = _mm512_loadu_si512(windows + g);
    const __m512i second = _mm512_loadu_si512(windows + g + 4);
    const __m512i low = _mm512_permutex2var_epi64(first, lows, second);
    const __m512i high = _mm512_permutex2var_epi64(first, highs, second);
    const __m512i state = _mm512_and_si512(
        _mm512_or_si512(_mm512_maskz_srlv_epi64(kAll, low, down), _mm512_maskz_sllv_epi64(kAll, high, up)),
        bits);
    const __m512d entries = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), kAll, state, row, 8);
    _mm512_storeu_pd(sums + g, _mm512_add_pd(_mm512_loadu_pd(sums + g), entries));
  }
  AddQuotientRowPlain(row, windows + g, offset, mask, count - g, sums + g);
}

void AddQuotientRow(const double* row, const unsigned __int128* windows, std::size_t offset,
                    std::uint64_t mask, std::size_t count, double* sums) {
  static const bool wide = kiv::HasWideVectorInstructions();
  if (wide)
    AddQuotientRowWide(row, windows, offset, mask, count, sums);
  else
    AddQuotientRowPlain(row, windows, offset, mask, count, sums);
}

}  // namespace internal
