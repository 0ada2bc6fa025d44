#include "world/close_pairs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kiv::internal {

namespace {

// The distance of genomes x and y counted on from `distance`, the distance
// over their words before `from`, word by word until it reaches the cut.
// Inlined into each finder, so that those built for the popcount
// instruction use it.
[[gnu::always_inline]] inline std::uint32_t DistanceUpToCut(const std::uint64_t* x, const std::uint64_t* y,
                                                            std::size_t from, std::size_t word_count,
                                                            std::uint32_t distance, std::uint32_t cut) {
  for (std::size_t w = from; w < word_count && distance < cut; ++w) {
    distance += static_cast<std::uint32_t>(std::popcount(x[w] ^ y[w]));
  }
  return distance;
}

// The pairs of genome a with the genomes marked in `bits` (bit i: genome
// base + i) whose whole distance is below the cut, appended in ascending
// order; false when they pass the cap.
[[gnu::always_inline]] inline bool AddMarkedPairs(const PairSearch& search, std::size_t a, std::size_t base,
                                                  std::uint64_t bits, std::vector<ClosePair>& pairs) {
  const std::uint64_t* wa = search.words + a * search.word_count;
  for (; bits != 0; bits &= bits - 1) {
    const std::size_t b = base + static_cast<std::size_t>(std::countr_zero(bits));
    const std::uint32_t distance =
        DistanceUpToCut(wa, search.words + b * search.word_count, 0, search.word_count, 0, search.cut);
    if (distance >= search.cut) continue;
    if (pairs.size() >= search.max_pairs) return false;
    pairs.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), distance});
  }
  return true;
}

// The body of the two scalar finders; inlined into each, so that the one
// built for the popcount instruction uses it.  A distance is counted word by
// word only until it reaches the cut; the first two words, which is where
// most pairs of long genomes reach it, without a test between them.
[[gnu::always_inline]] inline bool FindClosePairsBody(const PairSearch& search,
                                                      std::vector<ClosePair>& pairs) {
  const auto [words, count, word_count, cut, max_pairs] = search;
  if (cut == 0) return true;
  const std::size_t head = word_count < 2 ? word_count : 2;
  for (std::size_t a = 0; a < count; ++a) {
    const std::uint64_t* wa = words + a * word_count;
    const std::uint64_t a0 = head > 0 ? wa[0] : 0;
    const std::uint64_t a1 = head > 1 ? wa[1] : 0;
    for (std::size_t b = a + 1; b < count; ++b) {
      const std::uint64_t* wb = words + b * word_count;
      std::uint32_t distance = 0;
      if (head == 2) {
        distance = static_cast<std::uint32_t>(std::popcount(a0 ^ wb[0]) + std::popcount(a1 ^ wb[1]));
      } else if (head == 1) {
        distance = static_cast<std::uint32_t>(std::popcount(a0 ^ wb[0]));
      }
      if (distance >= cut) continue;
      distance = DistanceUpToCut(wa, wb, head, word_count, distance, cut);
      if (distance < cut) {
        if (pairs.size() >= max_pairs) return false;
        pairs.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), distance});
      }
    }
  }
  return true;
}

// The body of both variants of FindCloseGenomes; the distance to each
// genome is counted only until it reaches the cut.
[[gnu::always_inline]] inline void FindCloseGenomesBody(const PairSearch& search, const std::uint64_t* genome,
                                                        std::vector<CloseGenome>& close) {
  for (std::size_t other = 0; other < search.count; ++other) {
    const std::uint64_t* words = search.words + other * search.word_count;
    const std::uint32_t distance = DistanceUpToCut(genome, words, 0, search.word_count, 0, search.cut);
    if (distance < search.cut) close.push_back({static_cast<std::uint32_t>(other), distance});
  }
}

}  // namespace

void FindCloseGenomesPortable(const PairSearch& search, const std::uint64_t* genome,
                              std::vector<CloseGenome>& close) {
  FindCloseGenomesBody(search, genome, close);
}

bool FindClosePairsPortable(const PairSearch& search, std::vector<ClosePair>& pairs) {
  return FindClosePairsBody(search, pairs);
}

#if defined(__x86_64__)

[[gnu::target("popcnt")]] bool FindClosePairsPopcount(const PairSearch& search,
                                                      std::vector<ClosePair>& pairs) {
  return FindClosePairsBody(search, pairs);
}

[[gnu::target("popcnt")]] void FindCloseGenomesPopcount(const PairSearch& search, const std::uint64_t* genome,
                                                        std::vector<CloseGenome>& close) {
  FindCloseGenomesBody(search, genome, close);
}

namespace {

// The bits set in each byte of `x`: each nibble's count looked up in a table.
[[gnu::target("avx2")]] inline __m256i ByteCounts(__m256i x) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i low_counts = _mm256_shuffle_epi8(table, _mm256_and_si256(x, low));
  const __m256i high_counts = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
  return _mm256_add_epi8(low_counts, high_counts);
}

// The distances over the first two words from genome a (`a0`, `a1` in every
// lane) to four genomes whose words are at `first` and `second`.  A byte
// counts at most 16 bits.
[[gnu::target("avx2")]] inline __m256i HeadDistances(__m256i a0, __m256i a1, const std::uint64_t* first,
                                                     const std::uint64_t* second) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
  const __m256i bytes =
      _mm256_add_epi8(ByteCounts(_mm256_xor_si256(x, a0)), ByteCounts(_mm256_xor_si256(y, a1)));
  return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// A bit for each lane of `distance` below the cut.
[[gnu::target("avx2")]] inline unsigned Below(__m256i cut, __m256i distance) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(cut, distance))));
}

}  // namespace

// Genome a against eight genomes at once, in the 64-bit lanes of two
// registers, over their first two words: genomes of one word have the
// scalar finder.  The genomes are transposed first, so that word w of four
// consecutive genomes is one load.  A row makes two passes: the first marks,
// without a branch, which genomes are below the cut over those two words (a
// few percent in a population of several peaks); the second walks the marks
// and counts each marked distance whole, stopping at the cut.
[[gnu::target("avx2,popcnt")]] bool FindClosePairsVector(const PairSearch& search,
                                                         std::vector<std::uint64_t>& columns,
                                                         std::vector<ClosePair>& pairs) {
  const auto [words, count, word_count, cut, max_pairs] = search;
  if (cut == 0 || count < 2 || word_count < 2) return FindClosePairsBody(search, pairs);
  constexpr std::size_t kLanes = 8;
  // Padding after each column, so that the last loads of a row stay inside
  // it (their marks are cleared); then one mark byte per eight genomes, in
  // whole words.
  const std::size_t stride = count + kLanes - 1;
  const std::size_t mark_words = (count + kLanes * 8 - 1) / (kLanes * 8) + 1;
  columns.assign(2 * stride + mark_words, 0);
  for (std::size_t g = 0; g < count; ++g) {
    columns[g] = words[g * word_count];
    columns[stride + g] = words[g * word_count + 1];
  }
  const std::uint64_t* first = columns.data();
  const std::uint64_t* second = columns.data() + stride;
  std::uint64_t* mark_word = columns.data() + 2 * stride;
  auto* marks = reinterpret_cast<unsigned char*>(mark_word);
  const __m256i cut_lanes = _mm256_set1_epi64x(cut);
  for (std::size_t a = 0; a + 1 < count; ++a) {
    const std::uint64_t* wa = words + a * word_count;
    const __m256i a0 = _mm256_set1_epi64x(static_cast<long long>(wa[0]));
    const __m256i a1 = _mm256_set1_epi64x(static_cast<long long>(wa[1]));
    const std::size_t from = a + 1;
    const std::size_t groups = (count - from + kLanes - 1) / kLanes;
    for (std::size_t group = 0; group < groups; ++group) {
      const std::size_t b = from + group * kLanes;
      const unsigned low = Below(cut_lanes, HeadDistances(a0, a1, first + b, second + b));
      const unsigned high = Below(cut_lanes, HeadDistances(a0, a1, first + b + 4, second + b + 4));
      marks[group] = static_cast<unsigned char>(low | high << 4);
    }
    if ((count - from) % kLanes != 0)
      marks[groups - 1] &= static_cast<unsigned char>((1u << ((count - from) % kLanes)) - 1);
    const std::size_t words_marked = (groups + 7) / 8;
    for (std::size_t m = 0; m < words_marked; ++m) {
      std::uint64_t bits = mark_word[m];
      if (m + 1 == words_marked && groups % 8 != 0) bits &= (std::uint64_t{1} << (groups % 8 * 8)) - 1;
      if (!AddMarkedPairs(search, a, from + m * 64, bits, pairs)) return false;
    }
  }
  return true;
}

// Four genomes a against eight others b at once, each pair in a 64-bit lane
// of a 512-bit register, counted with the popcount instruction of each lane.
// The first two words of every genome are transposed, so that word w of
// eight consecutive genomes is one aligned load, which the four rows share.
// A block of four rows makes two passes: the first marks, without a branch,
// the pairs below the cut over those two words (a few percent in a
// population of several peaks, and they come in clusters); the second walks
// each row's marks in turn, so that the pairs come out in (a, b) order, and
// counts each marked distance whole, stopping at the cut.  Genomes of one
// word have the scalar finder.
[[gnu::target("avx512f,avx512vpopcntdq,popcnt")]] bool FindClosePairsWide(const PairSearch& search,
                                                                          std::vector<std::uint64_t>& columns,
                                                                          std::vector<ClosePair>& pairs) {
  const auto [words, count, word_count, cut, max_pairs] = search;
  if (cut == 0 || count < 2 || word_count < 2) return FindClosePairsBody(search, pairs);
  constexpr std::size_t kLanes = 8;
  constexpr std::size_t kRows = 4;
  // Two columns of whole groups, the first starting on a cache line; then,
  // for each row of a block, a mark byte per group, in whole words.
  const std::size_t groups = (count + kLanes - 1) / kLanes;
  const std::size_t stride = groups * kLanes;
  const std::size_t mark_words = (groups + kLanes - 1) / kLanes + 1;
  columns.resize(2 * stride + kRows * mark_words + kLanes - 1);
  const std::size_t misalignment =
      reinterpret_cast<std::uintptr_t>(columns.data()) / sizeof(std::uint64_t) % kLanes;
  std::uint64_t* const first = columns.data() + (kLanes - misalignment) % kLanes;
  std::uint64_t* const second = first + stride;
  for (std::size_t g = 0; g < count; ++g) {
    first[g] = words[g * word_count];
    second[g] = words[g * word_count + 1];
  }
  std::fill(first + count, first + stride, 0);
  std::fill(second + count, second + stride, 0);
  std::uint64_t* const mark_rows = second + stride;
  const __m512i cut_lanes = _mm512_set1_epi64(cut);
  for (std::size_t a0 = 0; a0 + 1 < count; a0 += kRows) {
    const std::size_t rows = count - 1 - a0 < kRows ? count - 1 - a0 : kRows;
    __m512i first_words[kRows];
    __m512i second_words[kRows];
    for (std::size_t r = 0; r < kRows; ++r) {
      const std::uint64_t* wa = words + (a0 + (r < rows ? r : 0)) * word_count;
      first_words[r] = _mm512_set1_epi64(static_cast<long long>(wa[0]));
      second_words[r] = _mm512_set1_epi64(static_cast<long long>(wa[1]));
    }
    // Marks from the group that holds genome a0 + 1 on.
    const std::size_t from_group = (a0 + 1) / kLanes;
    auto* const marks = reinterpret_cast<unsigned char*>(mark_rows);
    const std::size_t row_bytes = mark_words * sizeof(std::uint64_t);
    for (std::size_t group = from_group; group < groups; ++group) {
      const __m512i x = _mm512_load_si512(first + group * kLanes);
      const __m512i y = _mm512_load_si512(second + group * kLanes);
      for (std::size_t r = 0; r < kRows; ++r) {
        const __m512i head = _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_xor_si512(x, first_words[r])),
                                              _mm512_popcnt_epi64(_mm512_xor_si512(y, second_words[r])));
        marks[r * row_bytes + group - from_group] =
            static_cast<unsigned char>(_mm512_cmplt_epu64_mask(head, cut_lanes));
      }
    }
    // Bit i of a row's marks is genome from_group * 8 + i.
    const std::size_t marked_words = (groups - from_group + kLanes - 1) / kLanes;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t a = a0 + r;
      const std::uint64_t* row = mark_rows + r * mark_words;
      for (std::size_t m = 0; m < marked_words; ++m) {
        const std::size_t base = from_group * kLanes + m * 64;
        std::uint64_t bits = row[m];
        // Only genomes after a, and before the count.
        if (base <= a) bits &= a - base >= 63 ? 0 : ~std::uint64_t{0} << (a - base + 1);
        if (count - base < 64) bits &= (std::uint64_t{1} << (count - base)) - 1;
        if (!AddMarkedPairs(search, a, base, bits, pairs)) return false;
      }
    }
  }
  return true;
}

#else  // no instruction finders: all fall back to the portable one

bool FindClosePairsPopcount(const PairSearch& search, std::vector<ClosePair>& pairs) {
  return FindClosePairsBody(search, pairs);
}
void FindCloseGenomesPopcount(const PairSearch& search, const std::uint64_t* genome,
                              std::vector<CloseGenome>& close) {
  FindCloseGenomesBody(search, genome, close);
}
bool FindClosePairsVector(const PairSearch& search, std::vector<std::uint64_t>&,
                          std::vector<ClosePair>& pairs) {
  return FindClosePairsBody(search, pairs);
}
bool FindClosePairsWide(const PairSearch& search, std::vector<std::uint64_t>&,
                        std::vector<ClosePair>& pairs) {
  return FindClosePairsBody(search, pairs);
}

#endif

bool FindClosePairs(const PairSearch& search, std::vector<std::uint64_t>& columns,
                    std::vector<ClosePair>& pairs) {
  if (HasWideVectorInstructions()) return FindClosePairsWide(search, columns, pairs);
  if (HasVectorInstructions()) return FindClosePairsVector(search, columns, pairs);
  if (HasPopcountInstruction()) return FindClosePairsPopcount(search, pairs);
  return FindClosePairsPortable(search, pairs);
}

void FindCloseGenomes(const PairSearch& search, const std::uint64_t* genome,
                      std::vector<CloseGenome>& close) {
  if (HasPopcountInstruction()) {
    FindCloseGenomesPopcount(search, genome, close);
  } else {
    FindCloseGenomesPortable(search, genome, close);
  }
}

}  // namespace kiv::internal
