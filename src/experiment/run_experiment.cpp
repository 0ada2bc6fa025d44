#include "experiment/run_experiment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "experiment/checkpoint.hpp"
#include "experiment/checkpoint_clock.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/stop_signals.hpp"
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
                    const std::function<void(std::uint64_t)>& before_update) {
  const std::size_t tournament_size =
      static_cast<std::size_t>(static_cast<std::int64_t>(world.GetTournamentSize()));
  // A restored world goes on with the expectation it was set up with.
  if (world.GetUpdate() == 0) world.ExpectUpdates(std::uint64_t{world.GetMaxGens()} + 1);
  for (std::uint64_t generation = world.GetUpdate(); generation <= world.GetMaxGens(); ++generation) {
    if (before_update) before_update(generation);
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

void RunExperiment(NKConfig& config, const RunFlags& flags, std::ostream& out, std::ostream& err) {
  const DirectoryLock lock;
  // From the start of the run to its last update a stop signal is recorded
  // and acted on at the next update; while the tree is written at the end it
  // ends the process as usual (the checkpoint, and --resume, remain).
  std::optional<StopSignals> stop_signals(std::in_place);
  const std::uint64_t digest = SettingsDigest(config);
  std::optional<LoadedCheckpoint> checkpoint;
  if (flags.resume) checkpoint = ReadCheckpoint(digest);
  if (checkpoint) {
    CutDataFiles(*checkpoint);
  } else {
    RemoveCheckpoint();
  }
  kiv::Random random(config.SEED());
  std::optional<kiv::CheckpointReader> state;
  if (checkpoint) {
    state.emplace(checkpoint->StateReader());
    random.Load(*state);
    config.Set("SEED", checkpoint->seed);
    err << "nk-oee: resuming from update " << checkpoint->update << std::endl;
  } else if (config.SEED() <= 0) {
    RecordClockSeed(config, random);
  }
  PrintConfiguration(config, out);

  auto world = std::make_unique<NKWorld>(random);
  Stage stage = Stage::kSetup;
  try {
    if (state) {
      world->Restore(config, *state);
      if (!state->AtEnd() || world->GetUpdate() != checkpoint->update) {
        throw kiv::Refusal(std::string(kCheckpointFile) + " holds a state that this run cannot take up");
      }
    } else {
      world->Setup(config);
    }
    // Emptied before the run, so that a run that does not complete leaves no
    // tree of an earlier run beside its data, and a file that cannot be made
    // is reported before the generations are spent; a partial tree that a
    // killed run left behind goes too.
    kiv::internal::WriteFileOrFail(kPhylogenyFile, [](std::ostream&) {});
    std::error_code ignored;
    std::filesystem::remove(kiv::internal::PartialName(kPhylogenyFile), ignored);
    stage = Stage::kGenerations;
    const std::string seed = std::to_string(config.SEED());
    CheckpointClock clock(flags.checkpoint_every);
    RunGenerations(*world, out, [&](std::uint64_t update) {
      const int signal = stop_signals->Caught();
      if (signal == 0 && !clock.Due()) return;
      out.flush();
      WriteCheckpoint(*world, random, update, digest, seed);
      clock.Restart();
      if (signal != 0) {
        throw kiv::Stopped("stopped by " + StopSignals::Name(signal) + " before update " +
                           std::to_string(update) + "; " + kCheckpointFile +
                           " is written, and --resume goes on from it");
      }
    });
    stage = Stage::kPhylogeny;
    stop_signals.reset();
    kiv::internal::WriteFileAtomically(kPhylogenyFile, [&world](std::ostream& file) {
      kiv::WritePhylogenyTable(file, world->GetPhylogeny());
    });
    RemoveCheckpoint();
  } catch (const std::bad_alloc&) {
    // Destroying the world could need memory itself: it is left to the end
    // of the process, which follows at once.  Its data files hold complete
    // lines only.
    const std::uint64_t update = world->GetUpdate();
    [[maybe_unused]] NKWorld* abandoned = world.release();
    throw kiv::OutOfMemory(Doing(stage, update));
  }
}
