#include "experiment/settings_check.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_failure.hpp"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(EstimateRunBytes, CountsTwoLandscapesAndFourGenomeRecordsPerOrganism) {
  struct Case {
    std::uint64_t n, k, pop_size, bytes;
  };
  const Case cases[] = {
      {200, 10, 1000, 2 * 12 * 200 * 2048 + 4 * 1000 * (8 * 4 + 128)},
      {64, 0, 1, 2 * 12 * 64 * 2 + 4 * (8 + 128)},
      {65, 0, 1, 2 * 12 * 65 * 2 + 4 * (16 + 128)},
      {0, 100, 5, 4 * 5 * 128},
      {1, 62, 0, kMax},
      {1, 63, 0, kMax},
      {1, 4294967295u, 0, kMax},
      {4294967295u, 31, 4294967295u, kMax},
      {kMax, 0, 0, kMax},
      {0, 0, kMax, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateRunBytes(c.n, c.k, c.pop_size), c.bytes)
        << "N " << c.n << " K " << c.k << " POP_SIZE " << c.pop_size;
  }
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
      {{{"N", "10"}, {"K", "2"}, {"POP_SIZE", "3"}},
       {"N 10, K 2 and POP_SIZE 3 need at least 3552 bytes of memory, but only 3551 are "
        "available"},
       3551},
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
       {"CHANGE_RATE must be at least 1, but 0 was given",
        "SELECTION must be 0, 1 or 4, but 5 was given",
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
  EXPECT_EXIT(ExitZeroIfLimitIsHonoured(std::uint64_t{1} << 30), testing::ExitedWithCode(0),
              "");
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
