#include "experiment/run_experiment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_record.hpp"
#include "experiment/standard_output.hpp"
#include "phylogeny/phylogeny_table.hpp"
#include "settings/file_output.hpp"
#include "world/selection.hpp"

namespace {

// The smallest positive seed that gives the stream of `random`: its
// effective seed, or 161803398 for an effective seed of 0 (a positive seed
// must be shown, and 161803398 gives that stream).
std::uint32_t StreamSeed(const kiv::Random& random) {
  const std::uint32_t seed = random.GetEffectiveSeed();
  return seed == 0 ? 161803398u : seed;
}

// A clock seed is written back into SEED before the echo and the record, so
// that both repeat the run exactly.
void RecordClockSeed(NKConfig& config, const kiv::Random& random) {
  config.Set("SEED", std::to_string(StreamSeed(random)));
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

// The run in a directory it holds: the echo, the world, its generations and
// its tree; the names of the files it wrote.
std::vector<std::string> RunWorld(NKConfig& config, kiv::Random& random, std::ostream& out) {
  PrintConfiguration(config, out);

  auto world = std::make_unique<NKWorld>(random);
  Stage stage = Stage::kSetup;
  try {
    world->Setup(config);
    // Emptied before the run, so that a run that does not complete leaves no
    // tree of an earlier run beside its data, and a file that cannot be made
    // is reported before the generations are spent; a partial tree that a
    // killed run left behind goes too.
    kiv::internal::WriteFileOrFail(kPhylogenyFile, [](std::ostream&) {});
    std::error_code ignored;
    std::filesystem::remove(kiv::internal::PartialName(kPhylogenyFile), ignored);
    stage = Stage::kGenerations;
    RunGenerations(*world, out);
    stage = Stage::kPhylogeny;
    kiv::internal::WriteFileAtomically(kPhylogenyFile, [&world](std::ostream& file) {
      kiv::WritePhylogenyTable(file, world->GetPhylogeny());
    });
    std::vector<std::string> files = world->DataFileNames();
    files.push_back(kPhylogenyFile);
    return files;
  } catch (const std::bad_alloc&) {
    // Destroying the world could need memory itself: it is left to the end
    // of the process, which follows at once.  Its data files hold complete
    // lines only.
    const std::uint64_t update = world->GetUpdate();
    [[maybe_unused]] NKWorld* abandoned = world.release();
    throw kiv::OutOfMemory(Doing(stage, update));
  }
}

}  // namespace

void RunGenerations(NKWorld& world, std::ostream& os) {
  const std::size_t tournament_size =
      static_cast<std::size_t>(static_cast<std::int64_t>(world.GetTournamentSize()));
  world.ExpectUpdates(std::uint64_t{world.GetMaxGens()} + 1);
  for (std::uint64_t generation = 0; generation <= world.GetMaxGens(); ++generation) {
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

void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command) {
  const DirectoryLock lock;
  kiv::Random random(config.SEED());
  if (config.SEED() <= 0) RecordClockSeed(config, random);
  RunRecord record(command, config, StreamSeed(random));
  record.Start();
  try {
    WatchedOutput watched(out);
    const std::vector<std::string> files = RunWorld(config, random, watched.Stream());
    // Only once the data files are complete is a failed standard output
    // reported: it costs the run nothing but its status.
    watched.FlushOrFail();
    record.Finish(files);
  } catch (const kiv::Failure& failure) {
    record.Fail(failure.what());
    throw;
  } catch (const std::exception& error) {
    record.Fail(kiv::InternalError(error.what()).what());
    throw;
  }
}
