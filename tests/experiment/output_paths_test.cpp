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
#include <utility>
#include <vector>

#include "support/run_binary.hpp"
#include "support/run_files.hpp"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // name -> contents
using test_support::ChildProcess;
using test_support::ReadFile;
using test_support::RunBinary;
using test_support::TempDir;

const std::vector<const char*> kRunFiles = test_support::RunFileNames();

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

// Standard output or error sent into a file of the run (`nk-oee >>
// fitness.csv`, also into the record or a partial file) would overwrite the
// data, or be lost when that file is replaced: the run is refused before it
// writes anything.  What the shell appended, the refusal on standard error,
// is all that changes.
TEST(OutputPaths, AFileThatIsTheProgramsOwnStandardStreamIsRefusedBeforeAnything) {
  const char* const paths[] = {
      "fitness.csv", "systematics.csv",    "population.csv", "oee.csv",          "phylogeny.csv",
      "run.json",    "phylogeny.csv.part", "run.json.part",  "checkpoint.nkoee", "checkpoint.nkoee.part"};
  for (const char* path : paths) {
    for (const int fd : {1, 2}) {
      const std::string stream = fd == 1 ? "standard output" : "standard error";
      SCOPED_TRACE(stream + " into " + path);
      FinishedRun earlier;
      const fs::path dir = earlier.dir.Path();
      if (!fs::exists(dir / path)) {
        ASSERT_TRUE(std::ofstream(dir / path) << "left behind\n");
      }
      Files before = Contents(dir);
      const auto result =
          RunBinary({"-SEED", "2", "-N", "30", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"}, dir,
                    {"exec " + std::to_string(fd) + ">>" + path, {}});
      EXPECT_EQ(result.status, 3);
      const std::string refusal =
          "nk-oee: cannot write " + std::string(path) + ": Is the program's " + stream + "\n";
      if (fd == 2) before[path] += refusal;
      EXPECT_EQ(fd == 1 ? result.err : result.out, fd == 1 ? refusal : "");
      EXPECT_EQ(Contents(dir), before);
    }
  }
}

// Too few descriptors stop the run before it starts, part way through
// making its files, or when it makes its tree.  Either nothing was touched,
// or no file of the earlier run survives, the tree included: each file is
// empty or holds a beginning of the new run's own.  The limits step through
// all of these whatever descriptors the test's process passes on; below the
// lowest the program cannot even load.
TEST(OutputPaths, ARunStoppedWhileItMakesItsFilesLeavesNoneOfAnEarlierRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(NKOEE_SANITIZE)
  // The sanitizers' runtime opens files of its own to check the program, and
  // at these limits reports false findings in code that never opens one.
  GTEST_SKIP() << "no descriptor limits under the sanitizers";
#endif
  const Args next = {"-SEED", "2", "-N", "30", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"};
  const TempDir whole;
  ASSERT_EQ(RunBinary(next, whole.Path()).status, 0);
  const Files own = Contents(whole.Path());
  int stopped_part_way = 0;
  for (int descriptors = 4; descriptors <= 40; ++descriptors) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    const FinishedRun earlier;
    const auto result = RunBinary(next, earlier.dir.Path(), {"ulimit -n " + std::to_string(descriptors), {}});
    if (result.status == 0) break;
    if (result.status == 127) continue;  // the dynamic loader failed
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.err.ends_with(": Too many open files\n")) << result.err;
    const Files left = Contents(earlier.dir.Path());
    if (left == earlier.files) continue;
    ++stopped_part_way;
    EXPECT_EQ(left.at("phylogeny.csv"), "");
    if (left.contains("run.json")) {
      EXPECT_NE(left.at("run.json").find("\"status\": \"failed\""), std::string::npos) << left.at("run.json");
    }
    for (const auto& [file, text] : left) {
      if (file == "run.json") continue;
      EXPECT_TRUE(own.at(file).starts_with(text)) << file << ": " << text;
    }
  }
  EXPECT_GE(stopped_part_way, 3);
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

// Whether the tests can run the binary as a user other than root: as root
// through setpriv, or as the test's own user when that is not root.
bool CanRunAsAnotherUser() { return geteuid() != 0 || fs::exists("/usr/bin/setpriv"); }

// The program and arguments that run nk-oee with `args` as `user`:
// "nobody", or "root" (the test's own user when that is not root).
std::pair<std::string, Args> As(const std::string& user, const Args& args) {
  const bool root = geteuid() == 0;
  Args command;
  if (user == "nobody" && root) command = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  command.push_back(NKOEE_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  return {root ? "/usr/bin/setpriv" : "/usr/bin/env", command};
}

test_support::RunResult RunAs(const std::string& user, const Args& args, const fs::path& dir) {
  const auto [program, command] = As(user, args);
  return test_support::RunBinaryAt(program, command, dir);
}

// Real permissions, for a user other than root: a file it may not write, or
// a directory in which it may not make files, is refused before anything is
// written, naming the path.
TEST(OutputPaths, APathItsUserMayNotWriteIsRefusedBeforeAnything) {
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "no setpriv to run as a user other than root";
  struct Case {
    const char* what;
    fs::perms directory;
    const char* read_only;  // a file of the finished run made read-only, or ""
    const char* refusal;
  };
  const Case cases[] = {
      {"a read-only population.csv", fs::perms(0777), "population.csv",
       "nk-oee: cannot write population.csv: Permission denied\n"},
      {"a directory that may not be written", fs::perms(0555), "",
       "nk-oee: cannot write phylogeny.csv: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0777));
    if (std::string(c.read_only).empty()) {
      fs::permissions(dir.Path(), c.directory);
    } else {
      ASSERT_EQ(RunAs("nobody", kFinished, dir.Path()).status, 0);
      fs::permissions(dir.Path() / c.read_only, fs::perms(0444));
    }
    const Files before = Contents(dir.Path());
    const auto result = RunAs(
        "nobody", {"-SEED", "5", "-N", "20", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "20"}, dir.Path());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, c.refusal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Contents(dir.Path()), before);
    fs::permissions(dir.Path(), fs::perms(0777));
  }
}

// The lock, with real processes of a user other than root in a directory
// that they may write but not read (mode 333), where a lock on the
// directory itself cannot be taken.  The second run is refused with status
// 1 and touches nothing, whoever runs it.
TEST(OutputPaths, ASecondRunIsRefusedInADirectoryItMayWriteButNotRead) {
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "no setpriv to run as a user other than root";
  const bool root = geteuid() == 0;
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
    const auto [program, command] = As(c.first, kLong);
    ChildProcess first(program, command, dir.Path());
    // The record is made last of the run's files, once the rest are in place.
    ASSERT_TRUE(AppearsSoon(dir.Path() / "run.json"));
    const auto second = RunAs(c.second, kFinished, dir.Path());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err,
              "nk-oee: another run is already using the working directory \"" + dir.Path().string() + "\"\n");
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait().status, 128 + SIGKILL);
    std::set<std::string> files{kRunFiles.begin(), kRunFiles.end()};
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
