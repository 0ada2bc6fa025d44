/*
 * Compares the two text forms of a registry, the configuration file and the macros file, with
 * exact expected output. WriterConfig supplies the awkward layouts: descriptions of several lines,
 * with a final line feed or empty, a setting with two aliases, and a group without settings. Both
 * writers take the registry as const, so writing cannot alter it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "settings/config.hpp"

namespace {

class WriterConfig : public kiv::Config {
 public:
  WriterConfig() {
    AppendClassName("WriterConfig");
    DeclareGroup("FIRST", "Line one\nLine two\n");
    DeclareValue("A", "int", "1", "Two\nlines", a);
    DeclareValue("LONGER_NAME", "double", "2.5", "Ends with a line feed\n", b);
    DeclareAlias("B1");
    DeclareAlias("B2");
    DeclareValue("C", "uint32_t", "3", "", c);
    DeclareGroup("EMPTY", "Has a \"quote\"");
  }
  int a{};
  double b{};
  std::uint32_t c{};
};

TEST(ConfigWrite, CommentsLineUpTwoSpacesAfterTheLongestSettingOfTheGroup) {
  const WriterConfig config;
  std::ostringstream os;
  config.Write(os);
  // The longest setting, "set LONGER_NAME 2.500000", has 24 characters, so comments start after
  // 26, and continuation lines are indented to the same column. A final line feed in a description
  // adds no empty comment line. C has no description and therefore no padding. Aliases are left
  // out.
  EXPECT_EQ(os.str(),
            "### FIRST ###\n"
            "# Line one\n"
            "# Line two\n"
            "\n"
            "set A 1                   # Two\n"
            "                          # lines\n"
            "set LONGER_NAME 2.500000  # Ends with a line feed\n"
            "set C 3\n"
            "\n"
            "### EMPTY ###\n"
            "# Has a \"quote\"\n"
            "\n"
            "\n");
}

TEST(ConfigWrite, ARegistryWithoutGroupsWritesNothing) {
  // The default group is created when a setting needs it, so a bare registry has no groups.
  const kiv::Config config;
  std::ostringstream os;
  config.Write(os);
  EXPECT_EQ(os.str(), "");
}

TEST(ConfigWriteMacros, SettingsBecomeValuesOrConstantsWithTheirAliasesAfterThem) {
  const WriterConfig config;
  for (const bool as_const : {false, true}) {
    SCOPED_TRACE(as_const ? "constants" : "values");
    const std::string form = as_const ? "CONST(" : "VALUE(";
    std::ostringstream os;
    config.WriteMacros(os, as_const);
    const std::string text = os.str();

    const std::string head =
        "KIV_BUILD_CONFIG(WriterConfig,\n"
        "  GROUP(FIRST, \"Line one\nLine two\n\"),\n"
        "    " +
        form +
        "A, int, 1, \"Two\\nlines\"),\n"
        "    " +
        form + "LONGER_NAME, double, 2.500000, \"Ends with a line feed\\n\"),\n";
    const std::string tail = "    " + form +
                             "C, uint32_t, 3, \"\"),\n"
                             "\n"
                             "  GROUP(EMPTY, \"Has a \"quote\"\"),\n"
                             "\n"
                             ")\n";
    // The alias set is unordered: either order of the two lines is right.
    const std::string b1 = "      ALIAS(B1),\n";
    const std::string b2 = "      ALIAS(B2),\n";
    // Cuts off the explanatory text in front. Should the macro be missing, find gives npos and
    // substr throws, which fails the test.
    const std::string declaration = text.substr(text.find("KIV_BUILD_CONFIG(WriterConfig"));
    EXPECT_TRUE(declaration == head + b1 + b2 + tail || declaration == head + b2 + b1 + tail) << declaration;
    // 81 slashes and the line feed make 82 characters.
    EXPECT_EQ(text.substr(0, 82),
              "/////////////////////////////////////////////////////////////////////////////////\n");
    // Checks the blank line between the explanatory text and the macro.
    EXPECT_NE(text.find("versions.\n\nKIV_BUILD_CONFIG("), std::string::npos);
  }
}

}  // namespace
