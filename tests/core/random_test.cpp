#include "core/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/cpu_features.hpp"
#include "core/failure.hpp"

namespace kiv {
namespace {

constexpr int kSeedConstant = 161803398;

// From tools/random_known_values.py, an independent rendering of the algorithm.
struct KnownStream {
  int seed;
  std::array<std::int32_t, 10> draws;
};
const KnownStream known_streams[] = {
    {1,
     {715119168, 950102458, 874393600, 534194424, 631586247, 891029795, 257547683, 931635120, 249050492,
      715817245}},
    {101,
     {926155668, 144809358, 387802900, 926677024, 887403047, 61440495, 798047683, 779280920, 128276892,
      720693245}},
    {161803398,
     {323008803, 168155389, 459259507, 390269598, 919028079, 609325688, 792142683, 923158662, 500258228,
      885768485}},
    {161803399,
     {715119168, 950102458, 874393600, 534194424, 631586247, 891029795, 257547683, 931635120, 249050492,
      715817245}},
    {2147483647,
     {155446448, 810026, 139312496, 878926296, 119593543, 23541299, 723707683, 666385296, 193295100,
      840471965}},
};

TEST(Random, PositiveSeedsDrawTheKnownStreams) {
  for (const KnownStream& known : known_streams) {
    Random random(known.seed);
    for (std::int32_t expected : known.draws) EXPECT_EQ(random.DrawRaw(), expected) << "seed " << known.seed;
  }
}

// `a` is the smallest positive seed of the stream of `b`.
TEST(Random, SeedsOneCycleApartDrawTheSameStreamWhoseSmallestSeedIsKnown) {
  struct Case {
    int a;
    int b;
  };
  const Case cases[] = {
      {5, 5 + kSeedConstant},
      {7, 323606803},
      {kSeedConstant, 2 * kSeedConstant},  // both have effective seed 0
      {1, 1 + 13 * kSeedConstant},
      {kSeedConstant - 1, 2 * kSeedConstant - 1},
      {44039473, 2147483647},  // the largest seed: 13 cycles and 44039473
  };
  for (const Case& c : cases) {
    Random a(c.a);
    Random b(c.b);
    EXPECT_EQ(a.GetEffectiveSeed(), b.GetEffectiveSeed());
    EXPECT_EQ(Random::StreamSeed(c.a), c.a);
    EXPECT_EQ(Random::StreamSeed(c.b), c.a);
    EXPECT_EQ(b.GetStreamSeed(), c.a);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(a.DrawRaw(), b.DrawRaw()) << c.a << " vs " << c.b << " at " << i;
  }
  EXPECT_EQ(Random(2 * kSeedConstant).GetEffectiveSeed(), 0u);
  EXPECT_THROW(Random::StreamSeed(0), InternalError);
  EXPECT_THROW(Random::StreamSeed(-1), InternalError);
}

// Seeds 1 to 161803398 are distinct streams; the seeds at the edges of the
// cycle and its neighbours draw different first values.
TEST(Random, TheSeedsOfOneCycleDrawDistinctStreams) {
  std::set<std::vector<std::int32_t>> starts;
  const int seeds[] = {1, 2, 3, kSeedConstant / 2, kSeedConstant - 2, kSeedConstant - 1, kSeedConstant};
  for (const int seed : seeds) {
    Random random(seed);
    std::vector<std::int32_t> start;
    for (int i = 0; i < 4; ++i) start.push_back(random.DrawRaw());
    EXPECT_TRUE(starts.insert(start).second) << seed;
  }
}

TEST(Random, ResetSeedRestartsTheStreamAndCopiesContinueIt) {
  Random fresh(42);
  Random reused(7);
  for (int i = 0; i < 100; ++i) reused.DrawRaw();
  reused.ResetSeed(42);
  Random copy = fresh;
  for (int i = 0; i < 100; ++i) {
    const std::int32_t value = fresh.DrawRaw();
    ASSERT_EQ(reused.DrawRaw(), value);
    ASSERT_EQ(copy.DrawRaw(), value);
  }
}

TEST(Random, CursorsStartAtOneAndThirtyTwoAndWrapToZero) {
  Random random(3);
  EXPECT_EQ(random.GetNextIndex(), 1);
  EXPECT_EQ(random.GetLagIndex(), 32);
  for (int i = 0; i < 55; ++i) random.DrawRaw();
  EXPECT_EQ(random.GetNextIndex(), 0);
  EXPECT_EQ(random.GetLagIndex(), 31);
  for (int i = 0; i < 25; ++i) random.DrawRaw();
  EXPECT_EQ(random.GetLagIndex(), 0);
}

TEST(Random, EveryDrawStaysInItsRange) {
  Random random(9);
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t raw = random.DrawRaw();
    ASSERT_GE(raw, 0);
    ASSERT_LT(raw, 1000000000);
    const double fraction = random.DrawFraction();
    ASSERT_GE(fraction, 0.0);
    ASSERT_LT(fraction, 1.0);
    ASSERT_LT(random.DrawBelow(7), 7u);
    ASSERT_EQ(random.DrawBelow(1), 0u);
  }
}

TEST(Random, DerivedDrawsFollowTheRawDrawOneForOne) {
  Random random(77);
  for (int i = 0; i < 5000; ++i) {
    Random twin = random;
    const std::int32_t raw = twin.DrawRaw();
    switch (i % 6) {
      case 0:
        ASSERT_EQ(random.DrawChance(0.5), raw < 500000000);
        break;
      case 1:
        ASSERT_FALSE(random.DrawChance(i % 12 == 1 ? 0.0 : -3.0));
        break;
      case 2:
        ASSERT_TRUE(random.DrawChance(i % 12 == 2 ? 1.0 : 5.0));
        break;
      case 3:
        ASSERT_EQ(random.DrawBelow(0), 0u);
        break;
      case 4: {
        // Far above 2^32, the product keeps only its low 32 bits.
        const std::uint64_t max = std::uint64_t{1} << 40;
        const auto product = static_cast<std::uint64_t>(raw / 1000000000.0 * static_cast<double>(max));
        ASSERT_EQ(random.DrawBelow(max), static_cast<std::uint32_t>(product));
        break;
      }
      default:
        ASSERT_EQ(random.DrawFraction(), raw / 1000000000.0);
    }
    ASSERT_EQ(random.GetNextIndex(), twin.GetNextIndex());
  }
}

// A processor variant by name, and whether this machine runs it; a variant
// it lacks is skipped with a message.
struct Variant {
  const char* name;
  bool (*runs)();
};
// Test names and messages show the variant's name, not its bytes.
template <typename VARIANT>
requires std::derived_from<VARIANT, Variant>
void PrintTo(const VARIANT& variant, std::ostream* out) { *out << variant.name; }
bool Always() { return true; }
template <typename VARIANT>
std::string VariantName(const testing::TestParamInfo<VARIANT>& info) {
  return info.param.name;
}
#define NKOEE_SKIP_VARIANT_THE_MACHINE_LACKS(variant)                              \
  if (!(variant).runs()) {                                                         \
    GTEST_SKIP() << "this processor has no " << (variant).name << " instructions"; \
  }

using BlockDraw = void (Random::*)(std::int32_t*, std::size_t);
struct BlockVariant : Variant {
  BlockDraw draw;
};

class DrawRawBlockVariant : public testing::TestWithParam<BlockVariant> {};

// Blocks of every length from 0 to past the table's size and beyond one
// internal block, starting at every cursor position, interleaved with
// single draws: by the chosen variant and by every variant this machine runs.
TEST_P(DrawRawBlockVariant, BlocksOfDrawsAreTheStreamDrawByDraw) {
  NKOEE_SKIP_VARIANT_THE_MACHINE_LACKS(GetParam());
  const BlockDraw draw = GetParam().draw;
  Random blocks(2024);
  Random single(2024);
  Random lengths(9);
  std::vector<std::int32_t> out(1500);
  std::size_t drawn = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t count = i < 600 ? static_cast<std::size_t>(i) : lengths.DrawBelow(1400);
    (blocks.*draw)(out.data(), count);
    for (std::size_t j = 0; j < count; ++j) ASSERT_EQ(out[j], single.DrawRaw()) << i << " " << j;
    drawn += count;
    for (std::uint32_t j = lengths.DrawBelow(3); j > 0; --j) ASSERT_EQ(blocks.DrawRaw(), single.DrawRaw());
    ASSERT_EQ(blocks.GetNextIndex(), single.GetNextIndex());
    ASSERT_EQ(blocks.GetLagIndex(), single.GetLagIndex());
  }
  EXPECT_GT(drawn, 1000000u);
}

INSTANTIATE_TEST_SUITE_P(Random, DrawRawBlockVariant,
                         testing::Values(BlockVariant{{"chosen", Always}, &Random::DrawRawBlock},
                                         BlockVariant{{"portable", Always}, &Random::DrawRawBlockPortable},
                                         BlockVariant{{"AVX2", HasVectorInstructions},
                                                      &Random::DrawRawBlockVector}),
                         VariantName<BlockVariant>);

using Marker = void (*)(const std::int32_t*, std::size_t, std::int32_t, std::uint64_t*);
struct MarkVariant : Variant {
  Marker mark;
};

class MarkBelowVariant : public testing::TestWithParam<MarkVariant> {};

// Every count from 0 to past five words, each starting at every offset of a
// 64-byte line, with bounds at, just beside and between the draws' values,
// 0 and the modulus: each bit is the plain comparison of its draw, the rest
// of the last word clear, and nothing written past it or read past `count`
// (a read past it would see the sentinels, all below every bound but 0).
TEST_P(MarkBelowVariant, MarksAreTheDrawsBelowTheBoundOneByOne) {
  NKOEE_SKIP_VARIANT_THE_MACHINE_LACKS(GetParam());
  const Marker mark = GetParam().mark;
  Random random(77);
  std::vector<std::int32_t> storage(400);
  std::vector<std::uint64_t> words(8);
  std::size_t marked = 0;
  for (std::size_t count = 0; count <= 330; ++count) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::fill(storage.begin(), storage.end(), 0);
      std::int32_t* draws = storage.data() + offset;
      for (std::size_t j = 0; j < count; ++j) draws[j] = random.DrawRaw();
      const std::int32_t picked = count > 0 ? draws[random.DrawBelow(count)] : 5;
      for (const std::int32_t bound : {0, 1, picked - 1, picked, picked + 1, 5000000, 500000000,
                                       Random::kModulus - 1, Random::kModulus}) {
        std::fill(words.begin(), words.end(), ~std::uint64_t{0});
        mark(draws, count, bound, words.data());
        for (std::size_t j = 0; j < count; ++j) {
          ASSERT_EQ((words[j / 64] >> (j % 64)) & 1, draws[j] < bound ? 1u : 0u)
              << count << " " << offset << " " << bound << " " << j;
          marked += draws[j] < bound;
        }
        if (count % 64 != 0) {
          ASSERT_EQ(words[count / 64] >> (count % 64), 0u) << count << " " << bound;
        }
        ASSERT_EQ(words[(count + 63) / 64], ~std::uint64_t{0}) << "wrote past the words of " << count;
      }
    }
  }
  EXPECT_GT(marked, 100000u);
}

INSTANTIATE_TEST_SUITE_P(
    Random, MarkBelowVariant,
    testing::Values(MarkVariant{{"chosen", Always}, &Random::MarkBelow},
                    MarkVariant{{"portable", Always}, &Random::MarkBelowPortable},
                    MarkVariant{{"AVX2", HasVectorInstructions}, &Random::MarkBelowVector},
                    MarkVariant{{"AVX512F", HasWideCompareInstructions}, &Random::MarkBelowWide}),
    VariantName<MarkVariant>);

// A raw draw below the bound is exactly a DrawChance that is true, at every
// raw value near the bound and for probabilities whose scaled value is an
// integer, just above or below one, out of range, or NaN.
TEST(Random, ChanceBoundsDecideAsDrawChance) {
  const double probabilities[] = {0.0,          -1.0, 1e-9,         1e-9 + 1e-25, 4e-10,
                                  0.005,        0.5,  0.5000000001, 0.1234567891, 0.999999999,
                                  0.9999999995, 1.0,  2.0,          std::nan("")};
  for (const double p : probabilities) {
    const std::int32_t bound = Random::ChanceBound(p);
    const double limit = p * 1000000000.0;
    for (std::int64_t v = std::int64_t{bound} - 3; v <= std::int64_t{bound} + 3; ++v) {
      if (v < 0 || v >= 1000000000) continue;
      EXPECT_EQ(v < bound, static_cast<double>(v) < limit) << p << " " << v;
    }
  }
  Random random(5);
  for (int i = 0; i < 20000; ++i) {
    const double p = random.DrawFraction();
    Random twin = random;
    const std::int32_t raw = twin.DrawRaw();
    ASSERT_EQ(random.DrawChance(p), raw < Random::ChanceBound(p)) << p;
  }
}

// Bits of every count from 0 to past one internal block, and longer ones,
// interleaved with single draws: each bit the DrawChance of the same draw,
// the rest of the last word clear, and the generator left where the calls
// leave it.  Probabilities out of range and with a fractional bound too.
TEST(Random, ChanceBitsAreDrawChanceCallByCall) {
  const double probabilities[] = {0.5, 0.005, 0.1234567891, 0.0, -1.0, 1.0, 2.0};
  for (const double p : probabilities) {
    SCOPED_TRACE(p);
    Random bits(808);
    Random single(808);
    Random lengths(3);
    std::vector<std::uint64_t> words(41);
    for (int i = 0; i < 1200; ++i) {
      const std::size_t count = i < 700 ? static_cast<std::size_t>(i) : lengths.DrawBelow(2500);
      std::fill(words.begin(), words.end(), ~std::uint64_t{0});
      bits.DrawChanceBits(p, words.data(), count);
      for (std::size_t j = 0; j < count; ++j) {
        ASSERT_EQ((words[j / 64] >> (j % 64)) & 1, single.DrawChance(p) ? 1u : 0u) << i << " " << j;
      }
      if (count % 64 != 0) {
        ASSERT_EQ(words[count / 64] >> (count % 64), 0u) << i;
      }
      ASSERT_EQ(words[(count + 63) / 64], ~std::uint64_t{0}) << "wrote past the words of " << count;
      ASSERT_EQ(bits.DrawRaw(), single.DrawRaw()) << i;
      ASSERT_EQ(bits.GetNextIndex(), single.GetNextIndex());
      ASSERT_EQ(bits.GetLagIndex(), single.GetLagIndex());
    }
  }
}

std::uint32_t ClockSeed(std::time_t second, const Random& random) {
  std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(second)) ^
                       static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&random));
  if (static_cast<std::int32_t>(bits) < 0) bits = 0u - bits;
  return bits % kSeedConstant;
}

TEST(Random, SeedsOfZeroOrBelowMixTheClockWithTheAddressAndCanBeRepeated) {
  for (int seed : {0, -7}) {
    Random random(1);
    const std::time_t before = std::time(nullptr);
    random.ResetSeed(seed);
    const std::time_t after = std::time(nullptr);
    std::set<std::uint32_t> expected;
    for (std::time_t second = before; second <= after; ++second) expected.insert(ClockSeed(second, random));
    EXPECT_TRUE(expected.count(random.GetEffectiveSeed())) << "seed " << seed;

    // The repeat a clock-seeded run's recorded seed promises.
    Random repeat(random.GetStreamSeed());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(repeat.DrawRaw(), random.DrawRaw());
  }
}

}  // namespace
}  // namespace kiv
