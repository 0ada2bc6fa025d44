// The warning of a persistence window that never fills, held against the
// rows that runs of the same settings write to oee.csv, and its place in the
// run's record.

#include "experiment/settings_warnings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/run_experiment.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

// The generation of the first row of oee.csv that holds a metric: the first
// calculation on a full window counts every persistent skeleton as change,
// so its change is at least 1; none when every row is warm-up.
std::optional<std::string> FirstMetricsRow(const std::string& oee) {
  std::istringstream lines(oee);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    const std::size_t comma = line.find(',');
    if (line.substr(comma) != ",0,0,0,0") return line.substr(0, comma);
  }
  return std::nullopt;
}

}  // namespace

TEST(FindSettingWarnings, WarnsExactlyWhenNoUpdateOfTheRunFillsTheWindow) {
  struct Case {
    const char* max_gens;
    const char* filter_length;
    const char* resolution;
    const char* first_metrics;  // the generation of the first row with metrics; none: nullptr
    bool run;                   // small enough to run
  };
  const Case cases[] = {
      {"30", "10", "1", "10", true},
      {"20", "20", "1", "20", true},  // fills in the last update
      {"19", "20", "1", nullptr, true},
      {"0", "0", "1", "0", true},
      {"5", "3", "10", "0", true},     // a window of one snapshot
      {"20", "25", "10", "20", true},  // 3 snapshots, in 0, 10 and 20
      {"19", "25", "10", nullptr, true},
      {"4294967295", "2147483647", "1", "2147483647", false},
      {"2147483646", "2147483647", "1", nullptr, false},
      {"0", "2147483647", "2147483647", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("MAX_GENS ") + c.max_gens + ", FILTER_LENGTH " + c.filter_length +
                 ", SOVEL_RESOLUTION " + c.resolution);
    NKConfig config;
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"N", "12"},
                                                          {"K", "2"},
                                                          {"POP_SIZE", "20"},
                                                          {"SEED", "3"},
                                                          {"MAX_GENS", c.max_gens},
                                                          {"FILTER_LENGTH", c.filter_length},
                                                          {"SOVEL_RESOLUTION", c.resolution}}) {
      config.Set(name, value);
    }
    const std::vector<std::string> warnings = FindSettingWarnings(config);
    if (c.first_metrics) {
      EXPECT_EQ(warnings, std::vector<std::string>{});
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{std::string("the persistence window of FILTER_LENGTH ") +
                                                   c.filter_length + " never fills in MAX_GENS " +
                                                   c.max_gens + " updates: oee.csv will hold no metrics"});
    }
    if (!c.run) continue;
    const test_support::TempDir dir;
    std::ostringstream out;
    RunExperiment(config, out, {"nk-oee"}, RunOptions{dir.Path(), {}});
    const std::optional<std::string> first = FirstMetricsRow(test_support::ReadFile(dir.Path() / "oee.csv"));
    EXPECT_EQ(first.value_or("none"), c.first_metrics ? c.first_metrics : "none");
    // The record keeps the warnings right after the seed of the stream.
    const std::string record = test_support::ReadFile(dir.Path() / "run.json");
    const std::string listed =
        warnings.empty() ? std::string("[]") : "[\n    \"" + warnings.front() + "\"\n  ]";
    EXPECT_NE(record.find("\"stream_seed\": 3,\n  \"warnings\": " + listed + ",\n  \"started\": "),
              std::string::npos)
        << record;
  }
}
