#include "core/random.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/checkpoint_io.hpp"
#include "core/cpu_features.hpp"
#include "core/failure.hpp"

namespace kiv {

namespace {

constexpr std::int32_t kSeedConstant = Random::kStreamPeriod;
constexpr int kSeedingStride = 21;
constexpr int kWarmUpPasses = 4;
constexpr std::int32_t kLagStart = 31;
// The draw written at a position reads the position 31 ahead, that is 25
// behind, in the cycle of 56; so 25 consecutive draws depend only on values
// drawn before the first of them.
constexpr std::size_t kIndependentRun = 25;

}  // namespace

Random::Random(int seed) { ResetSeed(seed); }

void Random::ResetSeed(int seed) {
  std::uint32_t bits = static_cast<std::uint32_t>(seed);
  if (seed <= 0) {
    const auto second = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::time(nullptr)));
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
    bits = second ^ address;
    // Absolute value in two's complement; the most negative value keeps its
    // bit pattern and is then simply read as unsigned.
    if (static_cast<std::int32_t>(bits) < 0) bits = 0u - bits;
  }
  effective_seed_ = bits % static_cast<std::uint32_t>(kSeedConstant);

  table_.fill(0);
  std::int32_t u = kSeedConstant - static_cast<std::int32_t>(effective_seed_);
  std::int32_t v = 1;
  table_[55] = u;
  // Position 0 is never written here: it enters the cycle holding 0.
  for (int i = 1; i <= 54; ++i) {
    table_[(kSeedingStride * i) % 55] = v;
    const std::int32_t next_v = u - v;
    u = v;
    v = next_v < 0 ? next_v + kModulus : next_v;
  }
  for (int pass = 0; pass < kWarmUpPasses; ++pass) {
    for (int i = 1; i <= 54; ++i) {
      std::int32_t d = table_[i] - table_[1 + (i + 30) % 55];
      if (d < 0) d += kModulus;
      table_[i] = d;
    }
  }
  next_index_ = 0;
  lag_index_ = kLagStart;
  DrawRaw();
}

std::int32_t Random::StreamSeed(std::int32_t seed) {
  if (seed <= 0) {
    throw InternalError("a seed of " + std::to_string(seed) +
                        " takes the clock and has no stream of its own");
  }
  return seed % kSeedConstant == 0 ? kSeedConstant : seed % kSeedConstant;
}

// The effective seed is below 161803398, and 0 stands for 161803398 itself.
std::int32_t Random::GetStreamSeed() const {
  return effective_seed_ == 0 ? kSeedConstant : static_cast<std::int32_t>(effective_seed_);
}

// Chosen by a plain test of the processor, not by clones that the compiler
// resolves when the program loads, so that every compiler builds and links
// both variants in the same way, and tests can run each.
void Random::DrawRawBlock(std::int32_t* out, std::size_t count) {
  if (HasVectorInstructions()) {
    DrawRawBlockVector(out, count);
  } else {
    DrawRawBlockPortable(out, count);
  }
}

void Random::DrawRawBlockPortable(std::int32_t* out, std::size_t count) {
#include "core/random_block_body.inc"
}

#if defined(__x86_64__)
[[gnu::target("avx2")]]
#endif
void Random::DrawRawBlockVector(std::int32_t* out, std::size_t count) {
#include "core/random_block_body.inc"
}

// A raw draw v is an integer, so v < p x 10^9 exactly when v < ceil(p x 10^9).
std::int32_t Random::ChanceBound(double p) {
  const double limit = p * static_cast<double>(kModulus);
  if (!(limit > 0)) return 0;
  if (limit >= static_cast<double>(kModulus)) return kModulus;
  return static_cast<std::int32_t>(std::ceil(limit));
}

// Chosen as DrawRawBlock is.
void Random::MarkBelow(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                       std::uint64_t* words) {
  if (HasWideCompareInstructions()) {
    MarkBelowWide(draws, count, bound, words);
  } else if (HasVectorInstructions()) {
    MarkBelowVector(draws, count, bound, words);
  } else {
    MarkBelowPortable(draws, count, bound, words);
  }
}

void Random::MarkBelowPortable(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                               std::uint64_t* words) {
  for (std::size_t first = 0; first < count; first += 64) {
    const std::size_t bits = std::min<std::size_t>(count - first, 64);
    std::uint64_t word = 0;
    for (std::size_t j = 0; j < bits; ++j) word |= std::uint64_t{draws[first + j] < bound} << j;
    *words++ = word;
  }
}

#if defined(__x86_64__)

// Eight draws a comparison, the lanes' sign bits gathered into a byte; the
// draws past the last eight are compared one by one.
[[gnu::target("avx2")]] void Random::MarkBelowVector(const std::int32_t* draws, std::size_t count,
                                                     std::int32_t bound, std::uint64_t* words) {
  const __m256i bounds = _mm256_set1_epi32(bound);
  for (std::size_t first = 0; first < count; first += 64) {
    const std::size_t bits = std::min<std::size_t>(count - first, 64);
    std::uint64_t word = 0;
    std::size_t j = 0;
    for (; j + 8 <= bits; j += 8) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + first + j));
      const auto below =
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bounds, eight))));
      word |= std::uint64_t{below} << j;
    }
    for (; j < bits; ++j) word |= std::uint64_t{draws[first + j] < bound} << j;
    *words++ = word;
  }
}

// Sixteen draws a comparison straight into a mask, four to a word; the
// last, shorter groups are loaded under a mask, which reads nothing past
// `count`.
[[gnu::target("avx512f")]] void Random::MarkBelowWide(const std::int32_t* draws, std::size_t count,
                                                      std::int32_t bound, std::uint64_t* words) {
  const __m512i bounds = _mm512_set1_epi32(bound);
  std::size_t first = 0;
  for (; first + 64 <= count; first += 64) {
    std::uint64_t word = 0;
    for (std::size_t j = 0; j < 64; j += 16) {
      const __m512i sixteen = _mm512_loadu_si512(draws + first + j);
      word |= std::uint64_t{_mm512_cmplt_epi32_mask(sixteen, bounds)} << j;
    }
    *words++ = word;
  }
  if (first == count) return;
  std::uint64_t word = 0;
  for (std::size_t j = 0; first + j < count; j += 16) {
    const std::size_t lanes = std::min<std::size_t>(count - first - j, 16);
    const auto present = static_cast<__mmask16>((1u << lanes) - 1);
    const __m512i sixteen = _mm512_maskz_loadu_epi32(present, draws + first + j);
    word |= std::uint64_t{_mm512_mask_cmplt_epi32_mask(present, sixteen, bounds)} << j;
  }
  *words = word;
}

#else

void Random::MarkBelowVector(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                             std::uint64_t* words) {
  MarkBelowPortable(draws, count, bound, words);
}

void Random::MarkBelowWide(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                           std::uint64_t* words) {
  MarkBelowPortable(draws, count, bound, words);
}

#endif

void Random::DrawChanceBits(double p, std::uint64_t* words, std::size_t count) {
  constexpr std::size_t kBlockWords = 8;
  const std::int32_t bound = ChanceBound(p);
  std::array<std::int32_t, kBlockWords * 64> raw;
  while (count > 0) {
    const std::size_t taken = std::min(count, raw.size());
    DrawRawBlock(raw.data(), taken);
    MarkBelow(raw.data(), taken, bound, words);
    words += (taken + 63) / 64;
    count -= taken;
  }
}

void Random::Save(CheckpointWriter& out) const {
  out.Values(table_.data(), table_.size());
  out.I32(next_index_);
  out.I32(lag_index_);
  out.U32(effective_seed_);
}

void Random::Load(CheckpointReader& in) {
  const std::vector<std::int32_t> table = in.Values<std::int32_t>();
  const std::int32_t next = in.I32();
  const std::int32_t lag = in.I32();
  const bool in_range = [&] {
    for (const std::int32_t value : table) {
      if (value < 0 || value >= kModulus) return false;
    }
    return next >= 0 && next < kTableSize && lag >= 0 && lag < kTableSize;
  }();
  if (table.size() != table_.size() || !in_range) {
    throw Refusal(in.Label() + " holds a generator state that no generator can have");
  }
  std::copy(table.begin(), table.end(), table_.begin());
  next_index_ = next;
  lag_index_ = lag;
  effective_seed_ = in.U32();
}

}  // namespace kiv
