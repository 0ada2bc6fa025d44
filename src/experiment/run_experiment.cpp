#include "experiment/run_experiment.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "data/output_file.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/directory_lock.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_record.hpp"
#include "experiment/standard_output.hpp"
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
// files of the tree and of the record too) is checked, so that a run that cannot write one of them
// stops at once, naming it and touching nothing, instead of failing after
// its generations.  Then every file of an earlier run is emptied, the tree
// first, and a partial tree that a killed run left behind is removed: a run
// that fails from here on leaves nothing that could be taken for its own.
void PrepareRunFiles() {
  const std::string partial = kiv::PartialName(kPhylogenyFile);
  for (const char* file : kRunFiles) kiv::CheckOutputPath(file);
  kiv::CheckPartialPath(partial);
  kiv::CheckOutputPath(RunRecord::kFileName);
  kiv::CheckPartialPath(kiv::PartialName(RunRecord::kFileName));
  for (const char* file : kRunFiles) kiv::CheckNotStandardStream(file);
  for (const std::string& other :
       {partial, std::string(RunRecord::kFileName), kiv::PartialName(RunRecord::kFileName)}) {
    kiv::CheckNotStandardStream(other);
  }
  for (const char* file : kRunFiles) close(kiv::OpenOutputFile(file));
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

// The run in a directory it holds: the echo, the world, its generations and
// its tree; the names of the files it wrote.
std::vector<std::string> RunWorld(NKConfig& config, kiv::Random& random, std::ostream& out) {
  MemoryReserve reserve;
  std::unique_ptr<NKWorld> world;
  Stage stage = Stage::kSetup;
  try {
    PrintConfiguration(config, out);
    world = std::make_unique<NKWorld>(random);
    world->Setup(config);
    stage = Stage::kGenerations;
    RunGenerations(*world, out);
    stage = Stage::kPhylogeny;
    kiv::WriteFileAtomically(kPhylogenyFile, kiv::PartialName(kPhylogenyFile), [&world](std::ostream& file) {
      kiv::WritePhylogenyTable(file, world->GetPhylogeny());
    });
    std::vector<std::string> files = world->DataFileNames();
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

void RunGenerations(NKWorld& world, std::ostream& os) {
  while (world.GetUpdate() <= world.GetMaxGens()) {
    os << world.GetUpdate() << std::endl;
    world.Step();
  }
}

void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command) {
  const DirectoryLock lock;
  PrepareRunFiles();
  kiv::Random random(config.SEED());
  if (config.SEED() <= 0) RecordClockSeed(config, random);
  // After the paths are checked: a refused start touches nothing of an
  // earlier run, its record included.
  RunRecord record(command, config, random.GetStreamSeed());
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
