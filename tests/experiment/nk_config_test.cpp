/*
 * Pins the experiment's settings to fixed values and texts: the defaults and their grouping, one
 * alias, and the help, configuration and macros output, compared with stored reference texts. Each
 * test builds its own NKConfig, so a value set in one does not reach another. A changed default or
 * a new entry has to be matched in the numbers here.
 */
#include "experiment/nk_config.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "settings/arg_manager.hpp"
#include "support/run_binary.hpp"

namespace {

TEST(NKConfig, StartsAtTheDefaultsInFourGroups) {
  const NKConfig config;
  EXPECT_EQ(config.K(), 10u);
  EXPECT_EQ(config.N(), 200u);
  EXPECT_EQ(config.SEED(), 0);
  EXPECT_EQ(config.POP_SIZE(), 1000u);
  EXPECT_EQ(config.MAX_GENS(), 2000u);
  EXPECT_EQ(config.MUT_RATE(), 0.005);
  EXPECT_EQ(config.CHANGE_RATE(), 100000u);
  EXPECT_EQ(config.CHANGE_TYPE(), 0u);
  EXPECT_EQ(config.SELECTION(), 0u);
  EXPECT_EQ(config.TOURNAMENT_SIZE(), 2);
  EXPECT_EQ(config.SOVEL_RESOLUTION(), 1);
  EXPECT_EQ(config.FILTER_LENGTH(), 1000);
  EXPECT_EQ(config.SHARING_THRESHOLD(), 50.0);
  EXPECT_EQ(config.SHARING_ALPHA(), 1.0);

  struct Group {
    const char* name;
    std::size_t entries;
  };
  const Group groups[] = {
      {"MAIN", 6}, {"CHANGING_ENVIRONMENT", 2}, {"SELECTION_METHODS", 2}, {"OPEN_ENDED_EVOLUTION", 4}};
  // Ends the test on a mismatch, because the loop below indexes Groups() up to this count.
  ASSERT_EQ(config.Groups().size(), std::size(groups));
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    EXPECT_EQ(config.Groups()[i]->Name(), groups[i].name);
    EXPECT_EQ(config.Groups()[i]->Entries().size(), groups[i].entries);
  }
  // The sum of the group sizes above, 6 + 2 + 2 + 4.
  EXPECT_EQ(config.EntriesByName().size(), 14u);
  EXPECT_EQ(config.ClassChain().back(), "NKConfig");
}

TEST(NKConfig, GenomeSizeIsAnotherNameForN) {
  NKConfig config;
  config.Set("GENOME_SIZE", "64");
  EXPECT_EQ(config.N(), 64u);
  // Still 14: the second name reaches the entry of N and adds none of its own.
  EXPECT_EQ(config.EntriesByName().size(), 14u);
}

TEST(NKConfig, HelpConfigurationAndMacrosTextsMatchTheReferenceByteForByte) {
  NKConfig config;
  kiv::cl::ArgManager manager({"nk-oee", "--help"});
  std::ostringstream help;
  manager.ProcessConfigOptions(config, help, "NKConfig.cfg", "NK-macros");
  EXPECT_EQ(help.str(), test_support::ReadReference("help.txt"));

  config.Set("POP_SIZE", "77");
  std::ostringstream configuration;
  config.Write(configuration);
  EXPECT_EQ(configuration.str(), test_support::ReadReference("NKConfig.cfg"));

  // A fresh configuration keeps the POP_SIZE of 77 set above out of the macros text.
  NKConfig macros_config;
  macros_config.Set("SHARING_ALPHA", "1.5");
  std::ostringstream macros;
  macros_config.WriteMacros(macros, true);
  EXPECT_EQ(macros.str(), test_support::ReadReference("NK-macros"));
}

}  // namespace
