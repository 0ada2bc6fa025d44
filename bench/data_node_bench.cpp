#include <benchmark/benchmark.h>

#include "data/data_node.hpp"

namespace {

// The fitness node takes one value per organism per generation.
void BM_AddToFitnessNode(benchmark::State& state) {
  kiv::DataNode<double, kiv::data::CurrentValue, kiv::data::Description, kiv::data::Range, kiv::data::Moments>
      node;
  double x = 0.25;
  for (auto _ : state) {
    node.Add(x);
    x += 0.125;
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(BM_AddToFitnessNode);

}  // namespace
