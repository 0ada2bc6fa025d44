// Costs of the experiment's own hot paths at the default sizes (N 200,
// K 10): one fitness evaluation, one skeleton made three ways, and one
// generation of the default run.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>

#include "support/temp_dir.hpp"
#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_landscape.hpp"
#include "experiment/nk_skeleton.hpp"
#include "experiment/nk_world.hpp"
#include "metrics/skeleton.hpp"
#include "world/selection.hpp"

namespace {

constexpr std::size_t kSites = 200;
constexpr std::size_t kEpistasis = 10;

kiv::BitVector RandomGenome(kiv::Random& random) {
  kiv::BitVector genome(kSites);
  for (std::size_t i = 0; i < kSites; ++i) genome.WriteBit(i, random.DrawChance(0.5));
  return genome;
}

void BM_GenomeFitness(benchmark::State& state) {
  kiv::Random random(1);
  const NKLandscape landscape(kSites, kEpistasis, random);
  const kiv::BitVector genome = RandomGenome(random);
  for (auto _ : state) benchmark::DoNotOptimize(landscape.GenomeFitness(genome));
}
BENCHMARK(BM_GenomeFitness);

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
  const std::size_t tournament_size = static_cast<std::size_t>(world.GetTournamentSize());
  const auto generation = [&] {
    kiv::TournamentSelect(world, tournament_size, world.GetPopSize());
    world.Update();
  };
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

}  // namespace
