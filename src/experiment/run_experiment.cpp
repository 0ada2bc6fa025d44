#include "experiment/run_experiment.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "data/output_file.hpp"
#include "experiment/checkpoint.hpp"
#include "experiment/checkpoint_clock.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/stop_signals.hpp"
#include "phylogeny/phylogeny_table.hpp"

namespace {

// A clock seed is written back into SEED before the echo, so that the echoed
// configuration repeats the run exactly.
void RecordClockSeed(NKConfig& config, const kiv::Random& random) {
  config.Set("SEED", std::to_string(random.GetStreamSeed()));
}

constexpr const char* kPhylogenyFile = "phylogeny.csv";
// Every file a run writes, the tree first: see PrepareRunFiles.
constexpr std::array<const char*, 5> kRunFiles = {kPhylogenyFile, "fitness.csv", "systematics.csv",
                                                  "population.csv", "oee.csv"};

// Before anything is written, every path that the run writes (the tree's
// partial file and the checkpoint's too) is checked, so that a run that
// cannot write one of them stops at once, naming it and touching nothing,
// instead of failing after its generations.  Then every file of an earlier
// run is emptied, the tree first, and a partial tree that a killed run left
// behind is removed: a run that fails from here on leaves nothing that could
// be taken for its own.  A run that resumes from `checkpoint` empties only
// the tree: its data files are cut back to the lengths it recorded.
void PrepareRunFiles(const LoadedCheckpoint* checkpoint) {
  const std::string partial = kiv::PartialName(kPhylogenyFile);
  for (const char* file : kRunFiles) kiv::CheckOutputPath(file);
  kiv::CheckOutputPath(partial);
  kiv::CheckOutputPath(kiv::PartialName(kCheckpointFile));
  if (checkpoint) {
    CutDataFiles(*checkpoint);
    close(kiv::OpenOutputFile(kPhylogenyFile));
  } else {
    for (const char* file : kRunFiles) close(kiv::OpenOutputFile(file));
  }
  if (unlink(partial.c_str()) != 0 && errno != ENOENT) kiv::FailWrite(partial, errno);
}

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
  while (world.GetUpdate() <= world.GetMaxGens()) {
    if (before_update) before_update(world.GetUpdate());
    os << world.GetUpdate() << std::endl;
    world.Step();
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
  PrepareRunFiles(checkpoint ? &*checkpoint : nullptr);
  if (!checkpoint) RemoveCheckpoint();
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
    kiv::WriteFileAtomically(kPhylogenyFile, kiv::PartialName(kPhylogenyFile), [&world](std::ostream& file) {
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
