// Whole runs of the built program: the reference outputs byte for byte,
// repeatability, and the shape of the standard output and the data files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/run_files.hpp"

namespace {

using test_support::ReadFile;
using test_support::RunBinary;
using test_support::TempDir;

const std::vector<const char*> kOutputFiles = test_support::RunFileNames();

// Splits at any run of white space and knows no quoting, so an argument in an "args" file cannot
// itself contain a space.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
// Tests that count rows rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of standard output after the configuration echo.
std::vector<std::string> UpdateLines(const std::string& out) {
  // The last rule followed by a blank line ends the echo, hence the search from the back. Without
  // one the result is empty, which the callers' comparisons then report.
  const std::string rule = "==============================\n\n";
  const std::size_t end = out.rfind(rule);
  return end == std::string::npos ? std::vector<std::string>{} : Lines(out.substr(end + rule.size()));
}

// A folder of complete outputs: the arguments in "args", standard output in
// "stdout" and the files a run in an empty directory writes (at least the
// four data files).
void ExpectRunReproduces(const std::filesystem::path& folder) {
  const TempDir dir;
  const auto result = RunBinary(Words(ReadFile(folder / "args")), dir.Path());
  // Output of a failed run is not worth comparing. The assertion leaves only this helper, which is
  // the last thing its callers do.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ReadFile(folder / "stdout"));
  EXPECT_EQ(result.err, "");
  std::set<std::string> files;
  // The folder decides what is compared: each file in it besides the two special ones must have an
  // equal in the run's directory, so a folder may hold more than the data files required below.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file == "args" || file == "stdout") continue;
    files.insert(file);
    EXPECT_EQ(ReadFile(dir.Path() / file), ReadFile(entry.path())) << file;
  }
  // Guards the folder, not the run: with a data file missing from it, the loop above would simply
  // compare less and still pass.
  for (const char* file : {"fitness.csv", "systematics.csv", "population.csv", "oee.csv"}) {
    EXPECT_TRUE(files.count(file)) << file << " missing from " << folder;
  }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so "wide-genome"
// becomes "wide_genome". Two folders that differ only in "-" against "_" would clash.
std::string TestName(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

// Outputs computed independently: the check of correctness.
class ReferenceRun : public testing::TestWithParam<const char*> {};

TEST_P(ReferenceRun, ReproducesEveryOutputByteForByte) {
  ExpectRunReproduces(std::filesystem::path(NKOEE_REFERENCE_DIR) / GetParam());
}

// Each value is the name of a folder under the reference directory, so a new case needs its folder
// as well as its entry here.
INSTANTIATE_TEST_SUITE_P(Runs, ReferenceRun,
                         testing::Values("tournament", "sharing-oscillating", "random-resolution",
                                         "wide-genome"),
                         TestName);

// Outputs this program wrote itself (tools/regenerate_golden.sh): they catch
// any change of a result that an optimisation was not meant to make.
class GoldenRun : public testing::TestWithParam<const char*> {};

TEST_P(GoldenRun, ReproducesEveryOutputByteForByte) {
  ExpectRunReproduces(std::filesystem::path(NKOEE_GOLDEN_DIR) / GetParam());
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenRun,
                         testing::Values("tournament-changing", "sharing-alpha", "random-oscillating",
                                         "wide-epistasis", "landscape-every-update", "long-genome-changing",
                                         "sharing-negative-terms", "sharing-oscillating-cubic",
                                         "sharing-long-genome", "long-genome", "long-genome-random",
                                         "large-population", "large-population-random", "mutation-heavy",
                                         "mutation-every-site", "mutation-none", "mutation-rare",
                                         "high-epistasis", "high-epistasis-wrapping"),
                         TestName);

// The default experiment under each selection scheme, complete.  The
// sanitizers make these runs many times slower; there the shortened default
// run below and the smaller golden runs stand in.
class FullGoldenRun : public testing::TestWithParam<const char*> {};

TEST_P(FullGoldenRun, ReproducesEveryOutputByteForByte) {
#ifdef NKOEE_SANITIZE
  // The macro returns from the test, so the run below is not made in a sanitized build and the
  // test is listed as skipped rather than passed.
  GTEST_SKIP() << "a full-length run; checked in the unsanitized build";
#endif
  ExpectRunReproduces(std::filesystem::path(NKOEE_GOLDEN_DIR) / GetParam());
}

INSTANTIATE_TEST_SUITE_P(Runs, FullGoldenRun, testing::Values("default", "sharing-default", "random-default"),
                         TestName);

// Small runs over the schemes, environments and genome shapes.
const std::vector<std::vector<std::string>> kSettings = {
    {"-SEED", "7", "-N", "12", "-K", "3", "-POP_SIZE", "30", "-MAX_GENS", "60", "-FILTER_LENGTH", "10"},
    {"-SEED", "8", "-SELECTION", "1", "-N", "10", "-K", "2", "-POP_SIZE", "20", "-MAX_GENS", "40",
     "-FILTER_LENGTH", "8", "-CHANGE_TYPE", "1", "-CHANGE_RATE", "7"},
    {"-SEED",
     "9",
     "-SELECTION",
     "4",
     "-N",
     "70",
     "-K",
     "5",
     "-POP_SIZE",
     "25",
     "-MAX_GENS",
     "50",
     "-FILTER_LENGTH",
     "9",
     "-SOVEL_RESOLUTION",
     "3",
     "-CHANGE_RATE",
     "5",
     "-MUT_RATE",
     "0.05"},
    {"-SEED", "10", "-N", "5", "-K", "9", "-POP_SIZE", "15", "-MAX_GENS", "30", "-FILTER_LENGTH", "4"},
};

TEST(Run, TwoRunsWithTheSameSeedWriteIdenticalOutputs) {
  for (const auto& args : kSettings) {
    // Each run gets a directory of its own, so that the second cannot meet or overwrite the files
    // of the first.
    const TempDir first;
    const TempDir second;
    const auto a = RunBinary(args, first.Path());
    const auto b = RunBinary(args, second.Path());
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    for (const char* file : kOutputFiles) {
      EXPECT_EQ(ReadFile(first.Path() / file), ReadFile(second.Path() / file)) << file;
      // Two empty texts are equal too, so the comparison above would prove nothing for a file that
      // neither run filled.
      EXPECT_FALSE(ReadFile(first.Path() / file).empty()) << file;
    }
  }
}

TEST(Run, AClockSeedIsEchoedAndRepeatsTheRun) {
  const std::vector<std::string> settings = {
      "-N", "16", "-K", "3", "-POP_SIZE", "20", "-MAX_GENS", "30", "-FILTER_LENGTH", "6"};
  const TempDir clock_dir;
  std::vector<std::string> args = settings;
  // Seed 0 asks for a seed from the clock. The run cannot be predicted, only repeated from the
  // seed it echoes.
  args.insert(args.end(), {"-SEED", "0"});
  const auto clocked = RunBinary(args, clock_dir.Path());
  ASSERT_EQ(clocked.status, 0) << clocked.err;
  const std::size_t at = clocked.out.find("set SEED ");
  ASSERT_NE(at, std::string::npos);
  // The 9 is the length of "set SEED " with its trailing space; the first word after it is the
  // seed.
  const std::string seed = Words(clocked.out.substr(at + 9)).front();
  // The echo must show the seed that was drawn, not the 0 that was given: passing 0 on to the
  // rerun would draw from the clock again.
  EXPECT_GT(std::stoll(seed), 0);
  EXPECT_LE(std::stoll(seed), 161803398);

  const TempDir rerun_dir;
  args = settings;
  args.insert(args.end(), {"-SEED", seed});
  const auto rerun = RunBinary(args, rerun_dir.Path());
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  // The whole output is compared, echo included, so a drawn seed must be echoed exactly as a given
  // one is.
  EXPECT_EQ(rerun.out, clocked.out);
  for (const char* file : kOutputFiles) {
    EXPECT_EQ(ReadFile(rerun_dir.Path() / file), ReadFile(clock_dir.Path() / file)) << file;
  }
}

TEST(Run, ZeroGenerationsPrintOneUpdateLine) {
  const TempDir dir;
  const auto result =
      RunBinary({"-SEED", "3", "-MAX_GENS", "0", "-N", "8", "-K", "2", "-POP_SIZE", "10"}, dir.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  // Updates run from 0 up to and including MAX_GENS, so a limit of 0 still leaves update 0 to
  // print and record.
  EXPECT_EQ(UpdateLines(result.out), std::vector<std::string>{"0"});
  EXPECT_EQ(Lines(ReadFile(dir.Path() / "population.csv")),
            (std::vector<std::string>{"update,num_orgs", "0,10"}));
}

TEST(Run, FilesHaveTheirHeadersAndRowsAtTheirTiming) {
  const TempDir dir;
  const auto result = RunBinary({"-SEED", "5", "-N", "10", "-K", "2", "-POP_SIZE", "20", "-MAX_GENS", "24",
                                 "-SOVEL_RESOLUTION", "5", "-FILTER_LENGTH", "10"},
                                dir.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto oee = Lines(ReadFile(dir.Path() / "oee.csv"));
  // The header and the rows at 0, 5, 10, 15 and 20. The run ends at 24, which is no multiple of 5
  // and gets no row.
  ASSERT_EQ(oee.size(), 6u);
  EXPECT_EQ(oee[0], "generation,change,novelty,ecology,complexity");
  // Rows at 0, 5, 10, ...; zeros until the window holds 10 / 5 + 1 snapshots.
  EXPECT_EQ(oee[1], "0,0,0,0,0");
  EXPECT_EQ(oee[2], "5,0,0,0,0");
  // Only the generation is pinned, as the measures depend on the run; the comma keeps 100 from
  // passing for 10. This is the first row with a full window, of the snapshots at 0, 5 and 10.
  EXPECT_EQ(oee[3].substr(0, 3), "10,");
  EXPECT_NE(oee[3], "10,0,0,0,0");
  EXPECT_EQ(oee[5].substr(0, 3), "20,");
  const auto fitness = Lines(ReadFile(dir.Path() / "fitness.csv"));
  // The header and the rows at 0, 10 and 20; the same timing holds for systematics.csv below.
  ASSERT_EQ(fitness.size(), 4u);
  EXPECT_EQ(fitness[0], "update,mean_fitness,min_fitness,max_fitness,inferiority");
  EXPECT_EQ(fitness[2].substr(0, 3), "10,");
  const auto systematics = Lines(ReadFile(dir.Path() / "systematics.csv"));
  ASSERT_EQ(systematics.size(), 4u);
  EXPECT_EQ(systematics[0], "update,num_taxa,total_orgs,ave_depth,num_roots,mrca_depth,diversity");
  EXPECT_EQ(systematics[3].substr(0, 3), "20,");
}

// The shell reports the program's own status (pipefail) after the reader of
// its standard output has stopped at the first byte: the run completes its
// data files, then reports the broken pipe with the status of a failed write.
TEST(Run, AReaderThatStopsEarlyDoesNotCutTheRunShort) {
  const TempDir dir;
  // The paths stand in single quotes inside the double quotes of bash -c, so neither may contain a
  // quote. The run must be long enough to be still writing when head has gone: a short one could
  // leave all its output in the pipe and end with status 0.
  const std::string command = "cd '" + dir.Path().string() + "' && '" + NKOEE_BINARY +
                              "' -SEED 4 -N 12 -K 2 -POP_SIZE 20 -MAX_GENS 3000 -FILTER_LENGTH 10 "
                              "2> stderr | head -c 1 > /dev/null";
  // std::system uses sh, which need not know pipefail, so bash is called by name.
  const int status = std::system(("bash -o pipefail -c \"" + command + "\"").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(dir.Path() / "stderr"), "nk-oee: cannot write standard output: Broken pipe\n");
  const auto population = Lines(ReadFile(dir.Path() / "population.csv"));
  // The last update is there with its whole population, so the broken pipe did not end the loop
  // early.
  EXPECT_EQ(population.back(), "3000,20");
  EXPECT_NE(ReadFile(dir.Path() / "phylogeny.csv"), "");
}

// The exported tree, checked as a reader of the format would: every ancestor
// is a row, depths grow by one along each link, and the taxa still alive hold
// the whole population.
TEST(Run, ThePhylogenyTableIsAConsistentTree) {
  struct Case {
    std::vector<std::string> args;
    std::size_t pop_size;
    std::size_t genome_length;
  };
  // The two numbers repeat POP_SIZE and N of the settings beside them and must change with them.
  const Case cases[] = {
      {kSettings[0], 30, 12},
      {kSettings[1], 20, 10},
      {kSettings[2], 25, 70},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const auto result = RunBinary(c.args, dir.Path());
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(ReadFile(dir.Path() / "phylogeny.csv"));
    ASSERT_GE(lines.size(), 2u);
    // The cells below are picked by position, so the order of the columns is checked first.
    EXPECT_EQ(lines[0], "id,ancestor_list,origin_time,destruction_time,num_orgs,lifetime_orgs,depth,genome");
    struct Row {
      std::string parent;
      std::uint64_t depth;
    };
    std::map<std::uint64_t, Row> rows;
    std::uint64_t living_orgs = 0;
    // Ids must rise strictly from above 0. This also rules out duplicates, so no row overwrites
    // another in the map.
    std::uint64_t last_id = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> cell;
      std::istringstream in(lines[i]);
      for (std::string value; std::getline(in, value, ',');) cell.push_back(value);
      // getline yields nothing after a final comma: "a,b," gives two cells. The empty last cell is
      // added here so that the count stays right.
      if (lines[i].back() == ',') cell.push_back("");
      ASSERT_EQ(cell.size(), 8u) << lines[i];
      const std::uint64_t id = std::stoull(cell[0]);
      EXPECT_GT(id, last_id) << lines[i];
      last_id = id;
      ASSERT_TRUE(cell[1].size() >= 2 && cell[1].front() == '[' && cell[1].back() == ']') << lines[i];
      const std::uint64_t num_orgs = std::stoull(cell[4]);
      // An empty destruction time marks a taxon that is still alive. It must have organisms, and
      // these add up to the population; an extinct taxon must have none and cannot have died
      // before it arose.
      if (cell[3].empty()) {
        EXPECT_GT(num_orgs, 0u) << lines[i];
        living_orgs += num_orgs;
      } else {
        EXPECT_EQ(num_orgs, 0u) << lines[i];
        EXPECT_LE(std::stoull(cell[2]), std::stoull(cell[3])) << lines[i];
      }
      EXPECT_GE(std::stoull(cell[5]), num_orgs) << lines[i];
      EXPECT_EQ(cell[7].size(), c.genome_length) << lines[i];
      EXPECT_EQ(cell[7].find_first_not_of("01"), std::string::npos) << lines[i];
      // The brackets are cut off: "[12]" becomes "12", and "[]" becomes the empty text that marks
      // a root.
      rows[id] = {cell[1].substr(1, cell[1].size() - 2), std::stoull(cell[6])};
    }
    EXPECT_EQ(living_orgs, c.pop_size);
    // The links are checked only once the whole table is read, so the result does not depend on an
    // ancestor's row coming before those of its descendants.
    for (const auto& [id, row] : rows) {
      if (row.parent.empty()) continue;
      const auto parent = rows.find(std::stoull(row.parent));
      ASSERT_NE(parent, rows.end()) << "taxon " << id << " names a missing ancestor " << row.parent;
      EXPECT_EQ(row.depth, parent->second.depth + 1) << "taxon " << id;
    }
  }
}

// The sanitizers make the default experiment many times slower; there its
// first 200 generations, with every other setting at its default, stand in.
#ifdef NKOEE_SANITIZE
const std::vector<std::string> kDefaultRunArgs = {"-SEED", "1", "-MAX_GENS", "200"};
constexpr std::size_t kDefaultRunGens = 200;
#else
const std::vector<std::string> kDefaultRunArgs = {"-SEED", "1"};
// No MAX_GENS is given in this build, so this number must equal the program's default and change
// with it.
constexpr std::size_t kDefaultRunGens = 2000;
#endif

TEST(Run, TheDefaultExperimentPrintsEveryGeneration) {
  const TempDir dir;
  const auto result = RunBinary(kDefaultRunArgs, dir.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto updates = UpdateLines(result.out);
  // Generation 0 is printed too: 2000 generations give 2001 lines.
  ASSERT_EQ(updates.size(), kDefaultRunGens + 1);
  EXPECT_EQ(updates.front(), "0");
  EXPECT_EQ(updates.back(), std::to_string(kDefaultRunGens));
  // One row for each generation from 0, plus the header: 2002 lines for 2000 generations. This
  // holds only while the default SOVEL_RESOLUTION takes a snapshot at every generation.
  EXPECT_EQ(Lines(ReadFile(dir.Path() / "oee.csv")).size(), kDefaultRunGens + 2);
}

}  // namespace
