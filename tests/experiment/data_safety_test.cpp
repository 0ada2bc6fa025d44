// Runs that protect their data, tried on the built binary as a careless or
// hostile user would: limits set in a child shell, closed descriptors, a
// second run in the same directory, runs killed while they write.  Whatever
// happens, every data file holds complete lines only, and a failure is one
// line on standard error with the status of its kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace {

using Args = std::vector<std::string>;
using test_support::ReadFile;
using test_support::RunBinary;
using test_support::RunOptions;
using test_support::TempDir;

// The small run of the trials: its files grow by a few lines an update.
const Args kSmall = {"-SEED", "1", "-N", "20", "-K", "2", "-POP_SIZE", "20"};

Args With(Args args, const Args& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::map<std::string, std::size_t> kDataColumns = {
    {"fitness.csv", 5}, {"systematics.csv", 7}, {"population.csv", 2}, {"oee.csv", 5}};

// Every data file in `dir` holds its header and complete rows: each line ends
// with a line end and has the header's number of cells.
void ExpectCompleteLines(const std::filesystem::path& dir) {
  for (const auto& [file, columns] : kDataColumns) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(dir / file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1, columns) << line;
    }
  }
}

// Whether `path` comes into being within a few seconds.
bool AppearsSoon(const std::filesystem::path& path) {
  for (int tries = 0; tries < 500; ++tries) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DataSafety, AFileThatReachesTheFileSizeLimitIsAFailedWriteWithCompleteLines) {
  const TempDir dir;
  const auto result = RunBinary(With(kSmall, {"-MAX_GENS", "100000"}), dir.Path(), {"ulimit -f 100", {}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "nk-oee: cannot write oee.csv: File too large\n");
  ExpectCompleteLines(dir.Path());
  EXPECT_LE(std::filesystem::file_size(dir.Path() / "oee.csv"), 100u * 1024);
  EXPECT_GT(std::filesystem::file_size(dir.Path() / "oee.csv"), 99u * 1024);
  EXPECT_EQ(ReadFile(dir.Path() / "phylogeny.csv"), "");
}

// A closed standard descriptor is opened on /dev/null before any file is:
// otherwise the first data file would take it, and what is meant for the
// terminal would be written into the data.
TEST(DataSafety, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  const TempDir dir;
  test_support::ChildProcess run(NKOEE_BINARY, With(kSmall, {"-MAX_GENS", "100000000"}), dir.Path(),
                                 {"", {0, 1, 2}});
  ASSERT_TRUE(AppearsSoon(dir.Path() / "phylogeny.csv"));
  for (const int fd : {0, 1, 2}) {
    const std::filesystem::path link = "/proc/" + std::to_string(run.Pid()) + "/fd/" + std::to_string(fd);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "/dev/null") << "descriptor " << fd;
  }
}

TEST(DataSafety, ClosedStandardDescriptorsNeverReceiveAFile) {
  const Args run = With(kSmall, {"-MAX_GENS", "30"});
  const TempDir open_dir;
  const auto normal = RunBinary(run, open_dir.Path());
  ASSERT_EQ(normal.status, 0) << normal.err;
  struct Case {
    std::vector<int> closed;
    bool phylogeny_blocked;  // a directory named phylogeny.csv makes the run fail
    int status;
  };
  const Case cases[] = {
      {{2}, true, 3},
      {{1}, false, 0},
      {{0, 1, 2}, false, 0},
      {{0, 1, 2}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed) + (c.phylogeny_blocked ? " blocked" : ""));
    const TempDir dir;
    if (c.phylogeny_blocked) std::filesystem::create_directory(dir.Path() / "phylogeny.csv");
    const auto result = RunBinary(run, dir.Path(), {"", c.closed});
    EXPECT_EQ(result.status, c.status);
    ExpectCompleteLines(dir.Path());
    for (const auto& [file, columns] : kDataColumns) {
      const std::string text = ReadFile(dir.Path() / file);
      EXPECT_EQ(text.find("nk-oee"), std::string::npos) << file;
      EXPECT_EQ(text.find("======"), std::string::npos) << file;
      if (!c.phylogeny_blocked) {
        EXPECT_EQ(text, ReadFile(open_dir.Path() / file)) << file;
      }
    }
  }
}

}  // namespace
