// Checkpoints and --resume with the built program: runs stopped at random
// updates, by SIGKILL and by SIGTERM, and resumed until they finish, give the
// files and the stitched standard output of a run that never stopped, byte for
// byte; damaged or foreign checkpoints are refused before any file is touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "support/crafted_checkpoint.hpp"
#include "support/run_binary.hpp"
#include "support/run_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::ReadFile;
using test_support::RunBinary;
using test_support::RunResult;
using test_support::TempDir;

const std::vector<const char*> kOutputFiles = test_support::RunFileNames();
constexpr const char* kCheckpoint = "checkpoint.nkoee";
// Every update writes a checkpoint, so that a SIGKILL at any moment finds
// one at most an update old.
const std::vector<std::string> kResume{"--resume", "--checkpoint-every", "0.000001"};

const std::string kEchoEnd = "==============================\n\n";

// The configuration echo and the update lines of a standard output.
std::string EchoOf(const std::string& out) { return out.substr(0, out.find(kEchoEnd) + kEchoEnd.size()); }
std::string UpdatesOf(const std::string& out) { return out.substr(EchoOf(out).size()); }

// The update lines before update `update`.
std::string UpdatesBefore(const std::string& updates, std::uint64_t update) {
  std::size_t at = 0;
  for (std::uint64_t line = 0; line < update && at < updates.size(); ++line) at = updates.find('\n', at) + 1;
  return updates.substr(0, at);
}

std::size_t CountUpdateLines(const std::string& out) {
  const std::size_t end = out.find(kEchoEnd);
  if (end == std::string::npos) return 0;
  std::size_t lines = 0;
  for (std::size_t at = end + kEchoEnd.size(); at < out.size(); ++at) lines += out[at] == '\n';
  return lines;
}

// Whether a standard output, maybe still being written, has shown update `update`.
bool HasShown(const std::string& out, std::uint64_t update) {
  const std::size_t echo_end = out.find(kEchoEnd);
  const std::size_t end = out.rfind('\n');
  if (echo_end == std::string::npos || end == std::string::npos || end < echo_end + kEchoEnd.size()) {
    return false;
  }
  const std::size_t start = out.rfind('\n', end - 1) + 1;
  return std::stoull(out.substr(start, end - start)) >= update;
}

std::string ReadIfThere(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The run, sent `signal` once its standard output has shown update `target`
// (or left alone when it finishes first).
RunResult StopAt(const std::vector<std::string>& args, const fs::path& dir, std::uint64_t target,
                 int signal) {
  ChildProcess child(NKOEE_BINARY, args, dir);
  while (!child.HasEnded()) {
    if (HasShown(ReadIfThere(child.StdoutPath()), target)) {
      child.Signal(signal);
      break;
    }
    usleep(200);
  }
  return child.Wait();
}

// The update a resumed run says it went on from; 0 for a run that started afresh.
std::uint64_t ResumedFrom(const std::string& err) {
  const std::string note = "nk-oee: resuming from update ";
  const std::size_t at = err.find(note);
  return at == std::string::npos ? 0 : std::stoull(err.substr(at + note.size()));
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::map<std::string, std::string> Outputs(const fs::path& dir) {
  std::map<std::string, std::string> outputs;
  for (const char* file : kOutputFiles) outputs[file] = ReadFile(dir / file);
  return outputs;
}

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  // The updates to stop at, as fractions of MAX_GENS, each moved by a random
  // few percent; the last stop is by SIGTERM, the others by SIGKILL.
  std::vector<double> stops;
  // Updates the resumes must fall on both sides of (an environment change,
  // the window filling).
  std::vector<std::uint64_t> straddled;
};

// A small run of 300 updates, with `more` settings in place of these.
std::vector<std::string> Small(const std::vector<std::string>& more) {
  std::map<std::string, std::string> settings{{"-SEED", "17"},      {"-N", "40"},
                                              {"-K", "3"},          {"-POP_SIZE", "60"},
                                              {"-MAX_GENS", "300"}, {"-MUT_RATE", "0.02"}};
  for (std::size_t i = 0; i + 1 < more.size(); i += 2) settings[more[i]] = more[i + 1];
  std::vector<std::string> args;
  for (const auto& [name, value] : settings) args.insert(args.end(), {name, value});
  return args;
}

const StopCase kStopCases[] = {
    {"TournamentReplaced",
     Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    {"TournamentAlternating",
     Small({"-CHANGE_RATE", "70", "-CHANGE_TYPE", "1", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    {"SharingReplaced",
     Small({"-SELECTION", "1", "-SHARING_THRESHOLD", "8", "-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    {"SharingAlternating",
     Small({"-SELECTION", "1", "-SHARING_THRESHOLD", "8", "-CHANGE_RATE", "70", "-CHANGE_TYPE", "1",
            "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    {"RandomReplaced",
     Small({"-SELECTION", "4", "-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    {"RandomAlternating",
     Small({"-SELECTION", "4", "-CHANGE_RATE", "70", "-CHANGE_TYPE", "1", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
    // The window of 50 snapshots every 3 updates fills at update 147, after
    // environments came and went: skeletons settled before the stop are read
    // after it.
    {"WindowFillsMidRun",
     Small({"-CHANGE_RATE", "40", "-SOVEL_RESOLUTION", "3", "-FILTER_LENGTH", "147"}),
     {0.2, 0.45, 0.8, 0.6},
     {147}},
    {"WindowNeverFills", Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "400"}), {0.3, 0.7, 0.5}, {150}},
    // Genomes of more words than a genome keeps inline.
    {"LongGenome",
     Small({"-N", "300", "-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"}),
     {0.2, 0.5, 0.65},
     {140}},
    {"OneOrganism",
     Small({"-POP_SIZE", "1", "-CHANGE_RATE", "70", "-FILTER_LENGTH", "20", "-MUT_RATE", "0.1"}),
     {0.2, 0.5, 0.8, 0.65},
     {140}},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAndResume : public testing::TestWithParam<StopCase> {};

// Each stop is one run: the first starts afresh (--resume finds no
// checkpoint), each later one resumes; the standard output is stitched as the
// workflow does it, cut before the update the run resumed from.
TEST_P(StopAndResume, GivesTheOutputsOfARunThatNeverStopped) {
  const StopCase& c = GetParam();
  const TempDir straight;
  const RunResult whole = RunBinary(c.args, straight.Path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto expected = Outputs(straight.Path());
  const std::uint64_t max_gens = CountUpdateLines(whole.out) - 1;
  ASSERT_GT(max_gens, 100u);

  std::mt19937_64 random(std::hash<std::string>{}(c.name));
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  const TempDir dir;
  std::string log;
  std::set<std::uint64_t> resumed_from;
  for (std::size_t i = 0; i <= c.stops.size(); ++i) {
    const bool last = i == c.stops.size();
    const bool term = i + 1 == c.stops.size();
    const std::uint64_t target =
        last ? max_gens + 1 : static_cast<std::uint64_t>((c.stops[i] + jitter(random)) * max_gens);
    const RunResult run = StopAt(With(c.args, kResume), dir.Path(), target, term ? SIGTERM : SIGKILL);
    const std::uint64_t from = ResumedFrom(run.err);
    if (i > 0) resumed_from.insert(from);
    log = EchoOf(run.out) + UpdatesBefore(UpdatesOf(log), from) + UpdatesOf(run.out);
    if (last) {
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string record = ReadFile(dir.Path() / "run.json");
      EXPECT_NE(record.find("\"status\": \"finished\""), std::string::npos) << record;
      EXPECT_NE(record.find("\"resumed_from\": " + std::to_string(from) + ","), std::string::npos) << record;
    } else if (term) {
      ASSERT_EQ(run.status, 75) << run.err;
      EXPECT_NE(run.err.find("nk-oee: stopped by SIGTERM before update "), std::string::npos) << run.err;
      const std::string record = ReadFile(dir.Path() / "run.json");
      EXPECT_NE(record.find("\"status\": \"stopped\""), std::string::npos) << record;
      EXPECT_NE(record.find("\"signal\": \"SIGTERM\""), std::string::npos) << record;
    } else {
      ASSERT_EQ(run.status, 128 + SIGKILL) << run.err;
    }
  }
  EXPECT_EQ(log, whole.out);
  EXPECT_EQ(Outputs(dir.Path()), expected);
  EXPECT_FALSE(fs::exists(dir.Path() / kCheckpoint));
  for (const std::uint64_t update : c.straddled) {
    EXPECT_LT(*resumed_from.begin(), update) << "no resume before update " << update;
    EXPECT_GT(*resumed_from.rbegin(), update) << "no resume after update " << update;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, StopAndResume, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A run without generations after update 0, stopped while it sets up a large
// population: its checkpoint is the state before update 0.
TEST(StopAndResumeAtTheStart, ResumesAtUpdateZero) {
  const std::vector<std::string> args{
      "-SEED", "3", "-N", "200", "-POP_SIZE", "100000", "-MAX_GENS", "0", "-FILTER_LENGTH", "0"};
  const TempDir straight;
  const RunResult whole = RunBinary(args, straight.Path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const TempDir dir;
  ChildProcess child(NKOEE_BINARY, With(args, kResume), dir.Path());
  // Stopped as soon as the echo is out: the world is being set up.
  while (!child.HasEnded() && ReadIfThere(child.StdoutPath()).find(kEchoEnd) == std::string::npos)
    usleep(100);
  child.Signal(SIGTERM);
  const RunResult stopped = child.Wait();
  ASSERT_EQ(stopped.status, 75) << stopped.err;
  EXPECT_EQ(stopped.err,
            "nk-oee: stopped by SIGTERM before update 0; checkpoint.nkoee is written, and "
            "--resume goes on from it\n");
  const RunResult resumed = RunBinary(With(args, kResume), dir.Path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.err, "nk-oee: resuming from update 0\n");
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_EQ(Outputs(dir.Path()), Outputs(straight.Path()));
}

// A directory holding a run stopped by SIGTERM at about update 150 of 300.
class StoppedRun : public testing::Test {
 protected:
  void SetUp() override {
    const RunResult stopped = StopAt(With(args_, kResume), dir_.Path(), 150, SIGTERM);
    ASSERT_EQ(stopped.status, 75) << stopped.err;
    before_ = Files();
    record_ = ReadFile(dir_.Path() / "run.json");
    ASSERT_TRUE(before_.count(kCheckpoint));
  }

  // Every file of the directory but the run's record (whose times differ
  // from run to run), by name.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      if (entry.path().filename() == "run.json") continue;
      files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return files;
  }
  void Overwrite(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.Path() / name, std::ios::binary | std::ios::trunc) << bytes;
    before_[name] = bytes;
  }

  std::vector<std::string> args_ = Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"});
  TempDir dir_;
  std::map<std::string, std::string> before_;
  std::string record_;  // run.json of the stopped run
};

// The checkpoint with its body changed by `change` and its header made to
// agree (length and checksum), so that it passes the checksum and reaches
// what is checked after it.
std::string Rewritten(const std::string& checkpoint, const std::function<void(std::string& body)>& change) {
  std::string body = checkpoint.substr(test_support::CraftedCheckpoint::kHeaderBytes);
  change(body);
  std::uint64_t settings_digest = 0;
  std::memcpy(&settings_digest, checkpoint.data() + 12, sizeof settings_digest);
  return test_support::WithHeader(body, settings_digest);
}

// The file with its lines `a` and `b` (from 0) swapped.
std::string SwapLines(const std::string& text, std::size_t a, std::size_t b) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::swap(lines.at(a), lines.at(b));
  std::string swapped;
  for (const std::string& line : lines) swapped += line;
  return swapped;
}

struct Damage {
  const char* name;
  // Changes the directory's files; gives the extra arguments of the resume.
  std::vector<std::string> (*apply)(std::map<std::string, std::string>& files);
  // The line on standard error, or how it starts and ends.
  const char* message;
  const char* ending = "\n";
};

const Damage kDamages[] = {
    {"OtherSettings",
     [](std::map<std::string, std::string>&) {
       return std::vector<std::string>{"-TOURNAMENT_SIZE", "3"};
     },
     "nk-oee: checkpoint.nkoee was written with other settings; run without --resume to start again\n"},
    {"OtherVersion",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint][8] = 4;
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee has format version 4, but this nk-oee reads version 3\n"},
    {"CutShort",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint].resize(files[kCheckpoint].size() - 100);
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee is cut short\n"},
    {"CutInItsHeader",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint].resize(20);
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee is cut short\n"},
    {"FlippedByte",
     [](std::map<std::string, std::string>& files) {
       std::string& bytes = files[kCheckpoint];
       bytes[bytes.size() / 2] ^= 0x10;
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee fails its checksum\n"},
    {"OutputShortened",
     [](std::map<std::string, std::string>& files) {
       files["oee.csv"].pop_back();
       return std::vector<std::string>{};
     },
     "nk-oee: oee.csv holds ", " that checkpoint.nkoee recorded\n"},
    // The recorded part of a data file is not what the checkpoint saw; rows
    // written after it (by a killed run) are there to be cut, and stay.
    {"EditedDigitAndRowsAfterIt",
     [](std::map<std::string, std::string>& files) {
       std::string& fitness = files["fitness.csv"];
       const std::size_t digit = fitness.find_first_of("0123456789", fitness.find('\n') + 1);
       fitness[digit] = fitness[digit] == '1' ? '2' : '1';
       files["oee.csv"] += "1000,half a row";
       return std::vector<std::string>{};
     },
     "nk-oee: fitness.csv is not the file that checkpoint.nkoee was written beside: its first ",
     " bytes differ from those it recorded\n"},
    {"SwappedRows",
     [](std::map<std::string, std::string>& files) {
       files["systematics.csv"] = SwapLines(files["systematics.csv"], 2, 3);
       return std::vector<std::string>{};
     },
     "nk-oee: systematics.csv is not the file that checkpoint.nkoee was written beside: its first ",
     " bytes differ from those it recorded\n"},
    // Refusals that come from the state behind the files' part: read and
    // checked before the banner, the record or any file.
    {"StateLongerThanTheWorld",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint] = Rewritten(files[kCheckpoint], [](std::string& body) { body.append(8, '\0'); });
       files["oee.csv"] += "1000,half a row";
       files["phylogeny.csv"] = "a tree a run left\n";
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee holds a state that this run cannot take up\n"},
    {"OtherUpdate",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint] = Rewritten(files[kCheckpoint], [](std::string& body) { ++body[0]; });
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee holds a state that this run cannot take up\n"},
    // The seed text follows the update; the run's is "17".
    {"OtherSeedText",
     [](std::map<std::string, std::string>& files) {
       files[kCheckpoint] = Rewritten(files[kCheckpoint], [](std::string& body) { body[17] = '4'; });
       return std::vector<std::string>{};
     },
     "nk-oee: checkpoint.nkoee records another SEED than the 17 of its generator\n"},
};

void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

class RefusedCheckpoint : public StoppedRun, public testing::WithParamInterface<Damage> {};

// Refused with one line and status 1, and every file is left as it was.
TEST_P(RefusedCheckpoint, IsRefusedWithItsReasonAndTouchesNothing) {
  const Damage& damage = GetParam();
  std::map<std::string, std::string> files = before_;
  const std::vector<std::string> extra = damage.apply(files);
  for (const auto& [name, bytes] : files) {
    if (bytes != before_[name]) Overwrite(name, bytes);
  }
  const RunResult resumed = RunBinary(With(With(args_, extra), kResume), dir_.Path());
  EXPECT_EQ(resumed.status, 1);
  EXPECT_EQ(resumed.out, "");
  EXPECT_EQ(resumed.err.rfind(damage.message, 0), 0u) << resumed.err;
  EXPECT_TRUE(resumed.err.ends_with(damage.ending)) << resumed.err;
  EXPECT_EQ(std::count(resumed.err.begin(), resumed.err.end(), '\n'), 1) << resumed.err;
  EXPECT_EQ(Files(), before_);
  EXPECT_EQ(ReadFile(dir_.Path() / "run.json"), record_);
}

INSTANTIATE_TEST_SUITE_P(Damages, RefusedCheckpoint, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// Without --resume the run starts again from update 0, and a stale
// checkpoint does not outlive it.
TEST_F(StoppedRun, ARunWithoutResumeStartsAgainAndRemovesTheCheckpoint) {
  const TempDir straight;
  const RunResult whole = RunBinary(args_, straight.Path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const RunResult again = RunBinary(args_, dir_.Path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, whole.out);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(Files(), Outputs(straight.Path()));
}

// Output beyond the checkpoint (what a killed run wrote after it) is cut.
TEST_F(StoppedRun, RowsWrittenAfterTheCheckpointAreCut) {
  Overwrite("oee.csv", before_["oee.csv"] + "1000,half a row");
  const TempDir straight;
  ASSERT_EQ(RunBinary(args_, straight.Path()).status, 0);
  const RunResult resumed = RunBinary(With(args_, kResume), dir_.Path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Files(), Outputs(straight.Path()));
}

// A data file with other names (a snapshot made with `cp -al`) is copied
// before the resume writes to it: the snapshot keeps the stopped run's bytes,
// and the resumed files are those of a run that never stopped.
TEST_F(StoppedRun, AResumeLeavesTheOtherNamesOfItsFilesAlone) {
  // oee.csv stays a file of one name, written in place.
  std::map<std::string, std::string> linked = before_;
  linked.erase("oee.csv");
  const TempDir snapshot;
  for (const auto& [name, bytes] : linked) fs::create_hard_link(dir_.Path() / name, snapshot.Path() / name);
  const TempDir straight;
  ASSERT_EQ(RunBinary(args_, straight.Path()).status, 0);
  const RunResult resumed = RunBinary(With(args_, kResume), dir_.Path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Files(), Outputs(straight.Path()));
  std::map<std::string, std::string> kept;
  for (const auto& [name, bytes] : linked) kept[name] = ReadFile(snapshot.Path() / name);
  EXPECT_EQ(kept, linked);
}

// fitness.csv a hard link to the longer file of another finished run: the
// resume is refused, and the other run's file keeps every byte.
TEST_F(StoppedRun, AFileLinkedToAnotherRunsFileIsRefusedAndLeftAlone) {
  const TempDir other;
  ASSERT_EQ(
      RunBinary(Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "20", "-SEED", "18"}), other.Path()).status,
      0);
  const std::string others = ReadFile(other.Path() / "fitness.csv");
  fs::remove(dir_.Path() / "fitness.csv");
  fs::create_hard_link(other.Path() / "fitness.csv", dir_.Path() / "fitness.csv");
  before_["fitness.csv"] = others;
  const RunResult resumed = RunBinary(With(args_, kResume), dir_.Path());
  EXPECT_EQ(resumed.status, 1);
  EXPECT_EQ(
      resumed.err.rfind("nk-oee: fitness.csv is not the file that checkpoint.nkoee was written beside", 0),
      0u)
      << resumed.err;
  EXPECT_EQ(ReadFile(other.Path() / "fitness.csv"), others);
  EXPECT_EQ(Files(), before_);
}

// Two clock-seeded runs of the same settings, A stopped before B: the
// checkpoint of either, copied beside the files of the other, belongs to
// other files and is refused, whichever files are longer.
TEST(StopAndResumeWithAClockSeed, AnotherRunsCheckpointIsRefused) {
  std::vector<std::string> args = Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "20", "-SEED", "0"});
  const TempDir a, b;
  ASSERT_EQ(StopAt(With(args, kResume), a.Path(), 60, SIGTERM).status, 75);
  ASSERT_EQ(StopAt(With(args, kResume), b.Path(), 200, SIGTERM).status, 75);
  const std::string checkpoint_a = ReadFile(a.Path() / kCheckpoint);
  const std::string checkpoint_b = ReadFile(b.Path() / kCheckpoint);
  for (const auto& [dir, foreign] : {std::pair{&a, checkpoint_b}, std::pair{&b, checkpoint_a}}) {
    std::ofstream(dir->Path() / kCheckpoint, std::ios::binary | std::ios::trunc) << foreign;
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir->Path()))
      before[entry.path().filename()] = ReadFile(entry);
    const RunResult resumed = RunBinary(With(args, kResume), dir->Path());
    EXPECT_EQ(resumed.status, 1);
    EXPECT_EQ(resumed.out, "");
    EXPECT_EQ(std::count(resumed.err.begin(), resumed.err.end(), '\n'), 1) << resumed.err;
    EXPECT_EQ(resumed.err.find("resuming"), std::string::npos) << resumed.err;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir->Path()))
      after[entry.path().filename()] = ReadFile(entry);
    EXPECT_EQ(after, before);
  }
}

// The attempts before a resume come from the checkpoint, not from run.json
// (which anyone may edit): the checkpoint of another build of the program
// gives a record of two versions, the earlier one the checkpoint's.
TEST_F(StoppedRun, AResumedRecordKeepsTheAttemptsTheCheckpointCarried) {
  const std::string version = Words(RunBinary({"--version"}, dir_.Path()).out).at(1);
  const std::string other = version + "-other";
  const std::string written_by = "\"version\": \"" + version + "\"";
  std::string forged = record_;
  forged.replace(forged.rfind(written_by), written_by.size(), "\"version\": \"forged\"");
  Overwrite("run.json", forged);
  // The version is the first text of the attempt; its length goes before it.
  Overwrite(kCheckpoint, Rewritten(before_[kCheckpoint], [&](std::string& body) {
              const std::uint64_t length = other.size();
              body.replace(body.find(version) - 8, 8 + version.size(),
                           std::string(reinterpret_cast<const char*>(&length), 8) + other);
            }));
  const RunResult resumed = RunBinary(With(args_, kResume), dir_.Path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::string record = ReadFile(dir_.Path() / "run.json");
  const std::size_t attempts = record.find("\n  \"attempts\": [\n");
  ASSERT_NE(attempts, std::string::npos) << record;
  EXPECT_EQ(record.find(written_by), record.find("{\n  \"version\"") + 4) << record;
  const std::size_t first = record.find("\"version\": \"" + other + "\"", attempts);
  const std::size_t second = record.find(written_by, attempts);
  EXPECT_LT(first, second) << record;
  EXPECT_NE(second, std::string::npos) << record;
  EXPECT_EQ(record.find("forged"), std::string::npos) << record;
  EXPECT_NE(record.find("\"status\": \"stopped\",\n      \"signal\": \"SIGTERM\"", attempts),
            std::string::npos)
      << record;
}

// A clock-seeded run resumes with the seed it chose and echoed: its files
// are those of an uninterrupted run with that seed.
TEST(StopAndResumeWithAClockSeed, GoesOnWithTheSeedItEchoed) {
  std::vector<std::string> args = Small({"-CHANGE_RATE", "70", "-FILTER_LENGTH", "20"});
  const auto seed = std::find(args.begin(), args.end(), "-SEED");
  ASSERT_NE(seed, args.end());
  *(seed + 1) = "0";
  const TempDir dir;
  const RunResult stopped = StopAt(With(args, kResume), dir.Path(), 150, SIGTERM);
  ASSERT_EQ(stopped.status, 75) << stopped.err;
  const RunResult resumed = RunBinary(With(args, kResume), dir.Path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(EchoOf(resumed.out), EchoOf(stopped.out));
  const std::string set_seed = "set SEED ";
  const std::size_t at = stopped.out.find(set_seed);
  ASSERT_NE(at, std::string::npos);
  const std::string chosen = Words(stopped.out.substr(at + set_seed.size()))[0];
  ASSERT_NE(chosen, "0");
  *(seed + 1) = chosen;
  const TempDir straight;
  ASSERT_EQ(RunBinary(args, straight.Path()).status, 0);
  EXPECT_EQ(Outputs(dir.Path()), Outputs(straight.Path()));
}

TEST(RunFlags, AreCheckedBeforeAnythingRuns) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--checkpoint-every"}, "nk-oee: --checkpoint-every needs a value after it, but none was given\n"},
      {{"--checkpoint-every", "-1"},
       "nk-oee: --checkpoint-every must be a decimal number of seconds of at least 0, but \"-1\" was "
       "given\n"},
      {{"--checkpoint-every", "1e3"},
       "nk-oee: --checkpoint-every must be a decimal number of seconds of at least 0, but \"1e3\" was "
       "given\n"},
      {{"--checkpoint-every", "5", "--checkpoint-every", "6"},
       "nk-oee: --checkpoint-every was given twice, but it takes one value\n"},
      {{"--resume", "--resume"}, "nk-oee: --resume was given twice, but it is a flag\n"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const RunResult result = RunBinary(c.args, dir.Path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.message);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

}  // namespace
