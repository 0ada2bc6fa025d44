#include "experiment/settings_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "experiment/nk_landscape.hpp"
#include "experiment/run_experiment.hpp"
#include "support/expect_failure.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using Settings = std::vector<std::pair<const char*, std::string>>;

std::unique_ptr<NKConfig> ConfigWith(const Settings& settings) {
  auto config = std::make_unique<NKConfig>();
  for (const auto& [name, value] : settings) config->Set(name, value);
  return config;
}

TEST(EstimateRunBytes, SaturatesInsteadOfWrapping) {
  const Settings cases[] = {
      {{"N", "1"}, {"K", "62"}},
      {{"N", "1"}, {"K", "63"}},
      {{"N", "1"}, {"K", "4294967295"}},
      {{"N", "4294967295"}, {"K", "31"}, {"POP_SIZE", "4294967295"}},
  };
  for (const Settings& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_EQ(EstimateRunBytes(*ConfigWith(c)), kMax);
  }
  EXPECT_GT(EstimateRunBytes(*ConfigWith({{"N", "0"}, {"POP_SIZE", "4294967295"}})), std::uint64_t{1} << 42);
}

// The landscapes held: one that is redrawn in place, or two that alternate.
// A table holds a double for each of N x 2^(K+1) entries, in a block of the
// C library's heap; a table of 4 MiB or more takes whole huge pages (2 MiB)
// and one more, which aligns it.
TEST(EstimateRunBytes, CountsOneLandscapeTableForAReplacedLandscapeAndTwoForOscillation) {
  struct Case {
    std::uint32_t n;
    const char* k;
    std::uint64_t table;
  };
  const Case cases[] = {
      {200, "2", 12800 + 16},
      {200, "10", 3276800 + 16},
      {400, "10", (4 + 1) * (2 << 20)},
      {200, "15", (50 + 1) * (2 << 20)},
  };
  for (const Case& c : cases) {
    const char* const k = c.k;
    SCOPED_TRACE(std::to_string(c.n) + " " + k);
    const std::uint64_t table = NKLandscape::TableBytes(c.n, std::stoul(k));
    EXPECT_EQ(table, c.table);
    if (c.n != 200) continue;
    const std::uint64_t replaced = EstimateRunBytes(*ConfigWith({{"K", k}, {"CHANGE_TYPE", "0"}}));
    EXPECT_EQ(EstimateRunBytes(*ConfigWith({{"K", k}, {"CHANGE_TYPE", "1"}})), replaced + table);
    const std::uint64_t without = EstimateRunBytes(*ConfigWith({{"K", "0"}, {"N", "0"}}));
    EXPECT_GE(replaced, without + table);
  }
}

// The settings of a measured run and the descriptor for its figure, as the
// measuring test hands them to the fresh process that runs it.
constexpr const char* kMeasuredSettings = "NKOEE_TEST_MEASURED_SETTINGS";
constexpr const char* kMeasuredFigure = "NKOEE_TEST_MEASURED_FIGURE";

std::uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (word == field) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The address space a whole run adds to a process: its peak minus what the
// process had before it.  The run is made in a fresh process of this test
// program (the test below, which runs only there), since a process forked
// from this one would carry the peak of every test run before.
std::uint64_t MeasuredRunBytes(const Settings& settings) {
  std::string encoded;
  for (const auto& [name, value] : settings) encoded += std::string(name) + "=" + value + ";";
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    setenv(kMeasuredSettings, encoded.c_str(), 1);
    setenv(kMeasuredFigure, std::to_string(channel[1]).c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    char program[] = "nkoee_tests";
    char filter[] = "--gtest_filter=EstimateRunBytes.DISABLED_MeasureTheRunOfTheParentTest";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* const argv[] = {program, filter, disabled, nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(channel[1]);
  std::uint64_t grown = 0;
  if (read(channel[0], &grown, sizeof grown) != sizeof grown) grown = 0;
  close(channel[0]);
  int ignored = 0;
  waitpid(child, &ignored, 0);
  return grown;
}

TEST(EstimateRunBytes, DISABLED_MeasureTheRunOfTheParentTest) {
  const char* encoded = std::getenv(kMeasuredSettings);
  const char* figure = std::getenv(kMeasuredFigure);
  ASSERT_TRUE(encoded && figure) << "run by MeasuredRunBytes only";
  Settings settings;
  std::vector<std::string> names;
  std::istringstream fields(encoded);
  for (std::string field; std::getline(fields, field, ';');) {
    const std::size_t equals = field.find('=');
    names.push_back(field.substr(0, equals));
    settings.emplace_back(nullptr, field.substr(equals + 1));
  }
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i].first = names[i].c_str();
  const std::unique_ptr<NKConfig> config = ConfigWith(settings);
  const test_support::TempDir dir;
  std::filesystem::current_path(dir.Path());
  std::ostream discard(nullptr);
  const std::uint64_t before = StatusBytes("VmSize:");
  RunExperiment(*config, discard, {"nk-oee"});
  const std::uint64_t grown = StatusBytes("VmPeak:") - before;
  ASSERT_EQ(write(std::atoi(figure), &grown, sizeof grown), static_cast<ssize_t>(sizeof grown));
}

// What the estimate counts for each organism, against what runs hold: runs
// of 4000 and 16000 organisms, each one update long with every offspring of
// a genotype of its own (the most that the first update can hold), with and
// without skeletons, and a longer run with the usual mutation rate, which
// holds less.  The estimate must hold them, and stay within 40 % above
// them: it counts the taxon sets' worst case (as many empty slots as
// members, and room to grow as much again), four times what a first
// update's sets hold, and with taxa of 128 bytes the larger run's pool no
// longer reaches its first block of huge pages, whose 2 MiB made up for
// that in the measurement (1.34 times at N 64 and 200, 1.22 and 1.10 in the
// others).
TEST(EstimateRunBytes, CountsWhatRunsHoldForEachOrganismWithinFortyPercent) {
#if defined(__SANITIZE_ADDRESS__) || defined(NKOEE_SANITIZE)
  GTEST_SKIP() << "the sanitizers' allocator holds more for each allocation";
#endif
  struct Case {
    Settings settings;
    bool at_most;  // the run holds less than the most: only the lower bound holds
  };
  const Case cases[] = {
      {{{"N", "64"}, {"K", "2"}, {"MUT_RATE", "1"}, {"MAX_GENS", "0"}}, false},
      {{{"N", "200"}, {"K", "2"}, {"MUT_RATE", "1"}, {"MAX_GENS", "0"}}, false},
      {{{"N", "300"}, {"K", "2"}, {"MUT_RATE", "1"}, {"MAX_GENS", "0"}, {"SELECTION", "4"}}, false},
      // A window of one snapshot is full at once: the run reads skeletons.
      {{{"N", "200"}, {"K", "2"}, {"MUT_RATE", "1"}, {"MAX_GENS", "0"}, {"FILTER_LENGTH", "0"}}, false},
      {{{"N", "200"}, {"K", "4"}, {"MAX_GENS", "30"}, {"CHANGE_RATE", "7"}, {"FILTER_LENGTH", "10"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.settings));
    Settings small = c.settings;
    small.insert(small.end(), {{"SEED", "1"}, {"POP_SIZE", "4000"}});
    Settings large = c.settings;
    large.insert(large.end(), {{"SEED", "1"}, {"POP_SIZE", "16000"}});
    const double measured =
        (static_cast<double>(MeasuredRunBytes(large)) - static_cast<double>(MeasuredRunBytes(small))) / 12000;
    const double estimated = (static_cast<double>(EstimateRunBytes(*ConfigWith(large))) -
                              static_cast<double>(EstimateRunBytes(*ConfigWith(small)))) /
                             12000;
    RecordProperty("bytes per organism, " + testing::PrintToString(c.settings),
                   std::to_string(measured) + " measured, " + std::to_string(estimated) + " estimated");
    EXPECT_GT(measured, 500);
    EXPECT_GE(estimated, measured);
    if (!c.at_most) {
      EXPECT_LE(estimated, 1.4 * measured);
    }
  }
}

TEST(SettingsCheck, ARunThatNeedsMoreMemoryThanThereIsIsRefused) {
  const std::unique_ptr<NKConfig> made = ConfigWith({{"N", "10"}, {"K", "2"}, {"POP_SIZE", "3"}});
  const NKConfig& config = *made;
  const std::uint64_t needed = EstimateRunBytes(config);
  EXPECT_EQ(FindSettingProblems(config, needed), std::vector<std::string>{});
  EXPECT_EQ(FindSettingProblems(config, needed - 1),
            std::vector<std::string>{"N 10, K 2 and POP_SIZE 3 need at least " + std::to_string(needed) +
                                     " bytes of memory, but only " + std::to_string(needed - 1) +
                                     " are available"});
}

TEST(SettingsCheck, EachBrokenRuleGetsItsOwnMessage) {
  using Settings = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    Settings settings;
    std::vector<std::string> problems;
    std::uint64_t available = std::uint64_t{1} << 40;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"K", "31"}, {"N", "1"}, {"POP_SIZE", "1"}}, {}},
      {{{"K", "32"}, {"N", "0"}}, {"K must be at most 31, but 32 was given"}},
      {{{"CHANGE_RATE", "0"}}, {"CHANGE_RATE must be at least 1, but 0 was given"}},
      {{{"CHANGE_TYPE", "2"}}, {"CHANGE_TYPE must be 0 or 1, but 2 was given"}},
      {{{"SELECTION", "2"}}, {"SELECTION must be 0, 1 or 4, but 2 was given"}},
      {{{"SELECTION", "3"}}, {"SELECTION must be 0, 1 or 4, but 3 was given"}},
      {{{"SELECTION", "1"}, {"TOURNAMENT_SIZE", "0"}},
       {"TOURNAMENT_SIZE must be at least 1 for tournament selection, but 0 was given"}},
      {{{"SELECTION", "4"}, {"TOURNAMENT_SIZE", "-3"}}, {}},
      {{{"SOVEL_RESOLUTION", "-1"}}, {"SOVEL_RESOLUTION must be at least 1, but -1 was given"}},
      {{{"FILTER_LENGTH", "0"}}, {}},
      {{{"FILTER_LENGTH", "-1"}}, {"FILTER_LENGTH must be at least 0, but -1 was given"}},
      {{{"MUT_RATE", "0"}}, {}},
      {{{"MUT_RATE", "1"}}, {}},
      {{{"MUT_RATE", "1.5"}}, {"MUT_RATE must lie in [0, 1], but 1.5 was given"}},
      {{{"MUT_RATE", "-4e-07"}}, {"MUT_RATE must lie in [0, 1], but -4e-07 was given"}},
      {{{"SELECTION", "1"}, {"SHARING_THRESHOLD", "0.5"}, {"SHARING_ALPHA", "3"}}, {}},
      {{{"SELECTION", "1"}, {"SHARING_THRESHOLD", "0"}},
       {"SHARING_THRESHOLD must be greater than 0 for fitness sharing, but 0 was given"}},
      {{{"SELECTION", "1"}, {"SHARING_ALPHA", "-0.25"}},
       {"SHARING_ALPHA must be greater than 0 for fitness sharing, but -0.25 was given"}},
      {{{"SELECTION", "0"}, {"SHARING_THRESHOLD", "-1"}, {"SHARING_ALPHA", "0"}}, {}},
      {{{"SELECTION", "4"}, {"SHARING_THRESHOLD", "0"}, {"SHARING_ALPHA", "-2"}}, {}},
      {{{"SELECTION", "5"}, {"CHANGE_RATE", "0"}, {"SOVEL_RESOLUTION", "0"}},
       {"CHANGE_RATE must be at least 1, but 0 was given", "SELECTION must be 0, 1 or 4, but 5 was given",
        "SOVEL_RESOLUTION must be at least 1, but 0 was given"}},
  };
  for (const Case& c : cases) {
    NKConfig config;
    config.Set("N", "10");
    config.Set("K", "2");
    config.Set("POP_SIZE", "3");
    std::string what;
    for (const auto& [name, value] : c.settings) {
      config.Set(name, value);
      what += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(what);
    EXPECT_EQ(FindSettingProblems(config, c.available), c.problems);
  }
}

// Lowers the address-space limit of this (child) process and ends it with 0
// when the available memory follows the limit.
[[noreturn]] void ExitZeroIfLimitIsHonoured(std::uint64_t bytes) {
  rlimit limit{};
  limit.rlim_cur = bytes;
  limit.rlim_max = RLIM_INFINITY;
  setrlimit(RLIMIT_AS, &limit);
  std::exit(AvailableMemoryBytes() == bytes ? 0 : 1);
}

TEST(SettingsCheckDeathTest, AvailableMemoryHonoursTheAddressSpaceLimit) {
  EXPECT_GT(AvailableMemoryBytes(), 0u);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory alone exceeds any address-space limit below
  // physical memory.
  GTEST_SKIP() << "not under the address sanitizer";
#endif
  EXPECT_EXIT(ExitZeroIfLimitIsHonoured(std::uint64_t{1} << 30), testing::ExitedWithCode(0), "");
}

TEST(SettingsCheck, RefusedSettingsAreOneRefusalWithALinePerRule) {
  NKConfig config;
  config.Set("CHANGE_RATE", "0");
  config.Set("FILTER_LENGTH", "-2");
  EXPECT_EQ(test_support::FailureReport<kiv::Refusal>([&] { CheckSettings(config); }),
            "nk-oee: CHANGE_RATE must be at least 1, but 0 was given\n"
            "nk-oee: FILTER_LENGTH must be at least 0, but -2 was given\n");
}

}  // namespace
