// The entry sequence, run as the built binary in an empty directory, and its
// front door called in-process.

#include "experiment/program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/json_writer.hpp"
#include "core/version.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/settings_check.hpp"
#include "experiment/settings_warnings.hpp"
#include "support/run_binary.hpp"

namespace {

using Args = std::vector<std::string>;
using Files = std::set<std::string>;

// Whether all of `text` is made of the characters of `allowed`.
bool AllOf(const std::string& text, const std::string& allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// "nk-oee 1.0.0", then "+" and a commit of 12 hexadecimal digits, and
// "-dirty", when built from a checkout; one line.
bool IsVersionLine(const std::string& text) {
  if (!text.starts_with("nk-oee ") || !text.ends_with("\n")) return false;
  const std::string version = text.substr(7, text.size() - 8);
  const std::size_t plus = version.find('+');
  const std::string number = version.substr(0, plus);
  if (std::count(number.begin(), number.end(), '.') != 2 || !AllOf(number, "0123456789.") ||
      number.front() == '.' || number.back() == '.' || number.find("..") != std::string::npos) {
    return false;
  }
  if (plus == std::string::npos) return true;
  const std::string commit = version.substr(plus + 1);
  return commit.size() >= 12 && AllOf(commit.substr(0, 12), "0123456789abcdef") &&
         (commit.size() == 12 || commit.substr(12) == "-dirty");
}

// The memory_bytes of an accepting answer of --check, {"ok": true,
// "memory_bytes": N, "seconds": S, "warnings": W} on one line with S a
// positive number and W `warnings` as a JSON array; "" for any other text.
std::string AcceptedMemory(const std::string& answer, const std::vector<std::string>& warnings) {
  const std::string opening = "{\"ok\": true, \"memory_bytes\": ";
  const std::string between = ", \"seconds\": ";
  std::string listed;
  for (const std::string& warning : warnings)
    listed += (listed.empty() ? "" : ", ") + kiv::JsonQuoted(warning);
  const std::string closing = ", \"warnings\": [" + listed + "]}\n";
  const std::size_t end = answer.find(between);
  if (!answer.starts_with(opening) || !answer.ends_with(closing) || end == std::string::npos) return "";
  const std::string memory = answer.substr(opening.size(), end - opening.size());
  const std::string seconds =
      answer.substr(end + between.size(), answer.size() - closing.size() - end - between.size());
  if (memory.empty() || !AllOf(memory, "0123456789") || seconds.empty()) return "";
  std::size_t read = 0;
  const double value = std::stod(seconds, &read);
  return read == seconds.size() && value > 0 ? memory : "";
}

TEST(Program, WritesTheReferenceTextsOnRequestAndNothingElse) {
  struct Case {
    Args args;
    const char* file;  // the file written, also the name of its reference
  };
  const Case cases[] = {
      {{"-POP_SIZE", "77", "--gen"}, "NKConfig.cfg"},
      {{"-SHARING_ALPHA", "1.5", "--const"}, "NK-macros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const test_support::TempDir dir;
    const test_support::RunResult result = test_support::RunBinary(c.args, dir.Path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.Entries(), Files{c.file});
    EXPECT_EQ(test_support::ReadFile(dir.Path() / c.file), test_support::ReadReference(c.file));
  }
}

// The help is the original text, every line of the reference in its place,
// with one line added at its end for --version; --version, like --help,
// outranks everything else on the command line but a malformed option.
TEST(Program, PrintsTheHelpWithTheVersionLineAddedAndTheVersion) {
  const std::string reference = test_support::ReadReference("help.txt");
  const std::string version_line = "--version          Print version information.\n";
  ASSERT_FALSE(reference.empty());
  struct Case {
    Args args;
    bool help;  // the help, else the version
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"--version", "--help"}, true},
      {{"--version"}, false},
      {{"-K", "5", "--version", "--gen", "stray"}, false},
      {{"--check", "--version", "-MUT_RATE", "7"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test_support::TempDir dir;
    const test_support::RunResult result = test_support::RunBinary(c.args, dir.Path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.Entries(), Files{});
    if (c.help) {
      EXPECT_EQ(result.out, reference + version_line);
    } else {
      // The project's version, then the commit and "-dirty" when the build
      // came from a checkout.
      EXPECT_TRUE(IsVersionLine(result.out)) << result.out;
    }
  }
  const test_support::TempDir dir;
  const test_support::RunResult malformed = test_support::RunBinary({"--version", "-K", "x"}, dir.Path());
  EXPECT_EQ(malformed.status, 2);
  EXPECT_EQ(malformed.out, "");
}

TEST(Program, EchoesTheConfigurationOfEachReferenceRun) {
  const std::string closing = "==============================\n\n";
  for (const char* run : {"tournament", "sharing-oscillating", "random-resolution", "wide-genome"}) {
    SCOPED_TRACE(run);
    std::istringstream words(test_support::ReadReference(std::string(run) + "/args"));
    const Args args{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const std::string reference = test_support::ReadReference(std::string(run) + "/stdout");
    const std::size_t echo_end = reference.find(closing);
    ASSERT_NE(echo_end, std::string::npos) << "no configuration echo in the reference";
    const std::string echo = reference.substr(0, echo_end + closing.size());
    const test_support::TempDir dir;
    const test_support::RunResult result = test_support::RunBinary(args, dir.Path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, echo.size()), echo);
  }
}

// The configuration file, the macros file and the echo of a run record a
// double that six decimals would change by the shortest text that reads back
// exactly, so that the settings they record repeat the run.
TEST(Program, RecordsEveryDoubleSettingExactly) {
  const Args odd = {"-MUT_RATE", "0.0000004", "-SHARING_ALPHA", "1.23456789"};
  struct Case {
    const char* flag;
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"--gen", "NKConfig.cfg", {"set MUT_RATE 4e-07 ", "set SHARING_ALPHA 1.23456789 "}},
      {"--const",
       "NK-macros",
       {"    CONST(MUT_RATE, double, 4e-07, ", "    CONST(SHARING_ALPHA, double, 1.23456789, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const test_support::TempDir dir;
    Args args = odd;
    args.push_back(c.flag);
    ASSERT_EQ(test_support::RunBinary(args, dir.Path()).status, 0);
    const std::string text = test_support::ReadFile(dir.Path() / c.file);
    for (const std::string& line : c.lines) EXPECT_NE(text.find("\n" + line), std::string::npos) << line;
  }

  // A run's echo, read back as a command line, repeats the run.
  const Args run = {"-SEED",
                    "5",
                    "-N",
                    "16",
                    "-K",
                    "3",
                    "-POP_SIZE",
                    "20",
                    "-MAX_GENS",
                    "30",
                    "-FILTER_LENGTH",
                    "5",
                    "-SELECTION",
                    "1",
                    "-MUT_RATE",
                    "0.0123456789",
                    "-SHARING_THRESHOLD",
                    "3.3333333333333335",
                    "-SHARING_ALPHA",
                    "1.23456789"};
  const test_support::TempDir first_dir;
  const test_support::RunResult first = test_support::RunBinary(run, first_dir.Path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("\nset MUT_RATE 0.0123456789 "), std::string::npos);
  Args echoed;
  std::istringstream lines(first.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string set, name, value;
    if (words >> set >> name >> value && set == "set") echoed.insert(echoed.end(), {"-" + name, value});
  }
  ASSERT_EQ(echoed.size(), 28u);
  const test_support::TempDir second_dir;
  const test_support::RunResult second = test_support::RunBinary(echoed, second_dir.Path());
  EXPECT_EQ(second.out, first.out);
  for (const char* file : {"fitness.csv", "systematics.csv", "population.csv", "oee.csv", "phylogeny.csv"}) {
    EXPECT_EQ(test_support::ReadFile(second_dir.Path() / file),
              test_support::ReadFile(first_dir.Path() / file))
        << file;
  }
}

TEST(Program, RefusesACommandLineOrSettingsItCannotRunWithoutWritingAnything) {
  struct Case {
    Args args;
    int status;
    std::string err;    // the first lines of standard error
    bool help_follows;  // the help text ends standard error
  };
  const std::string unknown = "Unknown args:";
  const Case cases[] = {
      {{"foo"}, 2, unknown + " foo\n", true},
      {{"a", "b"}, 2, unknown + " a b\n", true},
      {{"-K", "5", "-K", "6"}, 2, "nk-oee: -K was given twice, but it takes one value\n", false},
      {{"-POPSIZE", "50", "--gen"}, 2, unknown + " -POPSIZE 50\n", true},
      {{"--const", "-POP_SIZE", "50", "stray"}, 2, unknown + " stray\n", true},
      {{"-N", "-K", "5"},
       2,
       "nk-oee: -N must be a whole number from 0 to 4294967295, but \"-K\" was given\n",
       false},
      {{"-K", "5", "-SEED"}, 2, "nk-oee: -SEED needs a value after it, but none was given\n", false},
      {{"-SEED", "-K", "5", "3", "-N", "20", "-POP_SIZE", "5", "-MAX_GENS", "2"},
       2,
       "nk-oee: -SEED must be a whole number from -2147483648 to 2147483647, but \"-K\" was given\n",
       false},
      {{"-N", "20", "-K", "2", "-POP_SIZE", "5", "-MAX_GENS", "5", "-MUT_RATE", "1e-400"},
       2,
       "nk-oee: -MUT_RATE must be a finite decimal number, but \"1e-400\" was given\n",
       false},
      {{"-K", "12abc", "--gen"},
       2,
       "nk-oee: -K must be a whole number from 0 to 4294967295, but \"12abc\" was given\n",
       false},
      {{"--help", "-TOURNAMENT_SIZE", "1.5"},
       2,
       "nk-oee: -TOURNAMENT_SIZE must be a whole number from -2147483648 to 2147483647, but "
       "\"1.5\" was given\n",
       false},
      {{"-SELECTION", "3"}, 1, "nk-oee: SELECTION must be 0, 1 or 4, but 3 was given\n", false},
      {{"-K", "32", "-N", "0", "-FILTER_LENGTH", "-1"},
       1,
       "nk-oee: K must be at most 31, but 32 was given\n"
       "nk-oee: FILTER_LENGTH must be at least 0, but -1 was given\n",
       false},
      // Settings that a run would take without meaning: a rate that is no
      // probability, and sharing that divides by zero, reverses itself or
      // makes every niche term 0 or infinite.
      {{"-MUT_RATE", "2"}, 1, "nk-oee: MUT_RATE must lie in [0, 1], but 2 was given\n", false},
      {{"-MUT_RATE", "-0.1"}, 1, "nk-oee: MUT_RATE must lie in [0, 1], but -0.1 was given\n", false},
      {{"-SELECTION", "1", "-SHARING_THRESHOLD", "0"},
       1,
       "nk-oee: SHARING_THRESHOLD must be greater than 0 for fitness sharing, but 0 was given\n",
       false},
      {{"-SELECTION", "1", "-SHARING_ALPHA", "0"},
       1,
       "nk-oee: SHARING_ALPHA must be greater than 0 for fitness sharing, but 0 was given\n",
       false},
      {{"-SELECTION", "1", "-SHARING_ALPHA", "-1"},
       1,
       "nk-oee: SHARING_ALPHA must be greater than 0 for fitness sharing, but -1 was given\n",
       false},
      {{"-SELECTION", "1", "-SHARING_THRESHOLD", "-5", "-SHARING_ALPHA", "1.5"},
       1,
       "nk-oee: SHARING_THRESHOLD must be greater than 0 for fitness sharing, but -5 was given\n",
       false},
      {{"-SELECTION", "1", "-SHARING_THRESHOLD", "-0.0", "-SHARING_ALPHA", "-1e-300", "-MUT_RATE",
        "1.0000001"},
       1,
       "nk-oee: MUT_RATE must lie in [0, 1], but 1.0000001 was given\n"
       "nk-oee: SHARING_THRESHOLD must be greater than 0 for fitness sharing, but -0 was given\n"
       "nk-oee: SHARING_ALPHA must be greater than 0 for fitness sharing, but -1e-300 was given\n",
       false},
      {{"-N", "4000000000", "-K", "31"},
       1,
       "nk-oee: N 4000000000, K 31 and POP_SIZE 1000 need at least 18446744073709551615 bytes "
       "of memory, but only ",
       false},
  };
  const std::string help = test_support::ProgramHelp();
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    SCOPED_TRACE(what);
    const test_support::TempDir dir;
    const test_support::RunResult result = test_support::RunBinary(c.args, dir.Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.Entries(), Files{});
    if (c.help_follows) {
      EXPECT_EQ(result.err, c.err + help);
    } else {
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'),
                std::count(c.err.begin(), c.err.end(), '\n') + (c.err.back() == '\n' ? 0 : 1));
    }
  }
}

// --check applies every rule of a run and writes nothing: for each command
// line, it answers as the run of the same settings in an empty directory
// ends, with the same status and the same lines on standard error; its one
// line of JSON gives the memory estimate of the settings check, or the
// message of the refusal.
TEST(Program, ACheckGivesTheVerdictAndMessageOfARealRun) {
  const Args small = {"-SEED", "2", "-N", "12", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "12"};
  const Args cases[] = {
      {},
      {"-SELECTION", "1", "-SHARING_THRESHOLD", "3"},
      {"-SELECTION", "4", "-TOURNAMENT_SIZE", "0", "-CHANGE_TYPE", "1"},
      {"-SEED", "0"},
      {"-FILTER_LENGTH", "12"},
      {"-MUT_RATE", "5"},
      {"-K", "40"},
      {"-SELECTION", "2"},
      {"-SELECTION", "1", "-SHARING_ALPHA", "-0.5", "-CHANGE_RATE", "0", "-FILTER_LENGTH", "-3"},
      {"-TOURNAMENT_SIZE", "0", "-SOVEL_RESOLUTION", "0", "-CHANGE_TYPE", "7"},
      {"-N", "4000000000", "-K", "31"},
      {"-K", "x"},
      {"-K", "5", "-K", "6"},
      {"stray"},
  };
  for (const Args& settings : cases) {
    SCOPED_TRACE(testing::PrintToString(settings));
    Args args = small;
    args.insert(args.end(), settings.begin(), settings.end());
    const test_support::TempDir run_dir;
    const test_support::RunResult run = test_support::RunBinary(args, run_dir.Path());
    args.push_back("--check");
    const test_support::TempDir check_dir;
    const test_support::RunResult check = test_support::RunBinary(args, check_dir.Path());
    EXPECT_EQ(check.status, run.status);
    EXPECT_EQ(check.err, run.err);
    EXPECT_EQ(check_dir.Entries(), Files{});
    if (run.status == 0) {
      NKConfig config;
      for (std::size_t i = 0; i + 1 < small.size(); i += 2) config.Set(small[i].substr(1), small[i + 1]);
      for (std::size_t i = 0; i + 1 < settings.size(); i += 2)
        config.Set(settings[i].substr(1), settings[i + 1]);
      EXPECT_EQ(AcceptedMemory(check.out, FindSettingWarnings(config)),
                std::to_string(EstimateRunBytes(config)))
          << check.out;
      continue;
    }
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run_dir.Entries(), Files{});
    if (run.status == 1) {
      // The message is the lines of standard error without the program's name.
      std::string message;
      std::istringstream lines(run.err);
      for (std::string line; std::getline(lines, line);) {
        message += (message.empty() ? "" : "\n") + line.substr(std::string("nk-oee: ").size());
      }
      EXPECT_EQ(check.out, "{\"ok\": false, \"message\": " + kiv::JsonQuoted(message) + "}\n");
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(check.out.starts_with("{\"ok\": false, \"message\": \"")) << check.out;
    }
  }
}

// The edges of the ranges run, and selections without sharing ignore its
// settings.
TEST(Program, RunsAtTheEdgesOfTheRanges) {
  const Args small = {"-SEED", "2", "-N", "12", "-K", "2", "-POP_SIZE", "10", "-MAX_GENS", "12"};
  const Args cases[] = {
      {"-MUT_RATE", "0"},
      {"-MUT_RATE", "1"},
      {"-SELECTION", "1", "-SHARING_THRESHOLD", "4.9e-324", "-SHARING_ALPHA", "4.9e-324"},
      {"-SELECTION", "0", "-SHARING_THRESHOLD", "0", "-SHARING_ALPHA", "-1"},
      {"-SELECTION", "4", "-SHARING_THRESHOLD", "-5", "-SHARING_ALPHA", "0"},
  };
  for (const Args& settings : cases) {
    Args args = small;
    args.insert(args.end(), settings.begin(), settings.end());
    SCOPED_TRACE(testing::PrintToString(settings));
    const test_support::TempDir dir;
    const test_support::RunResult result = test_support::RunBinary(args, dir.Path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("\n12\n"));
  }
  // A negative value is a value: -3 takes a seed from the clock.
  const test_support::TempDir dir;
  const test_support::RunResult clock =
      test_support::RunBinary({"-SEED", "-3", "-N", "12", "-MAX_GENS", "1"}, dir.Path());
  EXPECT_EQ(clock.status, 0) << clock.err;
  EXPECT_EQ(clock.out.find("set SEED -"), std::string::npos);
  EXPECT_NE(clock.out.find("set SEED "), std::string::npos);
}

TEST(Program, HelpOutranksUnknownArgumentsAndRangeChecks) {
  const test_support::TempDir dir;
  const test_support::RunResult result =
      test_support::RunBinary({"stray", "-CHANGE_RATE", "0", "--help", "--gen"}, dir.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, test_support::ProgramHelp());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Entries(), Files{});
}

TEST(Program, WritesARequestedFileWhateverTheRangeOfItsSettings) {
  const test_support::TempDir dir;
  const test_support::RunResult result = test_support::RunBinary({"-CHANGE_RATE", "0", "--gen"}, dir.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(test_support::ReadFile(dir.Path() / "NKConfig.cfg").find("set CHANGE_RATE 0 "),
            std::string::npos);
}

TEST(Program, DecidesInProcessWritingOnlyToTheStreamsItIsGiven) {
  struct Case {
    Args args;
    bool runs;  // with POP_SIZE 7: every case that runs sets it
    int status;
    std::string out;
    std::string err;
    Files files;
  };
  const std::string help = test_support::ProgramHelp();
  const Case cases[] = {
      {{"-POP_SIZE", "7"}, true, 0, "ran\n", "", {}},
      {{"--help"}, false, 0, help, "", {}},
      {{"-POP_SIZE", "7", "--const"}, false, 0, "", "", {"NK-macros"}},
      {{"stray"}, false, 2, "", "Unknown args: stray\n" + help, {}},
      {{"-K", "x"},
       false,
       2,
       "",
       "nk-oee: -K must be a whole number from 0 to 4294967295, but \"x\" was given\n",
       {}},
      {{"-SELECTION", "3", "-CHANGE_RATE", "0"},
       false,
       1,
       "",
       "nk-oee: CHANGE_RATE must be at least 1, but 0 was given\n"
       "nk-oee: SELECTION must be 0, 1 or 4, but 3 was given\n",
       {}},
      {{"--version", "-POP_SIZE", "7"}, false, 0, std::string("nk-oee ") + kiv::Version() + "\n", "", {}},
      {{"-POP_SIZE", "7", "-MUT_RATE", "3", "--check"},
       false,
       1,
       "{\"ok\": false, \"message\": \"MUT_RATE must lie in [0, 1], but 3 was given\"}\n",
       "nk-oee: MUT_RATE must lie in [0, 1], but 3 was given\n",
       {}},
  };
  for (const Case& c : cases) {
    Args args{"nk-oee"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what;
    for (const std::string& arg : args) what += arg + " ";
    SCOPED_TRACE(what);
    const test_support::TempDir dir;
    const test_support::WorkingDirectory in_dir(dir.Path());
    std::ostringstream out;
    std::ostringstream err;
    bool ran = false;
    const int status = RunProgram(
        args, out, err, [&](NKConfig& config, const RunFlags&, std::ostream& run_out, std::ostream&) {
          ran = true;
          EXPECT_EQ(config.POP_SIZE(), 7u);
          run_out << "ran\n";
        });
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(dir.Entries(), c.files);
  }
}

// Whatever a run throws ends in one line on the error stream, after what the
// run printed, and the status of its kind; nothing escapes.
TEST(Program, MapsEveryFailureOfARunToItsLineAndStatus) {
  struct Case {
    std::function<void()> fail;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {[] { throw kiv::Refusal("another run is using this directory"); }, 1,
       "nk-oee: another run is using this directory\n"},
      {[] { throw kiv::OutOfMemory("running update 3"); }, 1,
       "nk-oee: not enough memory to go on while running update 3\n"},
      {[] { throw std::bad_alloc(); }, 1, "nk-oee: not enough memory to go on\n"},
      {[] { throw kiv::WriteError("cannot write oee.csv: File too large"); }, 3,
       "nk-oee: cannot write oee.csv: File too large\n"},
      {[] { throw kiv::InternalError("no taxon is recorded at position 2"); }, 70,
       "nk-oee: internal error: no taxon is recorded at position 2\n"},
      {[] { throw std::length_error("vector::reserve"); }, 70, "nk-oee: internal error: vector::reserve\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunProgram({"nk-oee"}, out, err,
                                  [&](NKConfig&, const RunFlags&, std::ostream& run_out, std::ostream&) {
                                    run_out << "0\n";
                                    c.fail();
                                  });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), "0\n");
    EXPECT_EQ(err.str(), c.err);
  }
}

// Every file the program writes, with something else standing under its
// name: what cannot be made a regular file (a directory, which stops even
// root, or a FIFO, which must never block) is refused before anything is
// printed or written, naming the path; a link, whatever it points to (a
// device that is always full, a directory that does not exist), is replaced
// by the program's own file.
TEST(Program, AnOutputPathIsAFileOfItsOwnOrRefusedBeforeAnythingIsWritten) {
  enum class Standing { kDirectory, kFifo, kSocket, kLinkToAFullDevice, kLinkIntoAMissingDirectory };
  struct Target {
    Args args;
    const char* file;
  };
  const Args run = {"-SEED", "3", "-N", "8", "-K", "2", "-POP_SIZE", "5", "-MAX_GENS", "20"};
  const Target targets[] = {
      {{"--gen"}, "NKConfig.cfg"}, {{"--const"}, "NK-macros"},  {run, "fitness.csv"},
      {run, "systematics.csv"},    {run, "population.csv"},     {run, "oee.csv"},
      {run, "phylogeny.csv"},      {run, "phylogeny.csv.part"},
  };
  struct Case {
    Standing standing;
    const char* what;
    const char* reason;  // the refusal's, or nullptr where the file is replaced
  };
  const Case cases[] = {
      {Standing::kDirectory, "a directory", "Is a directory"},
      {Standing::kFifo, "a FIFO", "Is a FIFO, not a regular file"},
      {Standing::kSocket, "a socket", "Is a socket, not a regular file"},
      {Standing::kLinkToAFullDevice, "a link to a full device", nullptr},
      {Standing::kLinkIntoAMissingDirectory, "a link into a missing directory", nullptr},
  };
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const Target& target : targets) {
    const bool partial = std::string(target.file).ends_with(".part");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(target.file) + " as " + c.what);
      const test_support::TempDir dir;
      const std::filesystem::path path = dir.Path() / target.file;
      switch (c.standing) {
        case Standing::kDirectory:
          std::filesystem::create_directory(path);
          break;
        case Standing::kFifo:
          ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
          break;
        case Standing::kSocket:
          ASSERT_EQ(mknod(path.c_str(), S_IFSOCK | 0666, 0), 0);
          break;
        case Standing::kLinkToAFullDevice:
          std::filesystem::create_symlink("/dev/full", path);
          break;
        case Standing::kLinkIntoAMissingDirectory:
          std::filesystem::create_symlink("missing/file", path);
          break;
      }
      // Within a time limit: a FIFO that blocked the program would fail the
      // test with status 124, not hang it.
      Args limited = {"10", NKOEE_BINARY};
      limited.insert(limited.end(), target.args.begin(), target.args.end());
      const test_support::RunResult result =
          test_support::RunBinaryAt("/usr/bin/timeout", limited, dir.Path());
      if (c.reason != nullptr) {
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.err, "nk-oee: cannot write " + std::string(target.file) + ": " + c.reason + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(dir.Entries(), Files{target.file});
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.err;
      if (partial) {
        // A link left at the partial name is removed like a partial file.
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(std::filesystem::exists(path));
      } else {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_FALSE(test_support::ReadFile(path).empty());
      }
    }
  }
}

}  // namespace
