#include "experiment/batch_rows.hpp"

#include <immintrin.h>

#include "core/cpu_features.hpp"
#include "experiment/landscape_entry.hpp"

namespace internal {

void AddQuotientRowPlain(const double* row, const unsigned __int128* windows, std::size_t offset,
                         std::uint64_t mask, std::size_t count, double* sums) {
  for (std::size_t g = 0; g < count; ++g)
    sums[g] += row[static_cast<std::uint64_t>(windows[g] >> offset) & mask];
}

void AddDrawRowPlain(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                     std::uint64_t mask, std::size_t count, double* sums) {
  for (std::size_t g = 0; g < count; ++g)
    sums[g] += EntryOfDraw(row[static_cast<std::uint64_t>(windows[g] >> offset) & mask]);
}

namespace {

// The windows lie as (low word, high word) pairs: two loads bring eight,
// which a permutation splits into their low and high words.  A shift of 64
// in a lane gives 0, as the high word's part of a window at offset 0 must.
// The shifts, the gathers and the conversion are the masked forms with
// every lane on: the same instructions, without the unset register that the
// plain forms hand the compiler (which then warns that it may be used
// uninitialised).
constexpr __mmask8 kAll = 0xFF;

// What every group of eight windows is cut by.
struct WindowCut {
  __m512i lows;
  __m512i highs;
  __m512i down;
  __m512i up;
  __m512i bits;
};

[[gnu::target("avx512f")]] inline WindowCut CutAt(std::size_t offset, std::uint64_t mask) {
  return {_mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1),
          _mm512_set1_epi64(static_cast<long long>(offset)),
          _mm512_set1_epi64(static_cast<long long>(64 - offset)),
          _mm512_set1_epi64(static_cast<long long>(mask))};
}

// The states of the eight windows at `windows`: their entries' places in the row.
[[gnu::target("avx512f")]] inline __m512i StatesOf(const unsigned __int128* windows, const WindowCut& cut) {
  const __m512i first = _mm512_loadu_si512(windows);
  const __m512i second = _mm512_loadu_si512(windows + 4);
  const __m512i low = _mm512_permutex2var_epi64(first, cut.lows, second);
  const __m512i high = _mm512_permutex2var_epi64(first, cut.highs, second);
  return _mm512_and_si512(_mm512_or_si512(_mm512_maskz_srlv_epi64(kAll, low, cut.down),
                                          _mm512_maskz_sllv_epi64(kAll, high, cut.up)),
                          cut.bits);
}

}  // namespace

[[gnu::target("avx512f")]] void AddQuotientRowWide(const double* row, const unsigned __int128* windows,
                                                   std::size_t offset, std::uint64_t mask, std::size_t count,
                                                   double* sums) {
  const WindowCut cut = CutAt(offset, mask);
  std::size_t g = 0;
  for (; g + 8 <= count; g += 8) {
    const __m512d entries =
        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), kAll, StatesOf(windows + g, cut), row, 8);
    _mm512_storeu_pd(sums + g, _mm512_add_pd(_mm512_loadu_pd(sums + g), entries));
  }
  AddQuotientRowPlain(row, windows + g, offset, mask, count - g, sums + g);
}

// A draw below 10^9 converts to a double exactly, and the vector division
// rounds each lane as the scalar one does.
[[gnu::target("avx512f")]] void AddDrawRowWide(const std::int32_t* row, const unsigned __int128* windows,
                                               std::size_t offset, std::uint64_t mask, std::size_t count,
                                               double* sums) {
  const WindowCut cut = CutAt(offset, mask);
  const __m512d scale = _mm512_set1_pd(1000000000.0);
  std::size_t g = 0;
  for (; g + 8 <= count; g += 8) {
    const __m256i draws =
        _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), kAll, StatesOf(windows + g, cut), row, 4);
    const __m512d entries = _mm512_div_pd(_mm512_maskz_cvtepi32_pd(kAll, draws), scale);
    _mm512_storeu_pd(sums + g, _mm512_add_pd(_mm512_loadu_pd(sums + g), entries));
  }
  AddDrawRowPlain(row, windows + g, offset, mask, count - g, sums + g);
}

namespace {

template <typename Entry>
using RowKernel = void (*)(const Entry*, const unsigned __int128*, std::size_t, std::uint64_t, std::size_t,
                           double*);

// The wide kernel where the processor has AVX-512, else the plain one.
template <typename Entry>
RowKernel<Entry> Fastest(RowKernel<Entry> plain, RowKernel<Entry> wide) {
  return kiv::HasWideVectorInstructions() ? wide : plain;
}

}  // namespace

void AddQuotientRow(const double* row, const unsigned __int128* windows, std::size_t offset,
                    std::uint64_t mask, std::size_t count, double* sums) {
  static const RowKernel<double> kernel = Fastest<double>(AddQuotientRowPlain, AddQuotientRowWide);
  kernel(row, windows, offset, mask, count, sums);
}

void AddDrawRow(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                std::uint64_t mask, std::size_t count, double* sums) {
  static const RowKernel<std::int32_t> kernel = Fastest<std::int32_t>(AddDrawRowPlain, AddDrawRowWide);
  kernel(row, windows, offset, mask, count, sums);
}

}  // namespace internal
