// Costs of the draws and genome operations that every generation repeats
// hundreds of thousands of times, and of growing the large tables.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/cpu_features.hpp"
#include "core/huge_page_vector.hpp"
#include "core/huge_pages.hpp"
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

// The marks of a block of 256 draws below the default mutation rate's
// bound, as mutation takes them: by the plain comparisons (argument 0), in
// 256-bit registers (1) and in 512-bit registers (2).
void BM_MarkBelow(benchmark::State& state) {
  using Marker = void (*)(const std::int32_t*, std::size_t, std::int32_t, std::uint64_t*);
  const Marker markers[] = {kiv::Random::MarkBelowPortable, kiv::Random::MarkBelowVector,
                            kiv::Random::MarkBelowWide};
  const bool runs[] = {true, kiv::HasVectorInstructions(), kiv::HasWideCompareInstructions()};
  if (!runs[state.range(0)]) {
    state.SkipWithError("this processor lacks the variant's instructions");
    return;
  }
  kiv::Random random(1);
  constexpr std::size_t kBlock = 256;
  std::int32_t draws[kBlock];
  random.DrawRawBlock(draws, kBlock);
  std::uint64_t marks[kBlock / 64];
  const std::int32_t bound = kiv::Random::ChanceBound(0.005);
  for (auto _ : state) {
    benchmark::DoNotOptimize(draws);
    markers[state.range(0)](draws, kBlock, bound, marks);
    benchmark::DoNotOptimize(marks);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_MarkBelow)->ArgName("variant")->Arg(0)->Arg(1)->Arg(2);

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

// A std::vector's allocator of fresh blocks of huge pages, as the large
// tables had before their vector moved its pages.
template <typename T>
struct FreshHugePages {
  using value_type = T;
  FreshHugePages() = default;
  template <typename U>
  FreshHugePages(const FreshHugePages<U>&) {}
  static std::size_t Bytes(std::size_t count) { return kiv::RoundedToHugePages(count * sizeof(T)); }
  T* allocate(std::size_t count) { return static_cast<T*>(kiv::AllocateHugePages(Bytes(count))); }
  void deallocate(T* block, std::size_t count) noexcept { kiv::FreeHugePages(block, Bytes(count)); }
  bool operator==(const FreshHugePages&) const { return true; }
};

// A table filled one element at a time from empty to 64 MiB on huge pages,
// as the tracker's tracks and the phylogeny's sets grow through a run: a
// std::vector copying into a fresh block at each growth (argument 0), or the
// HugePageVector moving its pages (1).  Each growth of the copy backs the
// new block's pages again.
template <typename VECTOR>
void FillTable() {
  VECTOR table;
  for (std::uint64_t i = 0; i < (std::uint64_t{64} << 20) / sizeof(std::uint64_t); ++i) table.push_back(i);
  benchmark::DoNotOptimize(table.data());
}
void BM_GrowTable(benchmark::State& state) {
  for (auto _ : state) {
    if (state.range(0) == 0)
      FillTable<std::vector<std::uint64_t, FreshHugePages<std::uint64_t>>>();
    else
      FillTable<kiv::HugePageVector<std::uint64_t>>();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (std::int64_t{64} << 20)));
}
BENCHMARK(BM_GrowTable)->ArgName("moves_pages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
