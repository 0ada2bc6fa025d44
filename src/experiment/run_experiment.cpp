#include "experiment/run_experiment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "phylogeny/phylogeny_table.hpp"
#include "settings/file_output.hpp"
#include "world/selection.hpp"

namespace {

// A clock seed is written back into SEED before the echo, so that the echoed
// configuration repeats the run exactly.
void RecordClockSeed(NKConfig& config, const kiv::Random& random) {
  const std::uint32_t seed = random.GetEffectiveSeed();
  // 161803398 stands for an effective seed of 0 (a positive seed must be shown).
  config.Set("SEED", std::to_string(seed == 0 ? 161803398u : seed));
}

constexpr const char* kPhylogenyFile = "phylogeny.csv";

enum class Stage { kSetup, kGenerations, kPhylogeny };

// What a run in `stage` is doing, for a message.
std::string Doing(Stage stage, std::uint64_t update) {
  switch (stage) {
    case Stage::kSetup:
      return "setting up the run";
    case Stage::kGenerations:
      return "running update " + std::to_string(update);
    case Stage::kPhylogeny:
      break;
  }
  return std::string("writing ") + kPhylogenyFile;
}

}  // namespace

void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t update)>& before_update) {
  const std::size_t tournament_size =
      static_cast<std::size_t>(static_cast<std::int64_t>(world.GetTournamentSize()));
  world.ExpectUpdates(std::uint64_t{world.GetMaxGens()} + 1);
  for (std::uint64_t generation = 0; generation <= world.GetMaxGens(); ++generation) {
    if (before_update) before_update(world.GetUpdate());
    os << world.GetUpdate() << std::endl;
    switch (world.GetSelection()) {
      case Selection::kTournament:
      case Selection::kSharedTournament:
        kiv::TournamentSelect(world, tournament_size, world.GetPopSize());
        break;
      case Selection::kRandom:
        kiv::RandomSelect(world, world.GetPopSize(), 1);
        break;
    }
    world.Update();
  }
}

void RunExperiment(NKConfig& config, std::ostream& out) { RunExperimentWith(config, out, RunOptions{}); }

void RunExperimentWith(NKConfig& config, std::ostream& out, const RunOptions& options) {
  const DirectoryLock lock(options.directory);
  kiv::Random random(config.SEED());
  if (config.SEED() <= 0) RecordClockSeed(config, random);
  PrintConfiguration(config, out);

  auto world = std::make_unique<NKWorld>(random, NKWorld::SkeletonMethod::kIncremental, options.directory);
  const std::string phylogeny_path = world->FilePath(kPhylogenyFile);
  Stage stage = Stage::kSetup;
  try {
    world->Setup(config);
    // Emptied before the run, so that a run that does not complete leaves no
    // tree of an earlier run beside its data, and a file that cannot be made
    // is reported before the generations are spent; a partial tree that a
    // killed run left behind goes too.
    kiv::internal::WriteFileOrFail(phylogeny_path, [](std::ostream&) {});
    std::error_code ignored;
    std::filesystem::remove(kiv::internal::PartialName(phylogeny_path), ignored);
    stage = Stage::kGenerations;
    RunGenerations(*world, out, options.before_update);
    stage = Stage::kPhylogeny;
    kiv::internal::WriteFileAtomically(phylogeny_path, [&world](std::ostream& file) {
      kiv::WritePhylogenyTable(file, world->GetPhylogeny());
    });
  } catch (const std::bad_alloc&) {
    // Destroying the world could need memory itself: it is left to the end
    // of the process, which follows at once.  Its data files hold complete
    // lines only.
    const std::uint64_t update = world->GetUpdate();
    [[maybe_unused]] NKWorld* abandoned = world.release();
    throw kiv::OutOfMemory(Doing(stage, update));
  }
}
