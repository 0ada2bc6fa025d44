#pragma once
// The run's one source of randomness: a subtractive lagged-Fibonacci generator
// over a 56-entry table of integers below one thousand million.
//
// Runs with the same positive seed must draw the same numbers, so every
// constant, the order of the seeding steps and the discarded first draw are
// fixed; nothing here may be "improved" without changing every stored run.
// The generator is a plain value: copying it copies the stream.  The draws are
// inline because mutation and genome creation draw once or twice per bit.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv {

class CheckpointReader;
class CheckpointWriter;

class Random {
 public:
  // Raw draws lie below the modulus; the table holds the last 56 of them.
  static constexpr std::int32_t kModulus = 1000000000;
  static constexpr std::int32_t kTableSize = 56;
  // Seeds are taken modulo this, so positive seeds that differ by it give
  // one stream (StreamSeed).
  static constexpr std::int32_t kStreamPeriod = 161803398;

  // Every field zero, then ResetSeed(seed).
  explicit Random(int seed);

  // Restarts the stream.  A seed of 0 or below takes a clock-based value: the
  // wall-clock second mixed with the low 32 bits of this object's address, so
  // two generators seeded in the same second still differ.
  void ResetSeed(int seed);

  // The seed the table was built from: the (possibly clock-based) seed read as
  // unsigned, modulo 161803398.
  std::uint32_t GetEffectiveSeed() const { return effective_seed_; }

  // Positive seeds that differ by a multiple of 161803398 give one stream:
  // seeds 1 to 161803398 give distinct streams, and every positive seed
  // gives the stream of one of them.  This is that one, the smallest
  // positive seed of the stream of `seed`; a seed of 0 or below, which takes
  // the clock, is an internal error.
  static std::int32_t StreamSeed(std::int32_t seed);
  // The smallest positive seed of this generator's stream, also when its
  // seed came from the clock: seeding a fresh generator with it repeats the
  // stream.
  std::int32_t GetStreamSeed() const;

  // One step of the generator: a value in [0, 1000000000).
  std::int32_t DrawRaw() {
    if (++next_index_ == kTableSize) next_index_ = 0;
    if (++lag_index_ == kTableSize) lag_index_ = 0;
    std::int32_t d = table_[next_index_] - table_[lag_index_];
    if (d < 0) d += kModulus;
    table_[next_index_] = d;
    return d;
  }

  // A value in [0, 1); never 1.0, since raw draws stay below the modulus.
  double DrawFraction() { return DrawRaw() / static_cast<double>(kModulus); }

  // A value in [0, max) for max of at least 1, and 0 for max 0.  One draw
  // either way, so that callers stay in step whatever max they pass.
  std::uint32_t DrawBelow(std::uint64_t max) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(DrawFraction() * static_cast<double>(max)));
  }

  // True with probability p: the raw draw compared with p scaled to the
  // modulus, so p <= 0 is never and p >= 1 always true.  Always one draw.
  bool DrawChance(double p) { return static_cast<double>(DrawRaw()) < p * static_cast<double>(kModulus); }

  // The next `count` draws of the stream into `out`, exactly as `count`
  // calls of DrawRaw would give them and leaving the generator where they
  // would, computed several at a time (see random.cpp), by the variant
  // that this processor runs best.
  void DrawRawBlock(std::int32_t* out, std::size_t count);
  // Each variant: plain, and in 256-bit registers (HasVectorInstructions).
  void DrawRawBlockPortable(std::int32_t* out, std::size_t count);
  void DrawRawBlockVector(std::int32_t* out, std::size_t count);

  // The raw draws for which DrawChance(p) is true are those below this
  // bound: 0 for never, 1000000000 for always.
  static std::int32_t ChanceBound(double p);

  // The draws below `bound` among the `count` at `draws`, as bits: bit j of
  // the result is draws[j] < bound, bit 0 the lowest of words[0]; the bits
  // of the last word beyond `count` are zero.  By the variant that this
  // processor runs best; each variant is the plain one's comparisons, side
  // by side: plain, in 256-bit registers (HasVectorInstructions) and in
  // 512-bit registers (HasWideCompareInstructions).
  static void MarkBelow(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                        std::uint64_t* words);
  static void MarkBelowPortable(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                                std::uint64_t* words);
  static void MarkBelowVector(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                              std::uint64_t* words);
  static void MarkBelowWide(const std::int32_t* draws, std::size_t count, std::int32_t bound,
                            std::uint64_t* words);

  // `count` calls of DrawChance(p) as bits, bit j of the result the j-th
  // call's answer, bit 0 the lowest of words[0]; the bits of the last word
  // beyond `count` are zero.  The draws and the state after them are those
  // of the calls, taken in blocks (DrawRawBlock) and compared with
  // ChanceBound(p) (MarkBelow).
  void DrawChanceBits(double p, std::uint64_t* words, std::size_t count);

  // The whole state: the table, both cursors and the effective seed.
  void Save(CheckpointWriter& out) const;
  void Load(CheckpointReader& in);

  int GetNextIndex() const { return next_index_; }
  int GetLagIndex() const { return lag_index_; }

 private:
  std::array<std::int32_t, kTableSize> table_{};
  std::int32_t next_index_ = 0;
  std::int32_t lag_index_ = 0;
  std::uint32_t effective_seed_ = 0;
};

}  // namespace kiv
