// Runs that protect their data, tried on the built binary as a careless or
// hostile user would: limits set in a child shell, closed descriptors, a
// second run in the same directory, runs killed while they write.  Whatever
// happens, every data file holds complete lines only, and a failure is one
// line on standard error with the status of its kind.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/settings_check.hpp"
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
    bool phylogeny_blocked;  // a directory named phylogeny.csv makes the run fail before any file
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
    if (c.phylogeny_blocked) {
      EXPECT_EQ(dir.Entries(), std::set<std::string>{"phylogeny.csv"});
      continue;
    }
    ExpectCompleteLines(dir.Path());
    for (const auto& [file, columns] : kDataColumns) {
      const std::string text = ReadFile(dir.Path() / file);
      EXPECT_EQ(text.find("nk-oee"), std::string::npos) << file;
      EXPECT_EQ(text.find("======"), std::string::npos) << file;
      EXPECT_EQ(text, ReadFile(open_dir.Path() / file)) << file;
    }
  }
}

// The lock on the working directory, tried with two real processes.
TEST(DataSafety, ASecondRunInTheSameDirectoryIsRefusedBeforeItTouchesAnyFile) {
  const TempDir dir;
  std::optional<test_support::ChildProcess> first;
  first.emplace(NKOEE_BINARY, With(kSmall, {"-MAX_GENS", "100000000"}), dir.Path());
  // The record is made last of the run's files, once the rest are in place.
  ASSERT_TRUE(AppearsSoon(dir.Path() / "run.json"));
  const std::set<std::string> files = dir.Entries();

  const auto second = RunBinary({"-SEED", "2", "-N", "50", "-K", "4", "-POP_SIZE", "200"}, dir.Path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "nk-oee: another run is already using the working directory \"" + dir.Path().string() + "\"\n");
  // Writing a requested file is not a run.
  EXPECT_EQ(RunBinary({"--gen"}, dir.Path()).status, 0);
  EXPECT_EQ(RunBinary({"--const"}, dir.Path()).status, 0);

  // However the first run ends, its lock goes with it; its files hold its
  // own rows, in order, untouched by the second.
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait().status, 128 + SIGKILL);
  std::set<std::string> expected = files;
  expected.insert({"NKConfig.cfg", "NK-macros"});
  EXPECT_EQ(dir.Entries(), expected);
  ExpectCompleteLines(dir.Path());
  std::istringstream population(ReadFile(dir.Path() / "population.csv"));
  std::string line;
  std::getline(population, line);
  for (int update = 0; std::getline(population, line); update += 10) {
    ASSERT_EQ(line, std::to_string(update) + ",20");
  }
  const auto third = RunBinary(With(kSmall, {"-MAX_GENS", "5"}), dir.Path());
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(dir.Entries(), expected);
}

// The tree is written under a partial name and renamed when it is whole:
// phylogeny.csv is the empty file of a run that did not finish, or the whole
// tree, never a plausible-looking part of one.
TEST(DataSafety, APhylogenyThatCannotBeWrittenWholeLeavesTheEmptyFile) {
  const TempDir dir;
  // Long genomes: the data files fit within 40 KiB, the tree does not.
  const auto result = RunBinary(
      {"-SEED", "1", "-N", "4000", "-K", "2", "-POP_SIZE", "20", "-MAX_GENS", "10", "-MUT_RATE", "0.01"},
      dir.Path(), {"ulimit -f 40", {}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "nk-oee: cannot write phylogeny.csv: File too large\n");
  EXPECT_TRUE(result.out.ends_with("\n10\n"));
  EXPECT_EQ(ReadFile(dir.Path() / "phylogeny.csv"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "phylogeny.csv.part"));
  ExpectCompleteLines(dir.Path());
}

// Killed while it writes its tree, a run leaves the empty file (or the whole
// tree); asked to stop then, it writes its tree and record to the end: the
// stop comes after its last update, and there is nothing left to resume.
TEST(DataSafety, ARunSignalledWhileItWritesThePhylogenyLeavesTheEmptyFileOrFinishes) {
  // A tree of about 15 MB, which takes a while to write.
  const Args big = {"-SEED", "1",         "-N",  "100000",         "-K", "1", "-POP_SIZE", "60", "-MAX_GENS",
                    "2",     "-MUT_RATE", "0.5", "-FILTER_LENGTH", "0"};
  const TempDir whole_dir;
  ASSERT_EQ(RunBinary(big, whole_dir.Path()).status, 0);
  const std::string whole = ReadFile(whole_dir.Path() / "phylogeny.csv");
  ASSERT_GT(whole.size(), 10'000'000u);

  for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TempDir dir;
    bool caught_writing = false;
    for (int attempt = 0; attempt < 5 && !caught_writing; ++attempt) {
      test_support::ChildProcess run(NKOEE_BINARY, big, dir.Path());
      while (!std::filesystem::exists(dir.Path() / "phylogeny.csv.part") && !run.HasEnded()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (run.HasEnded()) continue;
      run.Signal(signal);
      caught_writing = true;
      const test_support::RunResult result = run.Wait();
      const std::string left = ReadFile(dir.Path() / "phylogeny.csv");
      if (signal == SIGKILL) {
        EXPECT_EQ(result.status, 128 + SIGKILL);
        EXPECT_TRUE(left.empty() || left == whole) << left.size() << " bytes";
      } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(left, whole);
        EXPECT_NE(ReadFile(dir.Path() / "run.json").find("\"status\": \"finished\""), std::string::npos);
      }
    }
    EXPECT_TRUE(caught_writing) << "no run was caught writing its tree";
    // The next run in the directory replaces what the killed one left behind.
    ASSERT_EQ(RunBinary(big, dir.Path()).status, 0);
    EXPECT_EQ(ReadFile(dir.Path() / "phylogeny.csv"), whole);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "phylogeny.csv.part"));
  }
}

// The memory check counts what a run holds; tried with address-space limits
// set in a child shell.  (The sanitizers reserve more address space than
// any such limit allows.)
#if defined(__SANITIZE_ADDRESS__) || defined(NKOEE_SANITIZE)
#define NKOEE_SKIP_MEMORY_LIMITS GTEST_SKIP() << "no address-space limit under the sanitizers"
#else
#define NKOEE_SKIP_MEMORY_LIMITS static_cast<void>(0)
#endif

// The smallest address-space limit, in KiB, that the memory check accepts
// for a run with `args`.
std::string EstimatedKiB(const Args& args) {
  NKConfig config;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) config.Set(args[i].substr(1), args[i + 1]);
  return std::to_string((EstimateRunBytes(config) + 1023) / 1024);
}

TEST(DataSafety, ARunThatWouldRunOutOfMemoryIsRefusedBeforeAnyFile) {
  NKOEE_SKIP_MEMORY_LIMITS;
  struct Case {
    const char* limit_kib;
    Args args;
    std::string err;  // its start
  };
  const Case cases[] = {
      {"1000000",
       {"-SEED", "1", "-N", "64", "-K", "2", "-POP_SIZE", "1800000", "-MAX_GENS", "0"},
       "nk-oee: N 64, K 2 and POP_SIZE 1800000 need at least "},
      {"12000", {"-SEED", "1", "-MAX_GENS", "20"}, "nk-oee: N 200, K 10 and POP_SIZE 1000 need at least "},
      {"200000",
       {"-SEED", "1", "-K", "15", "-CHANGE_TYPE", "1"},
       "nk-oee: N 200, K 15 and POP_SIZE 1000 need at least "},
      {"19527",
       {"-SEED", "1", "-N", "400", "-MAX_GENS", "20"},
       "nk-oee: N 400, K 10 and POP_SIZE 1000 need at least "},
      {"113558",
       {"-SEED", "1", "-K", "15", "-MAX_GENS", "2"},
       "nk-oee: N 200, K 15 and POP_SIZE 1000 need at least "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_kib);
    const TempDir dir;
    const auto result = RunBinary(c.args, dir.Path(), {std::string("ulimit -v ") + c.limit_kib, {}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    const std::string available = std::to_string(std::stoull(c.limit_kib) * 1024);
    EXPECT_TRUE(result.err.ends_with(" bytes of memory, but only " + available + " are available\n"))
        << result.err;
    EXPECT_EQ(dir.Entries(), std::set<std::string>{});
  }
}

// Runs under the smallest limit that the check accepts: what the estimate
// counts for the first updates, the process itself included, is enough.
// With a replaced landscape the run holds one table, so the default run,
// which needs 12.4 MiB, completes within 16000 KiB.
TEST(DataSafety, TheMemoryTheCheckAsksForIsEnough) {
  NKOEE_SKIP_MEMORY_LIMITS;
  const Args cases[] = {
      {"-SEED", "1", "-N", "0", "-POP_SIZE", "0", "-MAX_GENS", "3"},
      {"-SEED", "1", "-MAX_GENS", "20"},
      {"-SEED", "1", "-N", "64", "-K", "2", "-POP_SIZE", "40000", "-MUT_RATE", "1", "-MAX_GENS", "0"},
      {"-SEED", "1", "-N", "300", "-K", "8", "-POP_SIZE", "5000", "-CHANGE_TYPE", "1", "-MUT_RATE", "1",
       "-MAX_GENS", "1"},
      {"-SEED", "1", "-K", "15", "-POP_SIZE", "100", "-MAX_GENS", "2", "-CHANGE_RATE", "1"},
      // Long genomes and large K, whose landscape tables take whole huge
      // pages and one more to align them.
      {"-SEED", "1", "-N", "400", "-MAX_GENS", "20"},
      {"-SEED", "1", "-N", "1000", "-MAX_GENS", "20"},
      {"-SEED", "1", "-K", "12", "-MAX_GENS", "5"},
      {"-SEED", "1", "-K", "13", "-MAX_GENS", "5"},
      {"-SEED", "1", "-K", "14", "-MAX_GENS", "3"},
      {"-SEED", "1", "-K", "15", "-MAX_GENS", "2"},
      {"-SEED", "1", "-N", "1000", "-K", "12", "-MAX_GENS", "5"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TempDir dir;
    const auto result = RunBinary(args, dir.Path(), {"ulimit -v " + EstimatedKiB(args), {}});
    EXPECT_EQ(result.status, 0) << result.err;
    ExpectCompleteLines(dir.Path());
  }
  const TempDir dir;
  const auto issue = RunBinary({"-SEED", "1", "-MAX_GENS", "20"}, dir.Path(), {"ulimit -v 16000", {}});
  EXPECT_EQ(issue.status, 0) << issue.err;
}

// The phylogeny keeps the dead ancestors of the living, as many as evolution
// leaves, which no check can count in advance: with every offspring a new
// genotype they pile up.  The allocation that fails ends the run with one
// line, never an abort, and the data files keep their complete lines; with
// the standard streams closed the line goes nowhere, and never into a file.
TEST(DataSafety, MemoryThatRunsOutAnywayEndsTheRunWithOneLine) {
  NKOEE_SKIP_MEMORY_LIMITS;
  const Args args = {"-SEED",     "1",     "-N",        "64", "-K",        "2",
                     "-POP_SIZE", "20000", "-MUT_RATE", "1",  "-MAX_GENS", "1000"};
  const std::string limit = "ulimit -v " + std::to_string(std::stoull(EstimatedKiB(args)) + 1000);
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard output and error closed" : "standard output and error open");
    const TempDir dir;
    const std::vector<int> closed_descriptors = closed ? std::vector<int>{1, 2} : std::vector<int>{};
    const auto result = RunBinary(args, dir.Path(), {limit, closed_descriptors});
    EXPECT_EQ(result.status, 1);
    ExpectCompleteLines(dir.Path());
    for (const auto& [file, columns] : kDataColumns) {
      EXPECT_EQ(ReadFile(dir.Path() / file).find("nk-oee"), std::string::npos) << file;
    }
    if (closed) continue;
    const std::string last_update = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
    ASSERT_FALSE(last_update.empty());
    EXPECT_EQ(result.err, "nk-oee: not enough memory to go on while running update " + last_update);
    // The record, written with what memory is left, says so too.
    EXPECT_NE(ReadFile(dir.Path() / "run.json")
                  .find("\"status\": \"failed\",\n  \"message\": \"not enough memory to go on while running "
                        "update " +
                        last_update.substr(0, last_update.size() - 1) + "\",\n"),
              std::string::npos);
  }
}

}  // namespace
