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
// files of the tree, of the record and of the checkpoint too) is checked, so
// that a run that cannot write one of them stops at once, naming it and
// touching nothing, instead of failing after its generations.  Then every
// file of an earlier run is emptied, the tree first, and a partial tree that
// a killed run left behind is removed: a run that fails from here on leaves
// nothing that could be taken for its own.  A run that resumes from
// `checkpoint` empties only the tree: its data files are cut back to the
// lengths the checkpoint recorded.
void PrepareRunFiles(const std::filesystem::path& directory, const LoadedCheckpoint* checkpoint) {
  const std::string partial = kiv::PartialName(InRunDirectory(directory, kPhylogenyFile));
  const std::string record = InRunDirectory(directory, RunRecord::kFileName);
  const std::string checkpoint_path = InRunDirectory(directory, kCheckpointFile);
  struct Written {
    std::string path;
    bool partial;
  };
  std::vector<Written> written;
  for (const char* file : kRunFiles) written.push_back({InRunDirectory(directory, file), false});
  written.push_back({partial, true});
  for (const std::string& path : {record, checkpoint_path}) {
    written.push_back({path, false});
    written.push_back({kiv::PartialName(path), true});
  }
  for (const Written& file : written) {
    if (file.partial) {
      kiv::CheckPartialPath(file.path);
    } else {
      kiv::CheckOutputPath(file.path);
    }
  }
  for (const Written& file : written) kiv::CheckNotStandardStream(file.path);
  if (checkpoint) {
    CutDataFiles(*checkpoint, directory);
    close(kiv::OpenOutputFile(InRunDirectory(directory, kPhylogenyFile)));
  } else {
    for (const char* file : kRunFiles) close(kiv::OpenOutputFile(InRunDirectory(directory, file)));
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

// The checkpoint a run resumes from, and the stop signals it heeds.
struct Continuity {
  std::uint64_t settings_digest;
  // The state of the checkpoint the run resumes from (the generator's read
  // already), when it resumes.
  kiv::CheckpointReader* state;
  std::uint64_t resumed_update;
  // Recorded from the start of the run to its last update, and acted on at
  // the next update; while the tree is written at the end a stop signal ends
  // the process as usual (the checkpoint, and --resume, remain).  None for
  // a run that does not heed them.
  std::optional<StopSignals>& stop_signals;
};

// The run in a directory it holds: the echo, the world (set up, or restored
// from the checkpoint), its generations with their checkpoints and its tree;
// the names of the files it wrote, in that directory.
std::vector<std::string> RunWorld(NKConfig& config, kiv::Random& random, std::ostream& out,
                                  const RunOptions& options, const Continuity& continuity) {
  MemoryReserve reserve;
  std::unique_ptr<NKWorld> world;
  const std::string phylogeny_path = InRunDirectory(options.directory, kPhylogenyFile);
  Stage stage = Stage::kSetup;
  try {
    PrintConfiguration(config, out);
    world = std::make_unique<NKWorld>(random, NKWorld::SkeletonMethod::kIncremental, options.directory);
    if (continuity.state) {
      world->Restore(config, *continuity.state);
      if (!continuity.state->AtEnd() || world->GetUpdate() != continuity.resumed_update) {
        throw kiv::Refusal(std::string(kCheckpointFile) + " holds a state that this run cannot take up");
      }
    } else {
      world->Setup(config);
    }
    stage = Stage::kGenerations;
    const std::string seed = std::to_string(config.SEED());
    CheckpointClock clock(options.checkpoint_every);
    RunGenerations(*world, out, [&](std::uint64_t update) {
      const int signal = continuity.stop_signals ? continuity.stop_signals->Caught() : 0;
      if (signal != 0 || clock.Due()) {
        out.flush();
        WriteCheckpoint(*world, random, update, continuity.settings_digest, seed, options.directory);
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
    continuity.stop_signals.reset();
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
  std::optional<StopSignals> stop_signals;
  if (options.stop_on_signals) stop_signals.emplace();
  const std::uint64_t digest = SettingsDigest(config);
  std::optional<LoadedCheckpoint> checkpoint;
  if (options.resume) checkpoint = ReadCheckpoint(digest, options.directory);
  PrepareRunFiles(options.directory, checkpoint ? &*checkpoint : nullptr);
  if (!checkpoint) RemoveCheckpoint(options.directory);
  kiv::Random random(config.SEED());
  std::optional<kiv::CheckpointReader> state;
  if (checkpoint) {
    state.emplace(checkpoint->StateReader());
    random.Load(*state);
    config.Set("SEED", checkpoint->seed);
  } else if (config.SEED() <= 0) {
    RecordClockSeed(config, random);
  }
  // After the paths are checked: a refused start touches nothing of an
  // earlier run, its record included.
  RunRecord record(command, config, random.GetStreamSeed(), options.directory);
  record.Start();
  if (checkpoint) {
    if (options.notes) *options.notes << "nk-oee: resuming from update " << checkpoint->update << std::endl;
    record.ResumedFrom(checkpoint->update);
  }
  try {
    WatchedOutput watched(out);
    const Continuity continuity{digest, state ? &*state : nullptr, checkpoint ? checkpoint->update : 0,
                                stop_signals};
    const std::vector<std::string> files = RunWorld(config, random, watched.Stream(), options, continuity);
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
