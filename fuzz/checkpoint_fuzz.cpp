// libFuzzer target for the checkpoint reader: arbitrary checkpoint bodies,
// each given the header that agrees with it (the settings' digest, its
// length and its checksum) so that mutations reach the checks behind the
// checksum.  Each must be refused with a Refusal of one line, or restore a
// world that then runs its next updates; never a crash, an internal error,
// another failure or a sanitizer report.
//
// The settings are fixed (a small run of the tests').  With the variable
// NKOEE_CHECKPOINT_SEEDS set to a directory, the target writes its seed
// corpus there instead and stops: bodies of real checkpoints of these
// settings at several updates, and hostile ones made from them by changing
// fields (tests/support/crafted_checkpoint.hpp), so that the seeds follow
// the format wherever it goes.  The target works in a scratch directory of
// its own.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/failure.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "experiment/checkpoint.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_record.hpp"
#include "support/crafted_checkpoint.hpp"

namespace {

std::filesystem::path scratch;

// The settings every input is read with.
void ApplySettings(NKConfig& config) {
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, const char*>>{{"SEED", "17"},
                                                        {"N", "40"},
                                                        {"K", "3"},
                                                        {"POP_SIZE", "60"},
                                                        {"MAX_GENS", "300"},
                                                        {"MUT_RATE", "0.02"},
                                                        {"CHANGE_RATE", "70"},
                                                        {"FILTER_LENGTH", "20"}}) {
    config.Set(name, value);
  }
}

[[noreturn]] void Reject(const std::string& why) {
  std::fprintf(stderr, "checkpoint reader: %s\n", why.c_str());
  abort();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void ClearScratch() {
  for (const auto& entry : std::filesystem::directory_iterator(scratch))
    std::filesystem::remove_all(entry.path());
}

// Reads the checkpoint in the scratch directory as a resume does, before
// any file is touched: the checkpoint, its seed, the generator and the
// world.  Gives the restored world, or throws the refusal.
std::unique_ptr<NKWorld> Restore(NKConfig& config, kiv::Random& random) {
  const std::optional<LoadedCheckpoint> checkpoint = ReadCheckpoint(SettingsDigest(config), scratch);
  if (!checkpoint) Reject("the checkpoint written is not found");
  kiv::CheckpointReader state = checkpoint->StateReader();
  random.Load(state);
  CheckCheckpointSeed(*checkpoint, config, random);
  auto world = std::make_unique<NKWorld>(random, NKWorld::SkeletonMethod::kIncremental, scratch);
  world->Restore(config, state);
  if (!state.AtEnd() || world->GetUpdate() != checkpoint->update) {
    throw kiv::Refusal(std::string(kCheckpointFile) + " holds a state that this run cannot take up");
  }
  return world;
}

// The bodies of a run's checkpoints at `updates`, and hostile ones made from
// the last, into `directory`.
void WriteSeeds(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  NKConfig config;
  ApplySettings(config);
  const std::uint64_t digest = SettingsDigest(config);
  kiv::Random random(config.SEED());
  NKWorld world(random, NKWorld::SkeletonMethod::kIncremental, scratch);
  world.Setup(config);
  for (const std::uint64_t update : {0, 1, 71, 150}) {
    while (world.GetUpdate() < update) world.Step();
    WriteCheckpoint(world, random, update, digest, "17", {}, scratch);
    std::ifstream file(scratch / kCheckpointFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Write(directory / ("update-" + std::to_string(update)),
          bytes.substr(test_support::CraftedCheckpoint::kHeaderBytes));
  }
  // Each a field that a checksum cannot vouch for.
  const std::vector<std::pair<const char*, std::function<void(test_support::CraftedCheckpoint&)>>> hostile = {
      {"cut-past-the-phylogeny", [](auto& c) { c.Cut(c.At("phylogeny end") + 200); }},
      {"tracked-orgs", [](auto& c) { c.AddU64("tracked_orgs", 1); }},
      {"num-roots", [](auto& c) { c.AddU64("num_roots", 1); }},
      {"total-depth", [](auto& c) { c.AddU64("total_depth", 1); }},
      {"next-id", [](auto& c) { c.AddU64("next_id", 1); }},
      {"num-orgs", [](auto& c) { c.AddU64("taxon 0 num_orgs", 1); }},
      {"depth", [](auto& c) { c.AddU64("taxon 1 depth", 1); }},
      {"child-count", [](auto& c) { c.AddU64("taxon 0 child_count", 1); }},
      {"in-no-set", [](auto& c) { c.SetU64("taxon 0 sets", 0); }},
      {"genome-64", [](auto& c) { c.SetU64("taxon 0 genome", 64); }},
      {"environment-number", [](auto& c) { c.AddU64("environment number", 1); }},
      {"position-of-no-taxon", [](auto& c) { c.SetU64At(c.At("positions") + 8, 0); }},
      {"track-first-seq", [](auto& c) { c.AddU64("track 0 first_seq", 1); }},
      {"snapshots-taken", [](auto& c) { c.AddU64("snapshots taken", 1); }},
      {"seed-text", [](auto& c) { c.Body()[c.At("seed") + 8] = '4'; }},
  };
  for (const auto& [name, change] : hostile) {
    test_support::CraftedCheckpoint crafted(scratch);
    change(crafted);
    Write(directory / name, crafted.Bytes().substr(test_support::CraftedCheckpoint::kHeaderBytes));
  }
  ClearScratch();
}

void RemoveScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nk-oee-checkpoint-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("checkpoint reader: mkdtemp");
    abort();
  }
  scratch = pattern;
  atexit(RemoveScratchDirectory);
  if (const char* seeds = std::getenv("NKOEE_CHECKPOINT_SEEDS")) {
    WriteSeeds(seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NKConfig config;
  ApplySettings(config);
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Write(scratch / kCheckpointFile, test_support::WithHeader(body, SettingsDigest(config)));
  kiv::Random random(config.SEED());
  std::unique_ptr<NKWorld> world;
  try {
    world = Restore(config, random);
  } catch (const kiv::Refusal& refusal) {
    const std::string message = refusal.what();
    if (message.empty() || message.find('\n') != std::string::npos)
      Reject("a refusal of other than one line");
    ClearScratch();
    return 0;
  } catch (const std::exception& error) {
    Reject(std::string("a restore that fails other than by a refusal: ") + error.what());
  }
  // A state that every check let through goes on as a run's would, its
  // data files continued empty.
  try {
    for (kiv::DataFile* file : world->GetDataFiles()) {
      Write(file->GetFilename(), "");
      file->ContinueAfter(0, kiv::Sha256());
    }
    for (int i = 0; i < 3 && world->GetUpdate() <= world->GetMaxGens(); ++i) world->Step();
    world.reset();
  } catch (const std::exception& error) {
    Reject(std::string("a restored world that fails as it runs: ") + error.what());
  }
  ClearScratch();
  return 0;
}
