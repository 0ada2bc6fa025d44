// The cost of a checkpoint: writing one (the state serialised, the data
// files and the checkpoint made durable, the rename) and reading one back
// into a fresh world, at the default size and at study sizes, after enough
// generations that the phylogeny holds dead ancestors and, at the default
// size, the tracker's window is full.  The checkpoint's size is the counter
// "bytes".

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/random.hpp"
#include "experiment/checkpoint.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_experiment.hpp"
#include "support/temp_dir.hpp"

namespace {

// A world of the benchmark's POP_SIZE, N and MAX_GENS, run to its end, in a
// scratch directory that is the working directory while it lives.
struct RunWorld {
  explicit RunWorld(const benchmark::State& state) {
    config.Set("SEED", "1");
    config.Set("POP_SIZE", std::to_string(state.range(0)));
    config.Set("N", std::to_string(state.range(1)));
    config.Set("MAX_GENS", std::to_string(state.range(2)));
    world.Setup(config);
    std::ostream discard(nullptr);
    RunGenerations(world, discard);
  }
  void Checkpoint() { WriteCheckpoint(world, random, world.GetUpdate(), SettingsDigest(config), "1", {}); }

  const test_support::TempDir dir;
  const test_support::WorkingDirectory in_dir{dir.Path()};
  NKConfig config;
  kiv::Random random{1};
  NKWorld world{random};
};

void BM_WriteCheckpoint(benchmark::State& state) {
  RunWorld run(state);
  for (auto _ : state) run.Checkpoint();
  struct stat status {};
  state.counters["bytes"] = stat(kCheckpointFile, &status) == 0 ? static_cast<double>(status.st_size) : 0;
}

// The world's state made into bytes that go nowhere: the part of a write
// that is this program's own, without the file system's.
void BM_SerialiseWorld(benchmark::State& state) {
  RunWorld run(state);
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    kiv::CheckpointWriter out([&bytes](std::string_view piece) { bytes += piece.size(); });
    run.world.SaveState(out);
    out.Finish();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ReadCheckpoint(benchmark::State& state) {
  RunWorld run(state);
  run.Checkpoint();
  const std::uint64_t digest = SettingsDigest(run.config);
  for (auto _ : state) {
    const auto checkpoint = ReadCheckpoint(digest);
    kiv::CheckpointReader in = checkpoint->StateReader();
    kiv::Random random(1);
    random.Load(in);
    NKWorld world(random);
    world.Restore(run.config, in);
    benchmark::DoNotOptimize(world.GetUpdate());
  }
}

// The default run's size after a full window; populations of 10^5 and 10^6;
// genomes of 10^4 sites.
void Sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"pop", "n", "gens"})
      ->Args({1000, 200, 1200})
      ->Args({100000, 200, 20})
      ->Args({1000000, 200, 3})
      ->Args({1000, 10000, 50})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}
BENCHMARK(BM_WriteCheckpoint)->Apply(Sizes);
BENCHMARK(BM_SerialiseWorld)->Apply(Sizes);
BENCHMARK(BM_ReadCheckpoint)->Apply(Sizes);

}  // namespace
