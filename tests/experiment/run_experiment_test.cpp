/*
 * Runs one small set of settings both through the built binary and by calling RunExperiment
 * in-process, then compares the files and output each leaves. One table feeds the command line and
 * the NKConfig, so both ways start from equal settings. The second test passes a callback into the
 * update loop, first to record the updates it sees, then to throw from it.
 */
#include "experiment/run_experiment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/run_record.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::ReadFile;
using test_support::TempDir;

const std::vector<std::pair<std::string, std::string>> kSettings = {
    {"N", "20"}, {"K", "3"}, {"POP_SIZE", "30"}, {"MAX_GENS", "40"}, {"FILTER_LENGTH", "10"}, {"SEED", "9"}};

std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  for (const auto& [name, value] : kSettings) {
    args.push_back("-" + name);
    args.push_back(value);
  }
  return args;
}

// The files of a run directory but its record, which says when it ran.
std::map<std::string, std::string> DataFiles(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.Entries()) {
    if (name != RunRecord::kFileName) files[name] = ReadFile(dir.Path() / name);
  }
  return files;
}

// An empty `before_update` stands for a run without a callback.
void RunIn(const std::filesystem::path& directory, std::ostream& out,
           std::function<void(std::uint64_t)> before_update = {}) {
  NKConfig config;
  for (const auto& [name, value] : kSettings) config.Set(name, value);
  RunExperiment(config, out, {"nk-oee"}, RunOptions{directory, std::move(before_update)});
}

}  // namespace

TEST(RunOptions, ARunInADirectoryOfItsOwnWritesThereWhatTheProgramWritesInItsWorkingDirectory) {
  const TempDir by_program;
  const auto program = test_support::RunBinary(Arguments(), by_program.Path());
  ASSERT_EQ(program.status, 0) << program.err;
  const TempDir working;
  const TempDir own;
  std::ostringstream out;
  {
    // The process stands in a third directory during the run, so a file opened by its bare name
    // instead of under the given directory would land in `working` and fail the last check.
    const test_support::WorkingDirectory here(working.Path());
    RunIn(own.Path(), out);
  }
  const auto expected = DataFiles(by_program);
  // Keeps the comparison below from passing on two empty maps.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(DataFiles(own), expected);
  EXPECT_TRUE(own.Entries().contains(RunRecord::kFileName));
  EXPECT_EQ(out.str(), program.out);
  EXPECT_TRUE(working.Entries().empty());
}

TEST(RunOptions, BeforeUpdateSeesEveryUpdateAndWhatItThrowsEndsTheRun) {
  const TempDir own;
  std::ostringstream out;
  std::vector<std::uint64_t> seen;
  RunIn(own.Path(), out, [&seen](std::uint64_t update) { seen.push_back(update); });
  // MAX_GENS 40 gives updates 0 to 40, both ends included, hence 41 calls.
  ASSERT_EQ(seen.size(), 41u);
  for (std::uint64_t update = 0; update < seen.size(); ++update) EXPECT_EQ(seen[update], update);

  const TempDir stopped;
  std::ostringstream partial;
  EXPECT_THROW(RunIn(stopped.Path(), partial,
                     [](std::uint64_t update) {
                       if (update == 3) throw std::runtime_error("stop");
                     }),
               std::runtime_error);
  // The callback throws before update 3 does its work, so the last line printed is that of update
  // 2.
  EXPECT_TRUE(partial.str().ends_with("\n2\n"));
  EXPECT_EQ(ReadFile(stopped.Path() / "phylogeny.csv"), "");
  // The exception reaches the caller, but the record is marked failed on the way out.
  EXPECT_NE(ReadFile(stopped.Path() / RunRecord::kFileName).find("\"status\": \"failed\""),
            std::string::npos);
}
