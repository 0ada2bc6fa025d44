// Costs of the draws and genome operations that every generation repeats
// hundreds of thousands of times.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/bit_vector.hpp"
#include "core/random.hpp"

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

}  // namespace
