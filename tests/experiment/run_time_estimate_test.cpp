#include "experiment/run_time_estimate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, std::string>>;

// Wall times measured by `run_bench` (the fastest of its passes) with the
// release build on the reference machine that the model was fitted on: the
// estimate must lie within 0.67 to 1.5 times each, the bounds the README
// gives.  A change of the program's speed that moves a run out of them
// calls for a refit (docs/performance.md says how).
TEST(EstimateRunSeconds, LiesWithinTwoThirdsAndThreeHalvesOfTheMeasuredRuns) {
  struct Run {
    Settings settings;
    double seconds;
  };
  const Run runs[] = {
      {{}, 0.475},
      {{{"SELECTION", "1"}}, 0.964},
      {{{"SELECTION", "1"}, {"POP_SIZE", "5000"}, {"MAX_GENS", "400"}}, 1.272},
      {{{"SELECTION", "4"}}, 0.439},
      {{{"POP_SIZE", "10000"}, {"MAX_GENS", "200"}}, 0.496},
      {{{"N", "1000"}, {"MAX_GENS", "400"}}, 0.455},
      {{{"K", "15"}}, 0.589},
      {{{"POP_SIZE", "100000"}, {"MAX_GENS", "200"}}, 6.051},
      {{{"POP_SIZE", "1000000"}, {"MAX_GENS", "20"}}, 9.095},
      {{{"POP_SIZE", "100000"}, {"MAX_GENS", "200"}, {"SELECTION", "4"}}, 6.721},
      {{{"POP_SIZE", "1000000"}, {"MAX_GENS", "20"}, {"SELECTION", "4"}}, 8.825},
      {{{"N", "10000"}, {"MAX_GENS", "200"}}, 2.178},
      {{{"POP_SIZE", "1000000"}}, 627.1},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::PrintToString(run.settings));
    NKConfig config;
    config.Set("SEED", "1");
    for (const auto& [name, value] : run.settings) config.Set(name, value);
    const double ratio = EstimateRunSeconds(config) / run.seconds;
    EXPECT_GE(ratio, 0.67);
    EXPECT_LE(ratio, 1.5);
  }
}

// Nothing that a run does is free: every setting that adds work adds time.
TEST(EstimateRunSeconds, GrowsWithEverySizeAndWithSharing) {
  const auto seconds = [](const Settings& settings) {
    NKConfig config;
    for (const auto& [name, value] : settings) config.Set(name, value);
    return EstimateRunSeconds(config);
  };
  const double base = seconds({});
  EXPECT_GT(base, 0);
  for (const Settings& larger : std::vector<Settings>{{{"POP_SIZE", "2000"}},
                                                      {{"N", "400"}},
                                                      {{"K", "14"}},
                                                      {{"MAX_GENS", "4000"}},
                                                      {{"MUT_RATE", "0.01"}},
                                                      {{"SELECTION", "1"}},
                                                      {{"CHANGE_RATE", "10"}}}) {
    EXPECT_GT(seconds(larger), base) << testing::PrintToString(larger);
  }
}

}  // namespace
