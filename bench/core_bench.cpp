// Costs of the draws and genome operations that every generation repeats
// hundreds of thousands of times.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/cpu_features.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"

namespace {

constexpr std::size_t kGenomeBits = 200;

kiv::BitVector RandomGenome(kiv::Random& random) {
  kiv::BitVector genome(kGenomeBits);
  for (std::size_t i = 0; i < kGenomeBits; ++i) genome.WriteBit(i, random.DrawChance(0.5));
  return genome;
}

void BM_DrawRaw(benchmark::State& state) {
  kiv::Random random(1);
  for (auto _ : state) benchmark::DoNotOptimize(random.DrawRaw());
}
BENCHMARK(BM_DrawRaw);

void BM_DrawChance(benchmark::State& state) {
  kiv::Random random(1);
  for (auto _ : state) benchmark::DoNotOptimize(random.DrawChance(0.005));
}
BENCHMARK(BM_DrawChance);

// A genome's worth of draws in one block, as mutation takes them.
void BM_DrawRawBlock(benchmark::State& state) {
  kiv::Random random(1);
  std::int32_t draws[kGenomeBits];
  for (auto _ : state) {
    random.DrawRawBlock(draws, kGenomeBits);
    benchmark::DoNotOptimize(draws);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGenomeBits));
}
BENCHMARK(BM_DrawRawBlock);

void BM_DrawBelow(benchmark::State& state) {
  kiv::Random random(1);
  for (auto _ : state) benchmark::DoNotOptimize(random.DrawBelow(1000));
}
BENCHMARK(BM_DrawBelow);

void BM_CopyGenome(benchmark::State& state) {
  kiv::Random random(2);
  const kiv::BitVector genome = RandomGenome(random);
  for (auto _ : state) {
    kiv::BitVector copy(genome);
    benchmark::DoNotOptimize(copy.Words());
  }
}
BENCHMARK(BM_CopyGenome);

void BM_ReadAllBits(benchmark::State& state) {
  kiv::Random random(3);
  const kiv::BitVector genome = RandomGenome(random);
  for (auto _ : state) {
    std::size_t ones = 0;
    for (std::size_t i = 0; i < genome.Length(); ++i) ones += genome.ReadBit(i);
    benchmark::DoNotOptimize(ones);
  }
}
BENCHMARK(BM_ReadAllBits);

void BM_HammingDistance(benchmark::State& state) {
  kiv::Random random(4);
  const kiv::BitVector a = RandomGenome(random);
  const kiv::BitVector b = RandomGenome(random);
  for (auto _ : state) benchmark::DoNotOptimize(kiv::calc_hamming_distance(a, b));
}
BENCHMARK(BM_HammingDistance);

// A genome of the first generation, a DrawChance(0.5) per site: one call
// and one bit written at a time (argument 0), or the same draws as a block
// of bits (1), as the world draws them.
void BM_FirstGenome(benchmark::State& state) {
  kiv::Random random(5);
  kiv::BitVector genome(kGenomeBits);
  std::vector<kiv::BitVector::word_t> words(genome.NumWords());
  for (auto _ : state) {
    if (state.range(0) == 0) {
      for (std::size_t i = 0; i < kGenomeBits; ++i) genome.WriteBit(i, random.DrawChance(0.5));
    } else {
      random.DrawChanceBits(0.5, words.data(), kGenomeBits);
      genome.AssignWords(words.data());
    }
    benchmark::DoNotOptimize(genome.Words());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGenomeBits));
}
BENCHMARK(BM_FirstGenome)->ArgName("blocks")->Arg(0)->Arg(1);

// A genome's text, as the phylogeny file writes it: bit by bit into a new
// string (argument 0), or a byte at a time in place (1).
void BM_GenomeText(benchmark::State& state) {
  kiv::Random random(6);
  const kiv::BitVector genome = RandomGenome(random);
  std::string text(kGenomeBits, '0');
  for (auto _ : state) {
    if (state.range(0) == 0) {
      std::string plain(kGenomeBits, '0');
      for (std::size_t i = 0; i < kGenomeBits; ++i) {
        if (genome.ReadBit(i)) plain[kGenomeBits - 1 - i] = '1';
      }
      benchmark::DoNotOptimize(plain.data());
    } else {
      genome.WriteText(text.data());
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGenomeBits));
}
BENCHMARK(BM_GenomeText)->ArgName("in_place")->Arg(0)->Arg(1);

// SHA-256 of 1 MiB, as the run's record hashes its files: the plain
// compression (argument 0) or the processor's SHA extensions (1).
void BM_Sha256Blocks(benchmark::State& state) {
  if (state.range(0) == 1 && !kiv::HasShaInstructions()) {
    state.SkipWithError("no SHA extensions on this machine");
    return;
  }
  const std::vector<unsigned char> bytes(std::size_t{1} << 20, 0x5a);
  std::uint32_t words[8] = {};
  for (auto _ : state) {
    if (state.range(0) == 0)
      kiv::internal::Sha256BlocksPlain(words, bytes.data(), bytes.size() / 64);
    else
      kiv::internal::Sha256BlocksWithExtensions(words, bytes.data(), bytes.size() / 64);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Blocks)->ArgName("extensions")->Arg(0)->Arg(1);

}  // namespace
