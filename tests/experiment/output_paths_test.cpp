// What stands under the names of a run's files before it starts, tried on
// the built binary as a hostile user would: links to another run's files,
// hard links, FIFOs, directories, the files of a finished run with one path
// blocked, a descriptor limit that stops a run part way, two writers of one
// requested file at once, and a second run in a directory that its user may
// write but not read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // name -> contents
using test_support::ChildProcess;
using test_support::ReadFile;
using test_support::RunBinary;
using test_support::TempDir;

const char* const kRunFiles[] = {"fitness.csv", "systematics.csv", "population.csv", "oee.csv",
                                 "phylogeny.csv"};

const Args kFinished = {"-SEED", "1", "-N", "20", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"};
// Long enough to be caught while it runs; -FILTER_LENGTH 5 keeps it cheap.
const Args kLong = {"-SEED",          "2", "-N", "20", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "100000000",
                    "-FILTER_LENGTH", "5"};

Files Contents(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

// A directory holding the files of a finished run.
struct FinishedRun {
  FinishedRun() {
    const auto result = RunBinary(kFinished, dir.Path());
    if (result.status != 0) throw std::runtime_error("the finished run failed: " + result.err);
    files = Contents(dir.Path());
  }
  TempDir dir;
  Files files;
};

bool AppearsSoon(const fs::path& path) {
  for (int tries = 0; tries < 500; ++tries) {
    if (fs::exists(fs::symlink_status(path)) && fs::is_regular_file(fs::symlink_status(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every output name is a symbolic link, or a hard link, to a file of another
// run; the partial name of the tree is a link too.  Neither while the run
// writes, nor when it is killed, nor when it ends, does a byte of the other
// run change: each link is replaced by the run's own file.
TEST(OutputPaths, NoFileIsEverWrittenThroughALink) {
  enum class Link { kSymbolic, kHard };
  for (const Link link : {Link::kSymbolic, Link::kHard}) {
    for (const bool finishes : {false, true}) {
      SCOPED_TRACE(std::string(link == Link::kSymbolic ? "symbolic" : "hard") + " links, " +
                   (finishes ? "a run that finishes" : "a run that is killed"));
      const FinishedRun other;
      const TempDir dir;
      for (const char* file : kRunFiles) {
        if (link == Link::kSymbolic) {
          fs::create_symlink(other.dir.Path() / file, dir.Path() / file);
        } else {
          fs::create_hard_link(other.dir.Path() / file, dir.Path() / file);
        }
      }
      if (link == Link::kSymbolic) {
        fs::create_symlink(other.dir.Path() / "oee.csv", dir.Path() / "phylogeny.csv.part");
      }
      if (finishes) {
        const auto result = RunBinary(kFinished, dir.Path());
        EXPECT_EQ(result.status, 0) << result.err;
        for (const char* file : kRunFiles) {
          EXPECT_EQ(ReadFile(dir.Path() / file), other.files.at(file))
              << file << ": the same seed's own file";
        }
      } else {
        ChildProcess run(NKOEE_BINARY, kLong, dir.Path());
        for (const char* file : kRunFiles) ASSERT_TRUE(AppearsSoon(dir.Path() / file)) << file;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Contents(other.dir.Path()), other.files) << "while the run writes";
        run.Signal(SIGKILL);
        EXPECT_EQ(run.Wait().status, 128 + SIGKILL);
      }
      EXPECT_EQ(Contents(other.dir.Path()), other.files);
      for (const char* file : kRunFiles) {
        const fs::path path = dir.Path() / file;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file;
        EXPECT_EQ(fs::hard_link_count(path), 1u) << file;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "phylogeny.csv.part")));
    }
  }
}

TEST(OutputPaths, ARequestedFileIsNeverWrittenThroughALink) {
  for (const char* flag : {"--gen", "--const"}) {
    SCOPED_TRACE(flag);
    const FinishedRun other;
    const TempDir dir;
    const std::string file = std::string(flag) == "--gen" ? "NKConfig.cfg" : "NK-macros";
    fs::create_symlink(other.dir.Path() / "oee.csv", dir.Path() / file);
    const auto result = RunBinary({flag}, dir.Path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Contents(other.dir.Path()), other.files);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.Path() / file)));
    EXPECT_EQ(TempDir().Entries(), std::set<std::string>{});
    EXPECT_EQ(dir.Entries(), std::set<std::string>{file});
  }
}

// A run that cannot make one of its paths stops before it writes anything,
// naming the path: the files of the earlier run stay as they were, and what
// the user keeps under the tree's partial name (a directory with a file in
// it) is not deleted.  A partial tree left as a regular file is removed.
TEST(OutputPaths, APathThatCannotBeMadeStopsTheRunBeforeItTouchesAnything) {
  struct Case {
    const char* what;
    const char* path;     // made a directory holding a file
    const char* refusal;  // or "" for a run that goes through
  };
  const Case cases[] = {
      {"a finished run with a directory for population.csv", "population.csv",
       "nk-oee: cannot write population.csv: Is a directory\n"},
      {"a directory with a file for the partial tree", "phylogeny.csv.part",
       "nk-oee: cannot write phylogeny.csv.part: Is a directory\n"},
      {"a partial tree left behind", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FinishedRun earlier;
    const fs::path dir = earlier.dir.Path();
    if (std::string(c.path).empty()) {
      ASSERT_TRUE(std::ofstream(dir / "phylogeny.csv.part") << "id,ancestor_list,");
    } else {
      fs::remove(dir / c.path);
      fs::create_directory(dir / c.path);
      ASSERT_TRUE(std::ofstream(dir / c.path / "kept") << "the user's");
    }
    Files before = Contents(dir);
    const auto result =
        RunBinary({"-SEED", "2", "-N", "30", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"}, dir);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_FALSE(fs::exists(dir / "phylogeny.csv.part"));
      continue;
    }
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, c.refusal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Contents(dir), before);
    EXPECT_EQ(ReadFile(dir / c.path / "kept"), "the user's");
  }
}

// Too few descriptors stop the run before it starts, part way through
// making its files, or when it makes its tree.  Either nothing was touched,
// or no file of the earlier run survives, the tree included: each file is
// empty or holds a beginning of the new run's own.
TEST(OutputPaths, ARunStoppedWhileItMakesItsFilesLeavesNoneOfAnEarlierRun) {
  const Args next = {"-SEED", "2", "-N", "30", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"};
  const TempDir whole;
  ASSERT_EQ(RunBinary(next, whole.Path()).status, 0);
  const Files own = Contents(whole.Path());
  for (const int descriptors : {4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    const FinishedRun earlier;
    const auto result = RunBinary(next, earlier.dir.Path(), {"ulimit -n " + std::to_string(descriptors), {}});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.err.ends_with(": Too many open files\n")) << result.err;
    const Files left = Contents(earlier.dir.Path());
    if (left == earlier.files) continue;
    EXPECT_EQ(left.at("phylogeny.csv"), "");
    if (left.contains("run.json")) {
      EXPECT_NE(left.at("run.json").find("\"status\": \"failed\""), std::string::npos) << left.at("run.json");
    }
    for (const auto& [file, text] : left) {
      if (file == "run.json") continue;
      EXPECT_TRUE(own.at(file).starts_with(text)) << file << ": " << text;
    }
  }
}

// Two commands writing NKConfig.cfg (or NK-macros) at once leave one whole
// text of one of them, never a mixture, and no partial file.
TEST(OutputPaths, TwoRequestedFilesWrittenAtOnceLeaveOneWholeText) {
  for (const char* flag : {"--gen", "--const"}) {
    SCOPED_TRACE(flag);
    const std::string file = std::string(flag) == "--gen" ? "NKConfig.cfg" : "NK-macros";
    const Args first = {flag, "-N", "5"};
    const Args second = {flag, "-N", "123456", "-K", "3", "-MUT_RATE", "0.123456789"};
    std::set<std::string> wholes;
    for (const Args& args : {first, second}) {
      const TempDir alone;
      ASSERT_EQ(RunBinary(args, alone.Path()).status, 0);
      wholes.insert(ReadFile(alone.Path() / file));
    }
    const TempDir dir;
    for (int round = 0; round < 25; ++round) {
      ChildProcess a(NKOEE_BINARY, first, dir.Path());
      ChildProcess b(NKOEE_BINARY, second, dir.Path());
      EXPECT_EQ(a.Wait().status, 0);
      EXPECT_EQ(b.Wait().status, 0);
      ASSERT_EQ(wholes.count(ReadFile(dir.Path() / file)), 1u) << "round " << round;
      ASSERT_EQ(dir.Entries(), std::set<std::string>{file});
    }
  }
}

// The lock, with real processes of a user other than root in a directory
// that they may write but not read (mode 333), where a lock on the
// directory itself cannot be taken.  The second run is refused with status
// 1 and touches nothing, whoever runs it.
TEST(OutputPaths, ASecondRunIsRefusedInADirectoryItMayWriteButNotRead) {
  const bool root = geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as a user other than root";
  // The command of a run as `user`: "nobody", or "root" (the test's user).
  const auto as = [root](const std::string& user, const Args& args) {
    Args command;
    if (user == "nobody" && root) command = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    command.push_back(NKOEE_BINARY);
    command.insert(command.end(), args.begin(), args.end());
    return command;
  };
  const std::string launcher = root ? "/usr/bin/setpriv" : "/usr/bin/env";
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {{"nobody", "nobody"}, {"nobody", "root"}, {"root", "nobody"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + ", then " + c.second);
    if (!root && (std::string(c.first) == "root" || std::string(c.second) == "root")) continue;
    const TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0333));
    ChildProcess first(launcher, as(c.first, kLong), dir.Path());
    // The record is made last of the run's files, once the rest are in place.
    ASSERT_TRUE(AppearsSoon(dir.Path() / "run.json"));
    const auto second = test_support::RunBinaryAt(launcher, as(c.second, kFinished), dir.Path());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err,
              "nk-oee: another run is already using the working directory \"" + dir.Path().string() + "\"\n");
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait().status, 128 + SIGKILL);
    std::set<std::string> files{kRunFiles, kRunFiles + 5};
    files.insert("run.json");
    EXPECT_EQ(dir.Entries(), files);
    // The first run's rows only, in order.
    std::istringstream population(ReadFile(dir.Path() / "population.csv"));
    std::string line;
    std::getline(population, line);
    for (int update = 0; std::getline(population, line); update += 10) {
      ASSERT_EQ(line, std::to_string(update) + ",10");
    }
  }
}

}  // namespace
