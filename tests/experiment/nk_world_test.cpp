#include "experiment/nk_world.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "experiment/nk_test_support.hpp"
#include "experiment/run_experiment.hpp"
#include "phylogeny/phylogeny_table.hpp"
#include "support/run_binary.hpp"

namespace {

using Settings = std::map<std::string, std::string>;

void Apply(NKConfig& config, const Settings& settings) {
  for (const auto& [name, value] : settings) config.Set(name, value);
}

// The world writes its files into the working directory: each test works in
// a fresh one.
class NKWorldTest : public testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::WorkingDirectory in_dir_{dir_.Path()};
};

TEST_F(NKWorldTest, SetupDrawsTheLandscapesThenTheInitialGenomesBitByBit) {
  for (const char* change_type : {"0", "1"}) {
    NKConfig config;
    Apply(config, {{"N", "9"}, {"K", "2"}, {"POP_SIZE", "5"}, {"CHANGE_TYPE", change_type}});
    kiv::Random random(42);
    NKWorld world(random);
    world.Setup(config);
    const std::size_t landscapes = change_type[0] == '1' ? 2 : 1;
    ASSERT_EQ(world.GetLandscapes().size(), landscapes);
    ASSERT_EQ(world.GetNumOrgs(), 5u);

    kiv::Random expected(42);
    const NKLandscape first(9, 2, expected);
    EXPECT_EQ(world.GetLandscapes()[0].GetFitness(8, 7), first.GetFitness(8, 7));
    if (landscapes == 2) {
      const NKLandscape second(9, 2, expected);
      EXPECT_EQ(world.GetLandscapes()[1].GetFitness(0, 0), second.GetFitness(0, 0));
    }
    for (std::size_t org = 0; org < 5; ++org) {
      EXPECT_EQ(world.GetOrg(org), nk_test::RandomGenome(9, expected)) << org;
    }
    EXPECT_EQ(random.DrawRaw(), expected.DrawRaw());
  }
}

// Plain tournaments cache fitness by slot, and an offspring that is an exact
// copy inherits its parent's cached value: every cached value must be the
// fitness of the member on the landscape in use, across landscape changes
// of both kinds, mutation rates that leave few or many exact copies, and in
// a world made asynchronous after its set-up, whose births replace members
// of the active generation.
TEST_F(NKWorldTest, CachedAndInheritedFitnessIsTheFitnessOnTheLandscapeInUse) {
  std::size_t inherited = 0;
  for (const bool synchronous : {true, false})
    for (const char* change_type : {"0", "1"}) {
      for (const char* mut_rate : {"0.002", "0.05"}) {
        NKConfig config;
        Apply(config, {{"N", "70"},
                       {"K", "4"},
                       {"POP_SIZE", "40"},
                       {"CHANGE_TYPE", change_type},
                       {"CHANGE_RATE", "7"},
                       {"MUT_RATE", mut_rate},
                       {"FILTER_LENGTH", "5"}});
        kiv::Random random(13);
        NKWorld world(random);
        world.Setup(config);
        if (!synchronous) world.SetPopStruct_Mixed(false);
        for (int generation = 0; generation < 40; ++generation) {
          std::vector<kiv::BitVector> parents;
          for (std::size_t j = 0; j < world.GetSize(); ++j) parents.push_back(world.GetOrg(j));
          world.Step();
          for (std::size_t i = 0; i < world.GetSize(); ++i) {
            // An offspring equal to a member of the parent generation.
            inherited += std::find(parents.begin(), parents.end(), world.GetOrg(i)) != parents.end();
          }
          const NKLandscape& landscape = world.GetLandscapes()[world.GetCurLandscape()];
          for (std::size_t i = 0; i < world.GetSize(); ++i) {
            ASSERT_EQ(world.CalcFitnessID(i), nk_test::LiteralFitness(landscape, world.GetOrg(i)))
                << synchronous << " " << change_type << " " << mut_rate << " generation " << generation
                << " slot " << i;
          }
        }
      }
    }
  EXPECT_GT(inherited, 2000u);
}

// Under fitness sharing the plain fitness comes in batches of the genotypes
// the memo misses: every value, alone or in a batch, hit or miss, is the
// fitness on the landscape in use, and every member's shared fitness is that
// over its niche as defined, across landscape changes of both kinds.
TEST_F(NKWorldTest, SharedAndBatchedFitnessIsTheFitnessOnTheLandscapeInUse) {
  for (const char* change_type : {"0", "1"}) {
    NKConfig config;
    Apply(config, {{"N", "70"},
                   {"K", "4"},
                   {"POP_SIZE", "40"},
                   {"SELECTION", "1"},
                   {"SHARING_THRESHOLD", "20"},
                   {"CHANGE_TYPE", change_type},
                   {"CHANGE_RATE", "7"},
                   {"MUT_RATE", "0.02"},
                   {"FILTER_LENGTH", "5"}});
    kiv::Random random(17);
    NKWorld world(random);
    world.Setup(config);
    for (int generation = 0; generation < 30; ++generation) {
      world.Step();
      const NKLandscape& landscape = world.GetLandscapes()[world.GetCurLandscape()];
      std::vector<const kiv::BitVector*> genomes;
      for (std::size_t i = 0; i < world.GetSize(); ++i) genomes.push_back(&world.GetOrg(i));
      for (int pass = 0; pass < 2; ++pass) {  // the second pass finds them all in the memo
        std::vector<double> fitness(genomes.size());
        world.NKFitnesses(genomes.data(), genomes.size(), fitness.data());
        for (std::size_t i = 0; i < genomes.size(); ++i) {
          ASSERT_EQ(fitness[i], nk_test::LiteralFitness(landscape, *genomes[i])) << generation << " " << i;
        }
      }
      for (std::size_t i = 0; i < world.GetSize(); ++i) {
        double niche = 0.0;
        for (const kiv::BitVector* other : genomes) {
          niche +=
              kiv::NicheTerm(static_cast<double>(kiv::calc_hamming_distance(*genomes[i], *other, 0)), 20, 1);
        }
        ASSERT_EQ(world.CalcFitnessID(i), nk_test::LiteralFitness(landscape, *genomes[i]) / niche)
            << change_type << " generation " << generation << " slot " << i;
      }
    }
  }
}

TEST_F(NKWorldTest, TwoLandscapesAlternateAtTheChangeRate) {
  NKConfig config;
  Apply(config, {{"N", "6"}, {"K", "1"}, {"POP_SIZE", "3"}, {"CHANGE_TYPE", "1"}, {"CHANGE_RATE", "3"}});
  kiv::Random random(8);
  NKWorld world(random);
  world.Setup(config);
  const int expected[] = {1, 1, 1, 0, 0, 0, 1};
  for (int landscape : expected) {
    world.Step();
    EXPECT_EQ(world.GetCurLandscape(), landscape) << "after update " << world.GetUpdate() - 1;
  }
}

TEST_F(NKWorldTest, ACompleteChangeDrawsAFreshLandscapeInItsPlace) {
  NKConfig config;
  Apply(config, {{"N", "6"}, {"K", "2"}, {"POP_SIZE", "3"}, {"CHANGE_RATE", "1"}});
  kiv::Random random(8);
  NKWorld world(random);
  world.Setup(config);
  // The generator as the change of environment finds it, after the draws of
  // selection and mutation.
  kiv::Random expected = random;
  world.on_phase_signal.AddAction([&](NKWorld::UpdatePhase phase, std::uint64_t) {
    if (phase == NKWorld::UpdatePhase::kEnvironment) expected = random;
  });
  for (int update = 0; update < 3; ++update) {
    const std::uint64_t environment = world.GetEnvironmentNumber();
    world.Step();
    const NKLandscape fresh(6, 2, expected);
    EXPECT_EQ(world.GetLandscapes().size(), 1u);
    EXPECT_EQ(world.GetCurLandscape(), 0);
    EXPECT_EQ(world.GetLandscapes()[0].GetFitness(5, 7), fresh.GetFitness(5, 7));
    EXPECT_EQ(world.GetEnvironmentNumber(), environment + 1);
    EXPECT_EQ(random.DrawRaw(), expected.DrawRaw());
  }
}

// The phases of every update run in their one order, and the fitness
// statistics of an update that changes the landscape come after the change.
TEST_F(NKWorldTest, EachUpdateRunsItsPhasesInOrder) {
  using Phase = NKWorld::UpdatePhase;
  struct Seen {
    Phase phase;
    std::uint64_t update;
    std::uint64_t environment;
    bool operator==(const Seen&) const = default;
  };
  NKConfig config;
  Apply(config, {{"N", "6"}, {"K", "2"}, {"POP_SIZE", "3"}, {"CHANGE_RATE", "2"}});
  kiv::Random random(8);
  NKWorld world(random);
  world.Setup(config);
  std::vector<Seen> seen;
  world.on_phase_signal.AddAction([&](Phase phase, std::uint64_t update) {
    seen.push_back({phase, update, world.GetEnvironmentNumber()});
  });
  for (int update = 0; update < 3; ++update) world.Step();
  const std::vector<Seen> expected{
      {Phase::kOpenEndedness, 0, 0}, {Phase::kEnvironment, 0, 0}, {Phase::kFitnessStatistics, 0, 1},
      {Phase::kOpenEndedness, 1, 1}, {Phase::kEnvironment, 1, 1}, {Phase::kFitnessStatistics, 1, 1},
      {Phase::kOpenEndedness, 2, 1}, {Phase::kEnvironment, 2, 1}, {Phase::kFitnessStatistics, 2, 2},
  };
  EXPECT_TRUE(seen == expected);
}

// Everything a run prints, the update lines and every data file.
struct RunOutputs {
  std::string updates;
  std::map<std::string, std::string> files;
  bool operator==(const RunOutputs&) const = default;
};

// An action on each of the world's signals that reads what it is given
// (the organisms, their fitness) the way a user's observer would.
using Observer = std::function<void(NKWorld&, double&)>;
std::vector<Observer> Observers() {
  return {
      [](NKWorld& w, double& seen) {
        w.before_repro_signal.AddAction([&w, &seen](std::size_t parent) { seen += w.CalcFitnessID(parent); });
      },
      [](NKWorld& w, double& seen) {
        w.offspring_ready_signal.AddAction([&seen](kiv::BitVector& offspring, std::size_t) {
          seen += static_cast<double>(offspring.ReadBit(0));
        });
      },
      [](NKWorld& w, double& seen) {
        w.before_placement_signal.AddAction([&seen](kiv::BitVector& org, std::size_t index) {
          seen += static_cast<double>(org.ReadBit(0)) + static_cast<double>(index);
        });
      },
      [](NKWorld& w, double& seen) {
        w.on_placement_signal.AddAction([&w, &seen](std::size_t index) { seen += w.CalcFitnessID(index); });
      },
      [](NKWorld& w, double& seen) {
        w.on_death_signal.AddAction([&w, &seen](std::size_t index) { seen += w.CalcFitnessID(index); });
      },
      [](NKWorld& w, double& seen) {
        w.on_update_signal.AddAction([&w, &seen](std::size_t) {
          for (std::size_t i = 0; i < w.GetSize(); ++i) seen += w.CalcFitnessID(i);
        });
      },
      [](NKWorld& w, double& seen) {
        w.on_phase_signal.AddAction([&w, &seen](NKWorld::UpdatePhase, std::uint64_t) {
          seen += w.GetSize() > 0 ? w.CalcFitnessID(0) : 0.0;
        });
      },
      [](NKWorld& w, double& seen) {
        w.inject_ready_signal.AddAction([&seen](kiv::BitVector&) { seen += 1; });
      },
  };
}

enum class Attach { kNone, kBeforeSetup, kAfterSetup, kAfterSetupReversed };

RunOutputs RunWithObservers(const Settings& settings, Attach attach) {
  const test_support::TempDir dir;
  RunOutputs outputs;
  double seen = 0;
  {
    const test_support::WorkingDirectory in_dir(dir.Path());
    NKConfig config;
    Apply(config, settings);
    kiv::Random random(config.SEED());
    NKWorld world(random);
    std::vector<Observer> observers = Observers();
    if (attach == Attach::kAfterSetupReversed) std::reverse(observers.begin(), observers.end());
    if (attach == Attach::kBeforeSetup) {
      for (const Observer& observe : observers) observe(world, seen);
    }
    world.Setup(config);
    if (attach == Attach::kAfterSetup || attach == Attach::kAfterSetupReversed) {
      for (const Observer& observe : observers) observe(world, seen);
    }
    std::ostringstream updates;
    RunGenerations(world, updates);
    outputs.updates = updates.str();
    std::ostringstream phylogeny;
    kiv::WritePhylogenyTable(phylogeny, world.GetPhylogeny());
    outputs.files["phylogeny.csv"] = phylogeny.str();
  }
  for (const char* name : {"fitness.csv", "systematics.csv", "population.csv", "oee.csv"}) {
    outputs.files[name] = test_support::ReadFile(dir.Path() / name);
  }
  EXPECT_EQ(seen > 0, attach != Attach::kNone);
  return outputs;
}

// The experiment's behaviour never depends on the actions attached to the
// world's signals, nor on the order of their attachment: with fitness
// caching, the fitness memo, fitness sharing, changes of environment and a
// window that fills.  Without actions on the births' signals the births are
// planned in batches, with them each is made right after its draws: the
// last three cases make batches end at the bound of births (600 of them),
// at the bound of re-drawn sites (a high MUT_RATE) and at the bound of
// planned tournament entrants (40 a tournament).
TEST(NKWorldSignals, ActionsAttachedInAnyOrderChangeNoOutputByte) {
  const Settings cases[] = {
      {{"SEED", "21"},
       {"N", "30"},
       {"K", "3"},
       {"POP_SIZE", "30"},
       {"MAX_GENS", "60"},
       {"CHANGE_RATE", "13"},
       {"FILTER_LENGTH", "10"},
       {"MUT_RATE", "0.02"}},
      {{"SEED", "22"},
       {"N", "24"},
       {"K", "2"},
       {"POP_SIZE", "25"},
       {"MAX_GENS", "50"},
       {"CHANGE_TYPE", "1"},
       {"CHANGE_RATE", "7"},
       {"SELECTION", "4"},
       {"FILTER_LENGTH", "8"},
       {"MUT_RATE", "0.03"}},
      {{"SEED", "23"},
       {"N", "40"},
       {"K", "4"},
       {"POP_SIZE", "30"},
       {"MAX_GENS", "50"},
       {"SELECTION", "1"},
       {"CHANGE_RATE", "17"},
       {"FILTER_LENGTH", "10"},
       {"MUT_RATE", "0.02"}},
      {{"SEED", "24"},
       {"N", "30"},
       {"K", "3"},
       {"POP_SIZE", "600"},
       {"MAX_GENS", "12"},
       {"CHANGE_RATE", "5"},
       {"FILTER_LENGTH", "4"},
       {"MUT_RATE", "0.01"}},
      {{"SEED", "25"},
       {"N", "40"},
       {"K", "2"},
       {"POP_SIZE", "500"},
       {"MAX_GENS", "10"},
       {"SELECTION", "4"},
       {"FILTER_LENGTH", "4"},
       {"MUT_RATE", "0.4"}},
      {{"SEED", "26"},
       {"N", "20"},
       {"K", "2"},
       {"POP_SIZE", "300"},
       {"MAX_GENS", "10"},
       {"TOURNAMENT_SIZE", "40"},
       {"FILTER_LENGTH", "4"},
       {"MUT_RATE", "0.05"}},
  };
  for (const Settings& settings : cases) {
    const RunOutputs plain = RunWithObservers(settings, Attach::kNone);
    ASSERT_EQ(plain.files.size(), 5u);
    for (const auto& [name, text] : plain.files) {
      EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << name;
    }
    for (const Attach attach : {Attach::kBeforeSetup, Attach::kAfterSetup, Attach::kAfterSetupReversed}) {
      EXPECT_TRUE(RunWithObservers(settings, attach) == plain)
          << "seed " << settings.at("SEED") << ", attachment " << static_cast<int>(attach);
    }
  }
}

// The incremental skeletons must give the very metrics of one full fitness
// evaluation per site at every snapshot: over changing environments, every
// selection scheme, K >= N and a resolution above 1.
TEST(NKWorldSkeletons, IncrementalSkeletonsGiveTheMetricsOfFullEvaluation) {
  const Settings cases[] = {
      {{"SEED", "3"},
       {"N", "24"},
       {"K", "3"},
       {"POP_SIZE", "40"},
       {"MAX_GENS", "80"},
       {"FILTER_LENGTH", "12"},
       {"MUT_RATE", "0.02"}},
      {{"SEED", "4"},
       {"N", "30"},
       {"K", "4"},
       {"POP_SIZE", "30"},
       {"MAX_GENS", "70"},
       {"FILTER_LENGTH", "10"},
       {"CHANGE_RATE", "9"},
       {"MUT_RATE", "0.03"}},
      {{"SEED", "5"},
       {"N", "20"},
       {"K", "2"},
       {"POP_SIZE", "30"},
       {"MAX_GENS", "60"},
       {"FILTER_LENGTH", "8"},
       {"CHANGE_TYPE", "1"},
       {"CHANGE_RATE", "11"},
       {"SELECTION", "1"},
       {"MUT_RATE", "0.03"}},
      {{"SEED", "6"},
       {"N", "70"},
       {"K", "6"},
       {"POP_SIZE", "25"},
       {"MAX_GENS", "60"},
       {"FILTER_LENGTH", "12"},
       {"SELECTION", "4"},
       {"SOVEL_RESOLUTION", "3"},
       {"CHANGE_RATE", "20"},
       {"MUT_RATE", "0.02"}},
      {{"SEED", "7"},
       {"N", "6"},
       {"K", "8"},
       {"POP_SIZE", "20"},
       {"MAX_GENS", "50"},
       {"FILTER_LENGTH", "6"},
       {"MUT_RATE", "0.05"}},
  };
  for (const Settings& settings : cases) {
    std::string outputs[2];
    for (int method = 0; method < 2; ++method) {
      const test_support::TempDir dir;
      {
        const test_support::WorkingDirectory in_dir(dir.Path());
        NKConfig config;
        Apply(config, settings);
        kiv::Random random(config.SEED());
        NKWorld world(random, method == 0 ? NKWorld::SkeletonMethod::kIncremental
                                          : NKWorld::SkeletonMethod::kEvaluated);
        world.Setup(config);
        std::ostringstream updates;
        RunGenerations(world, updates);
      }
      outputs[method] = test_support::ReadFile(dir.Path() / "oee.csv");
    }
    EXPECT_EQ(outputs[0], outputs[1]) << "seed " << settings.at("SEED");
    // Both methods must have measured something: rows of zeros would agree too.
    std::istringstream rows(outputs[0]);
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "generation,change,novelty,ecology,complexity");
    int rows_with_change = 0;
    int rows_with_complexity = 0;
    while (std::getline(rows, row)) {
      double change = 0, novelty = 0, ecology = 0, complexity = 0;
      ASSERT_EQ(std::sscanf(row.c_str(), "%*d,%lf,%lf,%lf,%lf", &change, &novelty, &ecology, &complexity), 4)
          << row;
      rows_with_change += change > 0;
      rows_with_complexity += complexity > 0;
    }
    EXPECT_GT(rows_with_change, 0) << "seed " << settings.at("SEED");
    EXPECT_GT(rows_with_complexity, 0) << "seed " << settings.at("SEED");
  }
}

}  // namespace
