// The tracker's snapshot window: one snapshot of a large population whose
// generations replace each other whole, most offspring a genotype of its own
// (as at the default mutation rate, where about 63 % of births carry a
// mutation).  Only the snapshot is timed, the births and deaths between two
// snapshots not; the window has the default capacity of 1001 snapshots and
// the environment never changes, so no skeleton is computed, as in the
// large runs of a study.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "metrics/skeleton_source.hpp"
#include "metrics/snapshot_window.hpp"
#include "whole_generations.hpp"

namespace {

using bench::Manager;

void BM_SnapshotWindowTake(benchmark::State& state) {
  const auto population_size = static_cast<std::uint32_t>(state.range(0));
  constexpr std::size_t kSites = 200;
  Manager manager{[](const kiv::BitVector& genome) { return genome; }};
  kiv::Random random(1);
  std::uint64_t environment = 0;
  kiv::SkeletonSource source;
  source.compute = [](const kiv::BitVector&) { return kiv::SkeletonRecord{}; };
  source.environment = [&environment]() { return environment; };
  kiv::SnapshotWindow<Manager> window(manager, source);
  window.SetCapacity(1001);

  std::vector<bench::TaxonPtr> population = bench::RandomRoots(manager, random, population_size, kSites);
  std::vector<bench::TaxonPtr> next;
  std::uint64_t update = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++update;
    bench::ReplaceGeneration(manager, random, update, population, next);
    state.ResumeTiming();
    window.Take(update);
  }
  state.counters["taxa"] = static_cast<double>(manager.GetActive().Size());
}
BENCHMARK(BM_SnapshotWindowTake)
    ->ArgName("population")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

}  // namespace
