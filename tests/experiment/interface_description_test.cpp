// The declared interface against what the program does: the committed
// description that the Python package and the tools read is the binary's
// own, and every file a run writes has the declared name and header.

#include "experiment/interface_description.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/run_files.hpp"
#include "phylogeny/phylogeny_table.hpp"
#include "support/run_binary.hpp"

namespace {

using test_support::ReadFile;
using test_support::RunBinary;
using test_support::TempDir;

TEST(InterfaceDescription, TheCommittedCopyIsTheProgramsOwn) {
  TempDir dir;
  const auto result = RunBinary({"--describe"}, dir.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ReadFile(NKOEE_INTERFACE_FILE))
      << "the interface changed: write it again with `build/test/nk-oee --describe > "
         "python/nkoee/interface.json` "
         "and review the difference";
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "--describe writes no file";
  // Served whatever else the command line holds, like --version.
  EXPECT_EQ(RunBinary({"-K", "99", "--describe"}, dir.Path()).out, result.out);
}

TEST(InterfaceDescription, EveryFileARunWritesIsDeclaredWithTheHeaderItHas) {
  TempDir dir;
  const auto result = RunBinary(
      {"-SEED", "3", "-N", "12", "-K", "2", "-POP_SIZE", "6", "-MAX_GENS", "20", "-FILTER_LENGTH", "4"},
      dir.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  std::set<std::string> declared;
  for (const RunFileDeclaration& file : kRunFileDeclarations) {
    declared.insert(std::string(file.name));
    const std::string text = ReadFile(dir.Path() / file.name);
    EXPECT_EQ(text.substr(0, text.find('\n')), HeaderOf(file)) << file.name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".csv") {
      EXPECT_TRUE(declared.count(name)) << name << " is not declared";
    }
  }
  EXPECT_EQ(HeaderOf(RunFileNamed("phylogeny.csv")), kiv::kPhylogenyHeader);
}

// The command-line fuzzer splices in the words of its dictionary: every
// setting, alias and flag the program takes must be among them, or the fuzzer
// reaches it only by chance.
TEST(InterfaceDescription, TheFuzzersDictionaryHoldsEveryWordOfTheCommandLine) {
  const std::string dictionary = ReadFile(NKOEE_FUZZ_DICTIONARY);
  std::vector<std::string> words = {"--help",  "--gen",      "--const",  "--version",
                                    "--check", "--describe", "--resume", "--checkpoint-every"};
  const NKConfig config;
  for (const auto& [name, entry] : config.EntriesByName()) {
    words.push_back("-" + name);
    for (const std::string& alias : entry->Aliases()) words.push_back("-" + alias);
  }
  for (const std::string& word : words) {
    EXPECT_NE(dictionary.find("\"" + word + "\"\n"), std::string::npos)
        << word << " is not in the dictionary";
  }
}

}  // namespace
