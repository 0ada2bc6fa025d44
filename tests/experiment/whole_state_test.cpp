// A world resumed from its saved state is the world that never stopped, in
// every structure a checkpoint holds, not only in the bytes of its outputs:
// the generator, the landscapes, the population, the phylogeny, the
// tracker's window with its skeletons and the data nodes, compared at the
// same update as the bytes they save.  A field that a resume leaves at a
// value of its own (one neither saved nor rebuilt as it was) shows here as
// soon as it changes anything the world holds, before it could reach an
// output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct WholeStateCase {
  const char* name;
  Settings settings;
  std::uint64_t stop;  // the update the world is saved and resumed at
  std::uint64_t end;   // the update both worlds are compared at: MAX_GENS + 1 is after the last
};

void Configure(NKConfig& config, const Settings& settings) {
  for (const auto& [name, value] : settings) config.Set(name, value);
}

// The state of `random` and `world` as a checkpoint's body holds them.
std::string SavedState(const kiv::Random& random, const NKWorld& world) {
  kiv::CheckpointWriter out;
  random.Save(out);
  world.SaveState(out);
  out.Finish();
  return out.Bytes();
}

void StepTo(NKWorld& world, std::uint64_t update) {
  while (world.GetUpdate() < update) world.Step();
}

class WholeState : public testing::TestWithParam<WholeStateCase> {};

TEST_P(WholeState, OfAResumedWorldIsThatOfTheWorldThatNeverStopped) {
  const WholeStateCase& c = GetParam();
  NKConfig config;
  Configure(config, c.settings);

  const test_support::TempDir uninterrupted_dir;
  kiv::Random uninterrupted_random(config.SEED());
  NKWorld uninterrupted(uninterrupted_random, NKWorld::SkeletonMethod::kIncremental,
                        uninterrupted_dir.Path());
  uninterrupted.Setup(config);
  StepTo(uninterrupted, c.end);

  const test_support::TempDir stopped_dir;
  kiv::Random stopped_random(config.SEED());
  std::string saved;
  {
    NKWorld stopped(stopped_random, NKWorld::SkeletonMethod::kIncremental, stopped_dir.Path());
    stopped.Setup(config);
    StepTo(stopped, c.stop);
    saved = SavedState(stopped_random, stopped);
  }
  kiv::CheckpointReader in(saved, "the saved state");
  kiv::Random resumed_random(1);
  resumed_random.Load(in);
  NKWorld resumed(resumed_random, NKWorld::SkeletonMethod::kIncremental, stopped_dir.Path());
  resumed.Restore(config, in);
  // The data files go on after the rows the stopped world wrote, as a resume
  // takes them up once it has checked them.
  for (kiv::DataFile* file : resumed.GetDataFiles()) {
    const std::string rows = test_support::ReadFile(file->GetFilename());
    kiv::Sha256 prefix;
    prefix.Add(rows);
    file->ContinueAfter(rows.size(), prefix);
  }
  StepTo(resumed, c.end);

  EXPECT_TRUE(SavedState(resumed_random, resumed) == SavedState(uninterrupted_random, uninterrupted))
      << "the resumed world differs from the uninterrupted one at update " << c.end;
}

const WholeStateCase kWholeStateCases[] = {
    {"tournament_window_full_before_the_stop",
     {{"SEED", "11"},
      {"N", "24"},
      {"K", "3"},
      {"POP_SIZE", "60"},
      {"MAX_GENS", "200"},
      {"FILTER_LENGTH", "20"},
      {"MUT_RATE", "0.02"}},
     90,
     201},
    {"tournament_window_filling_after_the_stop",
     {{"SEED", "12"},
      {"N", "24"},
      {"K", "3"},
      {"POP_SIZE", "60"},
      {"MAX_GENS", "200"},
      {"FILTER_LENGTH", "120"},
      {"MUT_RATE", "0.02"}},
     40,
     201},
    {"sharing_alternating_with_changes_on_both_sides",
     {{"SEED", "13"},
      {"N", "20"},
      {"K", "2"},
      {"POP_SIZE", "40"},
      {"MAX_GENS", "200"},
      {"FILTER_LENGTH", "15"},
      {"SELECTION", "1"},
      {"CHANGE_TYPE", "1"},
      {"CHANGE_RATE", "30"},
      {"SHARING_THRESHOLD", "4"}},
     75,
     201},
    {"random_replaced_landscapes_and_a_coarse_resolution",
     {{"SEED", "14"},
      {"N", "30"},
      {"K", "4"},
      {"POP_SIZE", "50"},
      {"MAX_GENS", "200"},
      {"FILTER_LENGTH", "24"},
      {"SELECTION", "4"},
      {"CHANGE_RATE", "40"},
      {"SOVEL_RESOLUTION", "4"},
      {"MUT_RATE", "0.03"}},
     61,
     201},
};

INSTANTIATE_TEST_SUITE_P(Settings, WholeState, testing::ValuesIn(kWholeStateCases),
                         [](const testing::TestParamInfo<WholeStateCase>& info) { return info.param.name; });

}  // namespace
