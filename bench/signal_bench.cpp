#include <benchmark/benchmark.h>

#include <cstddef>

#include "signals/signal.hpp"

namespace {

// The world fires its update signal once per generation and its placement
// signals once per organism; firing must stay a plain loop of calls.
void BM_FireThreeActions(benchmark::State& state) {
  kiv::Signal<void(std::size_t)> signal("::on-update");
  std::size_t sum = 0;
  for (int i = 0; i < 3; ++i) signal.AddAction([&sum](std::size_t n) { sum += n; });
  std::size_t n = 0;
  for (auto _ : state) {
    signal.Fire(n++);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FireThreeActions);

}  // namespace
