// Costs of the experiment's own hot paths at the default sizes (N 200,
// K 10): one fitness evaluation, one skeleton made three ways, one
// generation of the default run, and the niches of fitness sharing for a
// whole population, in bulk and by the definition; and fitness, alone and
// in batches, from either layout of the landscape's table at N 200, at
// K 15 and at the study size N 10^4.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "experiment/mutation.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_landscape.hpp"
#include "experiment/nk_skeleton.hpp"
#include "experiment/nk_world.hpp"
#include "metrics/skeleton.hpp"
#include "support/temp_dir.hpp"
#include "world/close_pairs.hpp"
#include "world/hamming_niches.hpp"

namespace {

constexpr std::size_t kSites = 200;
constexpr std::size_t kEpistasis = 10;

kiv::BitVector RandomGenome(std::size_t n, kiv::Random& random) {
  kiv::BitVector genome(n);
  for (std::size_t i = 0; i < n; ++i) genome.WriteBit(i, random.DrawChance(0.5));
  return genome;
}

kiv::BitVector RandomGenome(kiv::Random& random) { return RandomGenome(kSites, random); }

// The population of the default run (SEED 1) with some settings changed, after
// `generations` generations.
std::vector<std::unique_ptr<kiv::BitVector>> EvolvedPopulation(
    const std::vector<std::pair<std::string, std::string>>& settings, int generations) {
  const test_support::TempDir dir;
  const test_support::WorkingDirectory in_dir(dir.Path());
  NKConfig config;
  config.Set("SEED", "1");
  for (const auto& [setting, value] : settings) config.Set(setting, value);
  kiv::Random random(config.SEED());
  NKWorld world(random);
  world.Setup(config);
  for (int g = 0; g < generations; ++g) world.Step();
  std::vector<std::unique_ptr<kiv::BitVector>> population;
  for (std::size_t i = 0; i < world.GetSize(); ++i) {
    population.push_back(std::make_unique<kiv::BitVector>(world.GetOrg(i)));
  }
  return population;
}

// An offspring's mutation at the default rate, N 200: the kernel that runs,
// which marks the re-draws of each block of draws (argument 0), and the
// plain one, a DrawChance per site (1).
void BM_Mutation(benchmark::State& state) {
  kiv::Random random(1);
  kiv::BitVector genome = RandomGenome(random);
  for (auto _ : state) {
    const std::size_t count =
        state.range(0) == 0 ? MutateInBlocks(genome, random, 0.005) : MutateSiteBySite(genome, random, 0.005);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSites));
}
BENCHMARK(BM_Mutation)->ArgName("site_by_site")->Arg(0)->Arg(1);

void BM_GenomeFitness(benchmark::State& state) {
  kiv::Random random(1);
  const NKLandscape landscape(kSites, kEpistasis, random);
  const kiv::BitVector genome = RandomGenome(random);
  for (auto _ : state) benchmark::DoNotOptimize(landscape.GenomeFitness(genome));
}
BENCHMARK(BM_GenomeFitness);

// One fitness evaluation, and one batch of 1000 genomes (as a generation of
// 1000 organisms evaluates them), at N sites and epistasis K from a table of
// quotients (layout 0) or of draws (layout 1): N 10^4 is the study size's
// table, 156 MiB of quotients or 78 MiB of draws.  The batch's genomes are
// random (related 0), so that nearly every read misses, or one genome with
// N / 100 bits flipped in each (related 1), so that most windows at a site
// agree, as in a population.
NKLandscape::Layout LayoutArg(const benchmark::State& state) {
  return state.range(2) == 0 ? NKLandscape::Layout::kQuotients : NKLandscape::Layout::kDraws;
}

void BM_GenomeFitnessInLayout(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  kiv::Random random(1);
  const NKLandscape landscape(n, static_cast<std::size_t>(state.range(1)), random, LayoutArg(state));
  std::vector<kiv::BitVector> genomes;
  for (int g = 0; g < 64; ++g) genomes.push_back(RandomGenome(n, random));
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(landscape.GenomeFitness(genomes[next++ % genomes.size()]));
  state.counters["ns_per_site"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GenomeFitnessInLayout)
    ->ArgNames({"N", "K", "layout"})
    ->ArgsProduct({{200, 10000}, {10}, {0, 1}})
    ->ArgsProduct({{200}, {15}, {0, 1}});

void BM_BatchFitness(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  kiv::Random random(1);
  const NKLandscape landscape(n, static_cast<std::size_t>(state.range(1)), random, LayoutArg(state));
  std::vector<kiv::BitVector> genomes;
  std::vector<const kiv::BitVector*> pointers;
  const kiv::BitVector ancestor = RandomGenome(n, random);
  for (int g = 0; g < 1000; ++g) {
    if (state.range(3) == 0) {
      genomes.push_back(RandomGenome(n, random));
      continue;
    }
    kiv::BitVector& genome = genomes.emplace_back(ancestor);
    for (std::size_t flip = 0; flip < n / 100; ++flip) genome.FlipBit(random.DrawBelow(n));
  }
  for (const kiv::BitVector& genome : genomes) pointers.push_back(&genome);
  std::vector<double> fitness(genomes.size());
  for (auto _ : state) {
    landscape.GenomeFitnesses(pointers.data(), pointers.size(), fitness.data());
    benchmark::DoNotOptimize(fitness.data());
  }
  state.counters["ns_per_site"] =
      benchmark::Counter(static_cast<double>(n * genomes.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BatchFitness)
    ->ArgNames({"N", "K", "layout", "related"})
    ->ArgsProduct({{200, 10000}, {10}, {0, 1}, {0, 1}})
    ->ArgsProduct({{200}, {15}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The batch of the study size as the run evaluates it: the population of
// `-N 10000` after 100 generations (related genomes, whose windows at a site
// mostly agree), on its own landscape in either layout.
void BM_BatchFitnessOfARun(benchmark::State& state) {
  static const auto population = EvolvedPopulation({{"N", "10000"}}, 100);
  kiv::Random random(1);
  const NKLandscape landscape(
      10000, 10, random, state.range(0) == 0 ? NKLandscape::Layout::kQuotients : NKLandscape::Layout::kDraws);
  std::vector<const kiv::BitVector*> pointers;
  for (const auto& genome : population) pointers.push_back(genome.get());
  std::vector<double> fitness(population.size());
  for (auto _ : state) {
    landscape.GenomeFitnesses(pointers.data(), pointers.size(), fitness.data());
    benchmark::DoNotOptimize(fitness.data());
  }
  state.counters["ns_per_site"] =
      benchmark::Counter(static_cast<double>(10000 * population.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BatchFitnessOfARun)->ArgName("layout")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SkeletonCompute(benchmark::State& state) {
  kiv::Random random(2);
  const NKLandscape landscape(kSites, kEpistasis, random);
  const kiv::BitVector genome = RandomGenome(random);
  NKSkeletonizer skeletonizer;
  for (auto _ : state) benchmark::DoNotOptimize(skeletonizer.Compute(landscape, genome));
}
BENCHMARK(BM_SkeletonCompute);

// The common case in a run: an offspring one mutation away from its parent,
// whose skeleton is known.
void BM_SkeletonDeriveFromParentOneBitAway(benchmark::State& state) {
  kiv::Random random(3);
  const NKLandscape landscape(kSites, kEpistasis, random);
  const kiv::BitVector parent = RandomGenome(random);
  kiv::BitVector child(parent);
  child.FlipBit(kSites / 2);
  NKSkeletonizer skeletonizer;
  const kiv::SkeletonRecord parent_record = skeletonizer.Compute(landscape, parent);
  for (auto _ : state) {
    benchmark::DoNotOptimize(skeletonizer.Derive(landscape, child, parent, parent_record));
  }
}
BENCHMARK(BM_SkeletonDeriveFromParentOneBitAway);

// The definition itself, N + 1 full evaluations: the yardstick for the two
// shortcuts above.
void BM_SkeletonizeByFullEvaluations(benchmark::State& state) {
  kiv::Random random(2);
  const NKLandscape landscape(kSites, kEpistasis, random);
  const kiv::BitVector genome = RandomGenome(random);
  const std::function<double(kiv::BitVector&)> fitness = [&landscape](kiv::BitVector& g) {
    return landscape.GenomeFitness(g);
  };
  for (auto _ : state) benchmark::DoNotOptimize(Skeletonize(genome, fitness));
}
BENCHMARK(BM_SkeletonizeByFullEvaluations);

// One generation of the default experiment (SEED 1, every other setting at
// its default): the tournaments, which make every offspring, then the update,
// which runs the tracker, the environment and the data files.  Generations
// are timed in order in one world, a fixed number of them, either from the
// start or after FILTER_LENGTH untimed ones, once the filter is full and the
// tracker does the work of the second half of a run.
void BM_GenerationStep(benchmark::State& state) {
  const test_support::TempDir dir;
  const test_support::WorkingDirectory in_dir(dir.Path());
  NKConfig config;
  config.Set("SEED", "1");
  kiv::Random random(config.SEED());
  NKWorld world(random);
  world.Setup(config);
  const auto generation = [&] { world.Step(); };
  const auto warm_up = static_cast<std::size_t>(state.range(0));
  for (std::size_t g = 0; g < warm_up; ++g) generation();
  for (auto _ : state) generation();
}
BENCHMARK(BM_GenerationStep)
    ->ArgName("warm_up")
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The population of the default run with fitness sharing (of `pop_size`
// organisms) after 300 generations, when it has spread over several peaks
// (copies).
std::vector<std::unique_ptr<kiv::BitVector>> SharingPopulation(std::int64_t pop_size = 1000) {
  return EvolvedPopulation({{"SELECTION", "1"}, {"POP_SIZE", std::to_string(pop_size)}}, 300);
}

// Every niche of that population, as a selection phase asks for them.
void BM_SharingNichesInBulk(benchmark::State& state) {
  const auto population = SharingPopulation();
  std::vector<kiv::Member<kiv::BitVector>> members;
  for (const auto& genome : population) members.push_back({genome.get()});
  kiv::HammingNiches niches(50, 1);
  for (auto _ : state) {
    niches.Load(members);
    double sum = 0.0;
    for (std::size_t i = 0; i < population.size(); ++i) sum += niches.Niche(i);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SharingNichesInBulk)->Unit(benchmark::kMillisecond);

// The close pairs of that population's genotypes, the quadratic part of the
// niches, by each finder the machine runs: 0 portable, 1 with the popcount
// instruction, 2 eight genomes at once in two 256-bit registers, 3 eight at
// once in a 512-bit register; for the default population and one of 5000.
void BM_SharingClosePairs(benchmark::State& state) {
  const auto population = SharingPopulation(state.range(1));
  std::vector<std::vector<std::uint64_t>> genotypes;
  for (const auto& genome : population) {
    std::vector<std::uint64_t> own(genome->Words(), genome->Words() + genome->NumWords());
    if (std::find(genotypes.begin(), genotypes.end(), own) == genotypes.end()) genotypes.push_back(own);
  }
  std::vector<std::uint64_t> words;
  for (const auto& genotype : genotypes) words.insert(words.end(), genotype.begin(), genotype.end());
  const kiv::internal::PairSearch search{words.data(), genotypes.size(), genotypes.front().size(), 50,
                                         std::size_t{1} << 30};
  const auto finder = state.range(0);
  if ((finder == 1 && !kiv::HasPopcountInstruction()) || (finder == 2 && !kiv::HasVectorInstructions()) ||
      (finder == 3 && !kiv::HasWideVectorInstructions())) {
    state.SkipWithError("this machine lacks the instructions");
    return;
  }
  std::vector<std::uint64_t> columns;
  std::vector<kiv::internal::ClosePair> pairs;
  for (auto _ : state) {
    pairs.clear();
    if (finder == 0) kiv::internal::FindClosePairsPortable(search, pairs);
    if (finder == 1) kiv::internal::FindClosePairsPopcount(search, pairs);
    if (finder == 2) kiv::internal::FindClosePairsVector(search, columns, pairs);
    if (finder == 3) kiv::internal::FindClosePairsWide(search, columns, pairs);
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["genotypes"] = static_cast<double>(genotypes.size());
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_SharingClosePairs)
    ->ArgNames({"finder", "pop_size"})
    ->ArgsProduct({{0, 1, 2, 3}, {1000}})
    ->ArgsProduct({{1, 2, 3}, {5000}})
    ->Unit(benchmark::kMicrosecond);

// The same niches by the definition, one distance and one pow per pair.
void BM_SharingNichesByDefinition(benchmark::State& state) {
  const auto population = SharingPopulation();
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& x : population) {
      for (const auto& y : population) {
        sum += kiv::NicheTerm(static_cast<double>(kiv::calc_hamming_distance(*x, *y, 0)), 50, 1);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SharingNichesByDefinition)->Unit(benchmark::kMillisecond);

}  // namespace
