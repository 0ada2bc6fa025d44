// Checkpoints whose checksum agrees but whose state no run reaches (made by
// changing fields of a real one and writing the header again): each is
// refused with status 1 and one line naming what is wrong, before any file
// is touched, and never ends in an internal error or a crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "phylogeny/systematics.hpp"
#include "support/crafted_checkpoint.hpp"
#include "support/run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::CraftedCheckpoint;
using test_support::ReadFile;
using test_support::RunBinary;
using test_support::RunResult;
using test_support::TempDir;

// A run far longer than the stop at update 150 (about 1 s), so that the stop
// always comes before its end.
const std::vector<std::string> kArgs{"-SEED",     "17",        "-N",           "40",        "-K",
                                     "3",         "-POP_SIZE", "60",           "-MAX_GENS", "20000",
                                     "-MUT_RATE", "0.02",      "-CHANGE_RATE", "70",        "-FILTER_LENGTH",
                                     "20",        "--resume"};

// Every file of `dir` by name.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// The index of the first taxon that sits in the set `set` alone.
std::size_t FirstTaxonIn(const CraftedCheckpoint& c, std::uint64_t set) {
  for (std::size_t i = 0; i < c.TaxonCount(); ++i) {
    if (c.U64("taxon " + std::to_string(i) + " sets") == set) return i;
  }
  throw std::runtime_error("no taxon in that set");
}
std::string Taxon(std::size_t i, const char* field) { return "taxon " + std::to_string(i) + " " + field; }
std::string LastTrack(const CraftedCheckpoint& c, const char* field) {
  return "track " + std::to_string(c.TrackCount() - 1) + " " + field;
}
// The first byte of the words of a genome that `field` names (its bit count).
std::size_t WordsOf(const CraftedCheckpoint& c, const std::string& field) { return c.At(field) + 16; }

struct Case {
  const char* name;
  std::function<void(CraftedCheckpoint&, std::map<std::string, std::string>& files)> change;
  const char* message;  // how the line after "nk-oee: " starts
};

using kiv::internal::kInActive;
using kiv::internal::kInAncestors;

const Case kCases[] = {
    // Once a double free: the tracker's part is refused while the tracker
    // points at the phylogeny.
    {"CutPastThePhylogeny", [](CraftedCheckpoint& c, auto&) { c.Cut(c.At("phylogeny end") + 200); },
     "checkpoint.nkoee is cut short"},
    {"TrackedOrgs", [](CraftedCheckpoint& c, auto&) { c.AddU64("tracked_orgs", 1); },
     "checkpoint.nkoee holds a phylogeny whose tracked_orgs is 61, but its positions hold 60 organisms"},
    {"NumRoots", [](CraftedCheckpoint& c, auto&) { c.AddU64("num_roots", 1); },
     "checkpoint.nkoee holds a phylogeny whose num_roots is "},
    {"TotalDepth", [](CraftedCheckpoint& c, auto&) { c.AddU64("total_depth", -1); },
     "checkpoint.nkoee holds a phylogeny whose total_depth is "},
    // Once a run that walked every id up to next_id (for ever, with one
    // near 2^64) and went on with ids no run gives.
    {"NextIdBeyondTheBirths",
     [](CraftedCheckpoint& c, auto&) { c.SetU64("next_id", 60 * (c.U64("phylogeny update") + 1) + 1); },
     "checkpoint.nkoee holds a phylogeny whose next_id "},
    {"NumOrgsAbove",
     [](CraftedCheckpoint& c, auto&) { c.AddU64(Taxon(FirstTaxonIn(c, kInActive), "num_orgs"), 1); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"NumOrgsBelow",
     [](CraftedCheckpoint& c, auto&) { c.AddU64(Taxon(FirstTaxonIn(c, kInActive), "num_orgs"), -1); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"Depth", [](CraftedCheckpoint& c, auto&) { c.AddU64(Taxon(c.TaxonCount() - 1, "depth"), 1); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"ChildCount",
     [](CraftedCheckpoint& c, auto&) { c.AddU64(Taxon(FirstTaxonIn(c, kInAncestors), "child_count"), 1); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"TaxonInNoSet",
     [](CraftedCheckpoint& c, auto&) { c.SetU64(Taxon(FirstTaxonIn(c, kInActive), "sets"), 0); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"TaxonInBothSets",
     [](CraftedCheckpoint& c, auto&) {
       c.SetU64(Taxon(FirstTaxonIn(c, kInActive), "sets"), kInActive | kInAncestors);
     },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"Genome39Sites", [](CraftedCheckpoint& c, auto&) { c.SetU64(Taxon(0, "genome"), 39); },
     "checkpoint.nkoee holds a genome of 39 sites, but N is 40"},
    {"Genome41Sites", [](CraftedCheckpoint& c, auto&) { c.SetU64(Taxon(0, "genome"), 41); },
     "checkpoint.nkoee holds a genome of 41 sites, but N is 40"},
    // Its words once counted as none, and the last of them written before
    // the first.
    {"GenomeOfNearly2To64SitesInNoWords",
     [](CraftedCheckpoint& c, auto&) {
       c.SetU64(Taxon(0, "genome"), ~std::uint64_t{0});
       c.SetU64At(c.At(Taxon(0, "genome")) + 8, 0);
       c.Erase(c.At(Taxon(0, "genome")) + 16, 8);
     },
     "checkpoint.nkoee holds a genome whose words do not match its length"},
    // Every genome at 64 bits, the organisms' too: all agree with each other.
    {"AllGenomes64Sites",
     [](CraftedCheckpoint& c, auto&) {
       for (std::size_t i = 0; i < c.TaxonCount(); ++i) c.SetU64(Taxon(i, "genome"), 64);
       for (std::uint64_t i = 0; i < c.U64("population"); ++i)
         c.SetU64("population " + std::to_string(i) + " genome", 64);
     },
     "checkpoint.nkoee holds a genome of 64 sites, but N is 40"},
    {"OrganismUnlikeItsTaxon",
     [](CraftedCheckpoint& c, auto&) { c.Body()[WordsOf(c, "population 0 genome")] ^= 1; },
     "checkpoint.nkoee holds a population that its phylogeny does not record"},
    {"WorldNumOrgs", [](CraftedCheckpoint& c, auto&) { c.AddU64("num_orgs", 1); },
     "checkpoint.nkoee holds a population whose num_orgs is 61, but it holds 60 organisms"},
    {"PositionOfNoTaxon", [](CraftedCheckpoint& c, auto&) { c.SetU64At(c.At("positions") + 8, 0); },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    {"PositionsOneShort",
     [](CraftedCheckpoint& c, auto&) {
       const std::uint64_t count = c.U64("positions");
       c.SetU64("positions", count - 1);
       c.Erase(c.At("positions") + 8 * count, 8);
     },
     "checkpoint.nkoee holds a phylogeny whose taxon "},
    // The window's last environment has gone by, and its skeletons are owed.
    {"EnvironmentNumber", [](CraftedCheckpoint& c, auto&) { c.AddU64("environment number", 1); },
     "checkpoint.nkoee holds a window of snapshots with a track whose skeletons are not those it owes"},
    // The epochs follow their count, each its first snapshot and its environment.
    {"EpochOfAnEnvironmentToCome",
     [](CraftedCheckpoint& c, auto&) {
       const std::size_t last = c.At("epochs") + 8 + 16 * (c.U64("epochs") - 1) + 8;
       c.SetU64At(last, c.U64At(last) + 1);
     },
     "checkpoint.nkoee holds a window of snapshots with an environment that has not come yet"},
    {"TrackBeginningEarlier", [](CraftedCheckpoint& c, auto&) { c.AddU64(LastTrack(c, "first_seq"), -1); },
     "checkpoint.nkoee holds a window of snapshots with a track "},
    {"TrackOfNoOrganisms", [](CraftedCheckpoint& c, auto&) { c.SetI32(LastTrack(c, "counts"), 0); },
     "checkpoint.nkoee holds a window of snapshots with a track of no organisms"},
    {"TracksOutOfOrder",
     [](CraftedCheckpoint& c, auto&) { c.SetU64(LastTrack(c, "id"), c.U64("track 0 id")); },
     "checkpoint.nkoee holds a window of snapshots whose tracks are not of taxa in ascending id"},
    // The ids pruned since the last snapshot follow their count.
    {"PrunedTaxonStillInTheTree",
     [](CraftedCheckpoint& c, auto&) {
       const std::uint64_t id = c.U64(Taxon(FirstTaxonIn(c, kInActive), "id"));
       const std::size_t at = c.At("pruned");
       const std::uint64_t count = c.U64At(at);
       c.SetU64At(at, count + 1);
       c.Body().insert(at + 8 + 8 * count, std::string(reinterpret_cast<const char*>(&id), 8));
     },
     "checkpoint.nkoee holds a window of snapshots that names a taxon still in the tree as pruned"},
    {"SnapshotsTaken", [](CraftedCheckpoint& c, auto&) { c.AddU64("snapshots taken", 1); },
     "checkpoint.nkoee holds "},
    {"LengthNotAtALineEnd",
     [](CraftedCheckpoint& c, std::map<std::string, std::string>& files) {
       c.RecordFileLength("fitness.csv", c.U64("file fitness.csv length") - 1, files["fitness.csv"]);
     },
     "fitness.csv has no line end at the "},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ImpossibleCheckpoint : public testing::TestWithParam<Case> {
 protected:
  // A run stopped by SIGTERM soon after update 150.
  static void SetUpTestSuite() {
    stopped_ = new TempDir();
    ChildProcess child(NKOEE_BINARY, kArgs, stopped_->Path());
    while (!child.HasEnded()) {
      std::ifstream in(child.StdoutPath(), std::ios::binary);
      const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (out.find("\n150\n") != std::string::npos) {
        child.Signal(SIGTERM);
        break;
      }
      usleep(200);
    }
    ASSERT_EQ(child.Wait().status, 75);
  }
  static void TearDownTestSuite() {
    delete stopped_;
    stopped_ = nullptr;
  }
  static TempDir* stopped_;
};
TempDir* ImpossibleCheckpoint::stopped_ = nullptr;

TEST_P(ImpossibleCheckpoint, IsRefusedWithOneLineAndTouchesNothing) {
  const Case& c = GetParam();
  const TempDir dir;
  for (const auto& entry : fs::directory_iterator(stopped_->Path()))
    fs::copy(entry.path(), dir.Path() / entry.path().filename());
  ASSERT_TRUE(fs::exists(dir.Path() / "checkpoint.nkoee"));
  // The untouched copy resumes: what refuses is the change alone.
  CraftedCheckpoint crafted(dir.Path());
  std::map<std::string, std::string> files = Files(dir.Path());
  c.change(crafted, files);
  crafted.Write(dir.Path());
  const std::map<std::string, std::string> before = Files(dir.Path());
  const RunResult resumed = RunBinary(kArgs, dir.Path());
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_EQ(resumed.out, "");
  EXPECT_EQ(resumed.err.rfind(std::string("nk-oee: ") + c.message, 0), 0u) << resumed.err;
  EXPECT_EQ(std::count(resumed.err.begin(), resumed.err.end(), '\n'), 1) << resumed.err;
  EXPECT_EQ(Files(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Changes, ImpossibleCheckpoint, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The crafted copy of an unchanged checkpoint resumes as the original does:
// the writer changes nothing it is not asked to.
TEST_F(ImpossibleCheckpoint, AnUnchangedCopyResumes) {
  const TempDir dir;
  for (const auto& entry : fs::directory_iterator(stopped_->Path()))
    fs::copy(entry.path(), dir.Path() / entry.path().filename());
  CraftedCheckpoint(dir.Path()).Write(dir.Path());
  const RunResult resumed = RunBinary(kArgs, dir.Path());
  EXPECT_EQ(resumed.status, 0) << resumed.err;
}

}  // namespace
