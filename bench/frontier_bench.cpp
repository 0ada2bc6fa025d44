// The tracker's persistence frontier: the births and deaths of whole
// generations of a large population with the frontier kept up to date
// beside them (its birth and prune actions), against the same without a
// frontier; the difference is what the frontier costs.  Most offspring are
// a genotype of their own, as at the default mutation rate.  Asked or not:
// with the default filter of 1000 updates the study's runs of 200 updates
// never ask it; asked at every update, it also ages its taxa.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "metrics/persistence_frontier.hpp"
#include "whole_generations.hpp"

namespace {

using bench::Manager;

// Arguments: the population, whether a frontier is kept, whether it is asked
// (for a window of 20 updates) after every generation.
void BM_GenerationsWithFrontier(benchmark::State& state) {
  const auto population_size = static_cast<std::uint32_t>(state.range(0));
  const bool kept = state.range(1) != 0;
  const bool asked = state.range(2) != 0;
  constexpr std::size_t kSites = 200;
  Manager manager{[](const kiv::BitVector& genome) { return genome; }};
  kiv::Random random(1);
  std::vector<bench::TaxonPtr> population = bench::RandomRoots(manager, random, population_size, kSites);
  std::unique_ptr<kiv::PersistenceFrontier<Manager>> frontier;
  if (kept) frontier = std::make_unique<kiv::PersistenceFrontier<Manager>>(manager);
  std::vector<bench::TaxonPtr> next;
  std::vector<bench::TaxonPtr> persistent;
  std::uint64_t update = 0;
  for (auto _ : state) {
    ++update;
    bench::ReplaceGeneration(manager, random, update, population, next);
    if (frontier && asked && update > 20) frontier->Find(static_cast<double>(update - 20), persistent);
  }
  state.counters["taxa"] = static_cast<double>(manager.GetNextID());
}
BENCHMARK(BM_GenerationsWithFrontier)
    ->ArgNames({"population", "frontier", "asked"})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
