#include "experiment/run_experiment.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "data/output_file.hpp"
#include "experiment/checkpoint.hpp"
#include "experiment/checkpoint_clock.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_directory.hpp"
#include "experiment/run_record.hpp"
#include "experiment/standard_output.hpp"
#include "experiment/stop_signals.hpp"
#include "phylogeny/phylogeny_table.hpp"

namespace {

// A clock seed is written back into SEED before the echo and the record, so
// that both repeat the run exactly.
void RecordClockSeed(NKConfig& config, const kiv::Random& random) {
  config.Set("SEED", std::to_string(random.GetStreamSeed()));
}

constexpr const char* kPhylogenyFile = "phylogeny.csv";
// Every file a run writes, the tree first: see PrepareRunFiles.
constexpr std::array<const char*, 5> kRunFiles = {kPhylogenyFile, "fitness.csv", "systematics.csv",
                                                  "population.csv", "oee.csv"};

// Before anything is written, every path that the run writes (the partial
// files of the tree, of the record and of the checkpoint too, and those of
// `more_partials`) is checked, so that a run that cannot write one of them
// stops at once, naming it and touching nothing, instead of failing after its
// generations.
void CheckRunPaths(const std::filesystem::path& directory, const std::vector<std::string>& more_partials) {
  const std::string record = InRunDirectory(directory, RunRecord::kFileName);
  const std::string checkpoint_path = InRunDirectory(directory, kCheckpointFile);
  struct Written {
    std::string path;
    bool partial;
  };
  std::vector<Written> written;
  for (const char* file : kRunFiles) written.push_back({InRunDirectory(directory, file), false});
  written.push_back({kiv::PartialName(InRunDirectory(directory, kPhylogenyFile)), true});
  for (const std::string& path : {record, checkpoint_path}) {
    written.push_back({path, false});
    written.push_back({kiv::PartialName(path), true});
  }
  for (const std::string& partial : more_partials) written.push_back({partial, true});
  for (const Written& file : written) {
    if (file.partial) {
      kiv::CheckPartialPath(file.path);
    } else {
      kiv::CheckOutputPath(file.path);
    }
  }
  for (const Written& file : written) kiv::CheckNotStandardStream(file.path);
}

// Empties the tree of an earlier run, and removes a partial tree that a
// killed run left behind: a run that fails from here on leaves nothing that
// could be taken for its own.  A fresh run empties its data files too (the
// tree first); a resumed one has continued them instead.
void PrepareRunFiles(const std::filesystem::path& directory, bool fresh) {
  const std::string partial = kiv::PartialName(InRunDirectory(directory, kPhylogenyFile));
  if (fresh) {
    for (const char* file : kRunFiles) close(kiv::OpenOutputFile(InRunDirectory(directory, file)));
  } else {
    close(kiv::OpenOutputFile(InRunDirectory(directory, kPhylogenyFile)));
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

// Memory set aside while a run goes, and given back when an allocation
// fails, so that the message that says what the run was doing can still be
// made (it needs a few small blocks).
class MemoryReserve {
 public:
  MemoryReserve() : block_(std::malloc(kBytes)) {
    // The block is never used: the barrier keeps the compiler from leaving
    // out an allocation whose memory nobody reads.
    asm volatile("" : : "g"(block_) : "memory");
  }
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;
  ~MemoryReserve() { Release(); }

  void Release() noexcept {
    std::free(block_);
    block_ = nullptr;
  }

 private:
  static constexpr std::size_t kBytes = 64 << 10;
  void* block_;
};

// The world of a checkpoint, every part of it read and checked: a refusal
// comes before anything of the run is touched.  Its data files are made
// continued, and are not opened yet.
std::unique_ptr<NKWorld> RestoreWorld(NKConfig& config, kiv::Random& random, kiv::CheckpointReader& state,
                                      std::uint64_t update, const std::filesystem::path& directory) {
  MemoryReserve reserve;
  std::unique_ptr<NKWorld> world;
  try {
    world = std::make_unique<NKWorld>(random, NKWorld::SkeletonMethod::kIncremental, directory);
    world->Restore(config, state);
  } catch (const std::bad_alloc&) {
    // As in RunWorld.
    [[maybe_unused]] NKWorld* abandoned = world.release();
    reserve.Release();
    throw kiv::OutOfMemory(Doing(Stage::kSetup, 0));
  }
  if (!state.AtEnd() || world->GetUpdate() != update) {
    throw kiv::Refusal(std::string(kCheckpointFile) + " holds a state that this run cannot take up");
  }
  return world;
}

// What a run checkpoints with, and whether it heeds the stop signals.
struct Continuity {
  std::uint64_t settings_digest;
  const RunRecord& record;
  // Acted on between updates; after the last one a stop signal changes
  // nothing, and the run ends with its files complete.
  bool heeds_stop_signals;
};

// The run in a directory it holds: the echo, the world (set up, unless
// `world` is one restored from a checkpoint), its generations with their
// checkpoints and its tree; the names of the files it wrote, in that
// directory.
std::vector<std::string> RunWorld(NKConfig& config, kiv::Random& random, std::ostream& out,
                                  const RunOptions& options, const Continuity& continuity,
                                  std::unique_ptr<NKWorld> world) {
  MemoryReserve reserve;
  const std::string phylogeny_path = InRunDirectory(options.directory, kPhylogenyFile);
  Stage stage = Stage::kSetup;
  try {
    PrintConfiguration(config, out);
    if (!world) {
      world = std::make_unique<NKWorld>(random, NKWorld::SkeletonMethod::kIncremental, options.directory);
      world->Setup(config);
    }
    stage = Stage::kGenerations;
    const std::string seed = std::to_string(config.SEED());
    CheckpointClock clock(options.checkpoint_every);
    RunGenerations(*world, out, [&](std::uint64_t update) {
      const int signal = continuity.heeds_stop_signals ? CaughtStopSignal() : 0;
      if (signal != 0 || clock.Due()) {
        out.flush();
        WriteCheckpoint(*world, random, update, continuity.settings_digest, seed,
                        continuity.record.AttemptsAtCheckpoint(signal), options.directory);
        clock.Restart();
        if (signal != 0) {
          throw kiv::Stopped(signal, "stopped by " + SignalName(signal) + " before update " +
                                         std::to_string(update) + "; " + kCheckpointFile +
                                         " is written, and --resume goes on from it");
        }
      }
      if (options.before_update) options.before_update(update);
    });
    stage = Stage::kPhylogeny;
    kiv::WriteFileAtomically(phylogeny_path, kiv::PartialName(phylogeny_path), [&world](std::ostream& file) {
      kiv::WritePhylogenyTable(file, world->GetPhylogeny());
    });
    std::vector<std::string> files;
    for (const std::string& path : world->DataFileNames()) {
      files.push_back(std::filesystem::path(path).filename().string());
    }
    files.push_back(kPhylogenyFile);
    return files;
  } catch (const std::bad_alloc&) {
    // Destroying the world could need memory itself: it is left to the end
    // of the process, which follows at once.  Its data files hold complete
    // lines only.
    const std::uint64_t update = world ? world->GetUpdate() : 0;
    [[maybe_unused]] NKWorld* abandoned = world.release();
    reserve.Release();
    throw kiv::OutOfMemory(Doing(stage, update));
  }
}

}  // namespace

void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t update)>& before_update) {
  while (world.GetUpdate() <= world.GetMaxGens()) {
    if (before_update) before_update(world.GetUpdate());
    os << world.GetUpdate() << std::endl;
    world.Step();
  }
}

void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command,
                   const RunOptions& options) {
  const DirectoryLock lock(options.directory);
  if (options.stop_on_signals) HeedStopSignals();
  const std::uint64_t digest = SettingsDigest(config);
  std::optional<LoadedCheckpoint> checkpoint;
  if (options.resume) checkpoint = ReadCheckpoint(digest, options.directory);
  CheckRunPaths(options.directory,
                checkpoint ? DataFilePartials(*checkpoint, options.directory) : std::vector<std::string>{});
  kiv::Random random(config.SEED());
  std::unique_ptr<NKWorld> world;
  if (checkpoint) {
    // The whole checkpoint, and the data files it belongs to, are read and
    // checked before anything is touched: a refused resume leaves every
    // file, the record included, as the stopped run left it.
    const std::vector<kiv::Sha256> prefixes = CheckDataFiles(*checkpoint, options.directory);
    kiv::CheckpointReader state = checkpoint->StateReader();
    random.Load(state);
    CheckCheckpointSeed(*checkpoint, config, random);
    config.Set("SEED", checkpoint->seed);
    world = RestoreWorld(config, random, state, checkpoint->update, options.directory);
    ContinueDataFiles(*world, *checkpoint, prefixes, options.directory);
    PrepareRunFiles(options.directory, false);
  } else {
    PrepareRunFiles(options.directory, true);
    RemoveCheckpoint(options.directory);
    if (config.SEED() <= 0) RecordClockSeed(config, random);
  }
  // After the paths are checked: a refused start touches nothing of an
  // earlier run, its record included.
  RunRecord record(command, config, random.GetStreamSeed(), options.directory);
  record.Start();
  if (checkpoint) {
    if (options.notes) *options.notes << "nk-oee: resuming from update " << checkpoint->update << std::endl;
    record.ResumedFrom(checkpoint->update, checkpoint->attempts);
  }
  try {
    WatchedOutput watched(out);
    const Continuity continuity{digest, record, options.stop_on_signals};
    const std::vector<std::string> files =
        RunWorld(config, random, watched.Stream(), options, continuity, std::move(world));
    // Only once the data files are complete is a failed standard output
    // reported: it costs the run nothing but its status.
    watched.FlushOrFail();
    record.Finish(files);
    RemoveCheckpoint(options.directory);
  } catch (const kiv::Stopped& stopped) {
    record.Stop(stopped.Signal());
    throw;
  } catch (const kiv::Failure& failure) {
    record.Fail(failure.what());
    throw;
  } catch (const std::exception& error) {
    record.Fail(kiv::InternalError(error.what()).what());
    throw;
  }
}
