/*
 * Runs literal argument vectors through the command-line layer and compares what comes out. A test
 * builds a fresh CommandConfig, hands the arguments to an ArgManager and calls
 * ProcessConfigOptions with an output stream and two file names. That call registers the options,
 * stores values in the config's members, takes used arguments out of the list and acts on the
 * flags. Its effects are read back through the return value, the members, the remaining arguments,
 * the stream and the files in a temporary directory. Bad input is checked by the text of the error
 * it raises.
 */
#include "settings/arg_manager.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "settings/command_line.hpp"
#include "support/expect_failure.hpp"
#include "support/run_binary.hpp"

namespace {

using Args = std::vector<std::string>;

// Declaring a setting also stores its default in the bound member, so a new object holds k = 10, n
// = 200 and rate = .5. The tables below count on these numbers for options that are not given.
class CommandConfig : public kiv::Config {
 public:
  CommandConfig() {
    DeclareGroup("MAIN", "Main");
    DeclareValue("K", "uint32_t", "10", "Epistasis", k);
    DeclareValue("N", "uint32_t", "200", "Bits", n);
    // An alias belongs to the setting declared just before it, here N. It is no command-line
    // option: "-GENOME_SIZE 3" stays among the arguments and n remains 200.
    DeclareAlias("GENOME_SIZE");
    DeclareValue("RATE", "double", ".5", "Rate", rate);
  }
  std::uint32_t k{};
  std::uint32_t n{};
  double rate{};
};

// Descriptions start one space after the longest name, here "--const", so a change to the names
// moves the column. Defaults appear as declared, ".5" and not "0.500000", and stay so after an
// option has changed the value.
const char kHelp[] =
    "-K      Epistasis (type=uint32_t; default=10)\n"
    "-N      Bits (type=uint32_t; default=200)\n"
    "-RATE   Rate (type=double; default=.5)\n"
    "--help  Print help information.\n"
    "--gen   Generate configuration file.\n"
    "--const Generate const version of macros file.\n";

TEST(CommandLine, ArgumentsMatchWholeAndOnlyTheFirstIsUsed) {
  Args args = kiv::cl::args_to_strings(0, nullptr);
  EXPECT_TRUE(args.empty());
  args = {"prog", "-K", "x", "-K"};
  // The result is an index into the vector, program name included; -1 means not found. The second
  // "-K" at index 3 is not reported.
  EXPECT_EQ(kiv::cl::find_arg(args, "-K"), 1);
  EXPECT_EQ(kiv::cl::find_arg(args, "-k"), -1);
  EXPECT_EQ(kiv::cl::find_arg(args, "K"), -1);
  // Using an argument erases it, so "x" moves from index 2 to 1 and the later "-K" survives for
  // another call.
  EXPECT_TRUE(kiv::cl::use_arg(args, "-K"));
  EXPECT_EQ(args, (Args{"prog", "x", "-K"}));
  EXPECT_FALSE(kiv::cl::use_arg(args, "-N"));
  EXPECT_EQ(args, (Args{"prog", "x", "-K"}));
}

TEST(ArgManager, ProcessesOptionsAndFlagsAsTheCommandLineAsks) {
  struct Case {
    const char* what;
    Args args;
    // Expected return value: false once help was printed or a file written, true when the program
    // should carry on.
    bool goes_on;
    std::uint32_t k;
    std::uint32_t n;
    // What nobody used, in its original order and with the program name still first.
    Args left;
    bool prints_help;
    const char* written;  // the file name written, or "" for none
  };
  // The argument after an option is its value even with a leading minus, so "-RATE -2" sets a
  // rate. "-0e-400" is accepted because it is truly zero, whereas the error table below rejects
  // "1e-400", which merely rounds to zero. With both file flags given, both are consumed but just
  // the config file is written. An unknown "-KK" holds --gen back: the flag is consumed, nothing
  // is written, and the call returns true so that the caller can deal with the leftovers.
  const Case cases[] = {
      {"nothing given", {"prog"}, true, 10, 200, {"prog"}, false, ""},
      {"options in any order", {"prog", "-N", "+7", "-K", " 5"}, true, 5, 7, {"prog"}, false, ""},
      {"a value that starts with a minus", {"prog", "-RATE", "-2"}, true, 10, 200, {"prog"}, false, ""},
      {"help with settings",
       {"prog", "-K", "5", "--help", "extra"},
       false,
       5,
       200,
       {"prog", "extra"},
       true,
       ""},
      {"names matched exactly",
       {"prog", "-k", "1", "--K", "2", "-GENOME_SIZE", "3"},
       true,
       10,
       200,
       {"prog", "-k", "1", "--K", "2", "-GENOME_SIZE", "3"},
       false,
       ""},
      {"each value right after its option",
       {"prog", "-X", "-N", "6", "7", "-K", "0"},
       true,
       0,
       6,
       {"prog", "-X", "7"},
       false,
       ""},
      {"zero and the smallest sizes",
       {"prog", "-RATE", "-0e-400", "-K", "1"},
       true,
       1,
       200,
       {"prog"},
       false,
       ""},
      {"gen", {"prog", "-K", "4", "--gen"}, false, 4, 200, {"prog"}, false, "config"},
      {"const", {"prog", "--const"}, false, 10, 200, {"prog"}, false, "macros"},
      {"gen wins over const", {"prog", "--const", "--gen"}, false, 10, 200, {"prog"}, false, "config"},
      {"gen with a misspelt option",
       {"prog", "-KK", "4", "--gen"},
       true,
       10,
       200,
       {"prog", "-KK", "4"},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that Entries() shows nothing left by an earlier one.
    const test_support::TempDir dir;
    const std::string config_file = (dir.Path() / "config").string();
    const std::string macros_file = (dir.Path() / "macros").string();
    CommandConfig config;
    kiv::cl::ArgManager manager(c.args);
    std::ostringstream os;
    EXPECT_EQ(manager.ProcessConfigOptions(config, os, config_file, macros_file), c.goes_on);
    EXPECT_EQ(config.k, c.k);
    EXPECT_EQ(config.n, c.n);
    EXPECT_EQ(manager.Args(), c.left);
    EXPECT_EQ(os.str(), c.prints_help ? kHelp : "");
    // An empty name must become an empty set; a set holding "" would expect one file.
    const std::set<std::string> expected_files =
        std::string(c.written).empty() ? std::set<std::string>{} : std::set<std::string>{c.written};
    EXPECT_EQ(dir.Entries(), expected_files);
  }
}

TEST(ArgManager, WrittenFilesHoldTheValuesOfTheSameCommandLine) {
  const test_support::TempDir dir;
  const std::string config_file = (dir.Path() / "config").string();
  CommandConfig config;
  // The flag stands before the option on purpose: the file must hold 4, so values have to be
  // stored before the flag acts.
  kiv::cl::ArgManager manager({"prog", "--gen", "-K", "4"});
  std::ostringstream os;
  manager.ProcessConfigOptions(config, os, config_file, "macros");
  std::ostringstream expected;
  config.Write(expected);
  EXPECT_EQ(test_support::ReadFile(config_file), expected.str());
  // Comparing the two texts would also pass if K had stayed 10 in both, hence this check. The
  // trailing space keeps 4 from matching 40.
  EXPECT_NE(expected.str().find("set K 4 "), std::string::npos);
}

TEST(ArgManager, EmptyFileNamesLeaveTheirFlagsUnregistered) {
  CommandConfig config;
  kiv::cl::ArgManager manager({"prog", "--gen", "--const"});
  std::ostringstream os;
  // With no file name there is nothing for a flag to write to, so both flags count as unknown
  // arguments and are left in place.
  EXPECT_TRUE(manager.ProcessConfigOptions(config, os, "", ""));
  EXPECT_EQ(manager.Args(), (Args{"prog", "--gen", "--const"}));
  // Help lists what ProcessConfigOptions registered, so it has to come after that call. Without
  // "--const" the longest name is "--help", and the column is one narrower than in kHelp.
  manager.PrintHelp(os);
  EXPECT_EQ(os.str(),
            "-K     Epistasis (type=uint32_t; default=10)\n"
            "-N     Bits (type=uint32_t; default=200)\n"
            "-RATE  Rate (type=double; default=.5)\n"
            "--help Print help information.\n");
}

TEST(ArgManager, PrintsNothingBeforeAnyOptionIsRegistered) {
  const kiv::cl::ArgManager manager({"prog"});
  std::ostringstream os;
  manager.PrintHelp(os);
  EXPECT_EQ(os.str(), "");
}

// Each case expects the full report, so changing the wording of a message means changing this
// table.
TEST(ArgManager, AMalformedOrMissingValueIsAUsageError) {
  struct Case {
    Args args;
    std::string report;
  };
  // The upper bound is the largest uint32_t, 2^32 - 1.
  const std::string k_rule = "nk-oee: -K must be a whole number from 0 to 4294967295, but ";
  // Arguments are read left to right, and an option claims the next one whatever it looks like. So
  // in "-N -K 5" the fault lies with -N, whose value is "-K", and in "-K 5 -N -K" the second "-K"
  // is a bad value and not a repeat. In "-K 5 -K" the repeat is reported before the lack of a
  // value. An empty argument counts as given, unlike a missing one. Repeats are refused even when
  // both values agree.
  const Case cases[] = {
      {{"prog", "-K", "12abc"}, k_rule + "\"12abc\" was given\n"},
      {{"prog", "-K", "-1", "--help"}, k_rule + "\"-1\" was given\n"},
      {{"prog", "-K", ""}, k_rule + "\"\" was given\n"},
      {{"prog", "-K", "5\n"}, k_rule + "\"5\\n\" was given\n"},
      {{"prog", "-K", "--gen"}, k_rule + "\"--gen\" was given\n"},
      {{"prog", "-RATE", "nan"}, "nk-oee: -RATE must be a finite decimal number, but \"nan\" was given\n"},
      {{"prog", "-N", "-K", "5"},
       "nk-oee: -N must be a whole number from 0 to 4294967295, but \"-K\" was given\n"},
      {{"prog", "-K", "5", "-N"}, "nk-oee: -N needs a value after it, but none was given\n"},
      {{"prog", "-RATE", "1e-400"},
       "nk-oee: -RATE must be a finite decimal number, but \"1e-400\" was given\n"},
      {{"prog", "-RATE", "-0.0000000000001e-320"},
       "nk-oee: -RATE must be a finite decimal number, but \"-0.0000000000001e-320\" was given\n"},
      {{"prog", "-RATE", "1e400"},
       "nk-oee: -RATE must be a finite decimal number, but \"1e400\" was given\n"},
      {{"prog", "-K", "5", "-K", "6"}, "nk-oee: -K was given twice, but it takes one value\n"},
      {{"prog", "-RATE", "1", "--gen", "-RATE", "1"},
       "nk-oee: -RATE was given twice, but it takes one value\n"},
      {{"prog", "-K", "5", "-N", "-K"},
       "nk-oee: -N must be a whole number from 0 to 4294967295, but \"-K\" was given\n"},
      {{"prog", "-K", "5", "-K"}, "nk-oee: -K was given twice, but it takes one value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(test_support::FailureReport<kiv::UsageError>([&] {
                CommandConfig config;
                kiv::cl::ArgManager manager(c.args);
                std::ostringstream os;
                // The path lies in a directory that should not exist, so the case with --gen
                // yields its usage error only if the repeat is found before the file is opened.
                manager.ProcessConfigOptions(config, os, "/nonexistent/config", "");
              }),
              c.report);
  }
}

TEST(ArgManager, AFileThatCannotBeCreatedIsAWriteErrorNamingItAndWhy) {
  const test_support::TempDir dir;
  const std::string config_file = (dir.Path() / "config").string();
  // A directory under the file's own name makes opening it for writing fail, even for a user whom
  // file permissions would not stop.
  std::filesystem::create_directory(config_file);
  EXPECT_EQ(test_support::FailureReport<kiv::WriteError>([&] {
              CommandConfig config;
              kiv::cl::ArgManager manager({"prog", "--gen"});
              std::ostringstream os;
              manager.ProcessConfigOptions(config, os, config_file, "");
            }),
            "nk-oee: cannot write " + config_file + ": Is a directory\n");
}

}  // namespace
