/*
 * Checks the settings registry: how declarations build groups and entries, how values turn into
 * text and back, and how names and text are judged. SampleConfig binds its members to entries, so
 * a test can change a member and read the entry, or call Set and read the member. Two readings of
 * text are kept apart: Set takes whatever a stream would make of it, while IsValidText accepts
 * just a complete value in range. Cases that change a setting build their own config, so that
 * defaults are known at the start.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "settings/literal.hpp"
#include "support/expect_failure.hpp"

namespace {

// Entries refer to these members, so Set writes to them and GetValue reads them.
class SampleConfig : public kiv::Config {
 public:
  SampleConfig() {
    AppendClassName("SampleConfig");
    // Placed ahead of DeclareGroup on purpose, to make the registry create its default group.
    DeclareValue("LOOSE", "int", "7", "Declared before any group", loose);
    DeclareGroup("NUMBERS", "Numbers");
    DeclareValue("COUNT", "uint32_t", "3", "A count", count);
    DeclareAlias("TALLY");
    DeclareValue("LEVEL", "int", "-2", "A level", level);
    DeclareValue("RATE", "double", ".005", "A rate", rate);
  }
  // The empty braces run before the constructor body, so they cannot wipe out the defaults that
  // DeclareValue stores there.
  std::uint32_t count{};
  int level{};
  double rate{};
  int loose{};
};

// Looks up by the setting's own name; aliases are not keys of this map. An unknown name makes at()
// throw, which fails the test. The entry belongs to the config, so the reference must not outlive
// it.
const kiv::ConfigEntry& EntryOf(const kiv::Config& config, const std::string& name) {
  return *config.EntriesByName().at(name);
}

TEST(Config, ASettingBeforeAnyGroupLandsInADefaultGroupCreatedOnFirstUse) {
  const SampleConfig config;
  // An assertion that stops the test, since the lines below index both groups.
  ASSERT_EQ(config.Groups().size(), 2u);
  EXPECT_EQ(config.Groups()[0]->Name(), "DEFAULT");
  EXPECT_EQ(config.Groups()[0]->Description(), "Default settings group");
  ASSERT_EQ(config.Groups()[0]->Entries().size(), 1u);
  EXPECT_EQ(config.Groups()[0]->Entries()[0]->Name(), "LOOSE");
  // COUNT, LEVEL and RATE; the alias TALLY adds no entry.
  EXPECT_EQ(config.Groups()[1]->Entries().size(), 3u);
  EXPECT_EQ(config.ClassChain(), (std::vector<std::string>{"kiv::Config", "SampleConfig"}));
}

TEST(Config, MembersStartAtTheirDefaultWhileTheDefaultTextStaysAsDeclared) {
  const SampleConfig config;
  EXPECT_EQ(config.count, 3u);
  EXPECT_EQ(config.level, -2);
  EXPECT_EQ(config.rate, 0.005);
  // The default keeps its spelling, while GetValue formats the member as it is now: ".005" against
  // "0.005000".
  EXPECT_EQ(EntryOf(config, "RATE").DefaultText(), ".005");
  EXPECT_EQ(EntryOf(config, "RATE").GetValue(), "0.005000");
  EXPECT_EQ(EntryOf(config, "RATE").GetLiteralValue(), "0.005000");
  EXPECT_EQ(EntryOf(config, "LEVEL").GetValue(), "-2");
  EXPECT_EQ(EntryOf(config, "COUNT").TypeName(), "uint32_t");
  EXPECT_FALSE(EntryOf(config, "COUNT").IsConst());
}

// Six decimals whenever they read back as the value, so that the texts of
// every usual value stay as they always were; otherwise the shortest text
// that reads back exactly, so that a recorded configuration repeats the run.
TEST(Config, DoublesPrintWithSixDecimalsUnlessThatWouldChangeThem) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e-6 survives six decimals as 0.000001, but 4e-7 would become 0.000000 and 1.23456789 would
  // become 1.234568, so these two take the shortest exact form.
  const Case cases[] = {
      {0.005, "0.005000"},      {1, "1.000000"},
      {50, "50.000000"},        {0.1, "0.100000"},
      {1e-6, "0.000001"},       {-0.0, "-0.000000"},
      {-2.5, "-2.500000"},      {4e-7, "4e-07"},
      {5e-7, "5e-07"},          {1.23456789, "1.23456789"},
      {1.0000001, "1.0000001"}, {-1e-300, "-1e-300"},
      {2.5e-6, "2.5e-06"},      {123456.1234567, "123456.1234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SampleConfig config;
    // Assigning the member directly shows that the entry formats the current value and not a
    // stored copy of its text.
    config.rate = c.value;
    const kiv::ConfigEntry& entry = EntryOf(config, "RATE");
    EXPECT_EQ(entry.GetValue(), c.text);
    EXPECT_EQ(entry.GetLiteralValue(), c.text);
    SampleConfig read_back;
    read_back.Set("RATE", entry.GetValue());
    // Since -0.0 == 0.0, the equality check below would miss a lost sign.
    EXPECT_EQ(std::signbit(read_back.rate), std::signbit(c.value));
    EXPECT_EQ(read_back.rate, c.value);
  }
}

TEST(Config, SetUnderAnAliasChangesTheSettingAndCreatesNothing) {
  SampleConfig config;
  // Set warns when it meets an unknown name, so silence shows that the alias was recognised.
  testing::internal::CaptureStderr();
  config.Set("TALLY", "9");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config.count, 9u);
  // Still LOOSE, COUNT, LEVEL and RATE; an unrecognised alias would have added a fifth entry.
  EXPECT_EQ(config.EntriesByName().size(), 4u);
  EXPECT_EQ(EntryOf(config, "COUNT").Aliases().count("TALLY"), 1u);
}

TEST(Config, SetReadsTextByThePermissiveStreamRules) {
  struct Case {
    const char* name;
    const char* text;
    std::string value;
  };
  // Reading stops at the first character that does not fit, so "12abc" gives 12 and "0x10" gives
  // 0. Text without a number gives 0, but empty or blank text leaves the default 3. A value out of
  // range is clamped to the nearest limit, except that a negative number for an unsigned setting
  // wraps: -1 becomes 2^32 - 1.
  const Case cases[] = {
      {"COUNT", "12abc", "12"},
      {"COUNT", "abc", "0"},
      {"COUNT", "", "3"},
      {"COUNT", "  \t", "3"},
      {"COUNT", "-1", "4294967295"},
      {"COUNT", " +5", "5"},
      {"COUNT", "99999999999", "4294967295"},
      {"LEVEL", "-99999999999", "-2147483648"},
      {"LEVEL", "0x10", "0"},
      {"RATE", "1e400", std::to_string(std::numeric_limits<double>::max())},
      {"RATE", "2.5e-1x", "0.250000"},
      {"RATE", "inf", "0.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from \"" + c.text + "\"");
    SampleConfig config;
    testing::internal::CaptureStderr();
    config.Set(c.name, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(EntryOf(config, c.name).GetValue(), c.value);
  }
}

TEST(Config, AnUnknownNameBecomesATextSettingWithOneWarning) {
  SampleConfig config;
  testing::internal::CaptureStderr();
  // The text is kept as it is, quotes included, and also becomes the default of the new entry.
  // Only the literal form escapes it.
  config.Set("NEW", "a \"b\"", "Made on the fly");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Unknown setting 'NEW'.  Creating.\n\n");
  const kiv::ConfigEntry& entry = EntryOf(config, "NEW");
  EXPECT_EQ(entry.TypeName(), "std::string");
  EXPECT_EQ(entry.GetValue(), "a \"b\"");
  EXPECT_EQ(entry.DefaultText(), "a \"b\"");
  EXPECT_EQ(entry.GetLiteralValue(), "\"a \\\"b\\\"\"");
  EXPECT_EQ(entry.Description(), "Made on the fly");
  // The new entry goes to the end of the last group, here NUMBERS.
  EXPECT_EQ(config.Groups().back()->Entries().back(), &entry);

  testing::internal::CaptureStderr();
  config.Set("NEW", "again");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The reference taken before the second Set still shows the new text, so the entry was updated
  // in place and not replaced.
  EXPECT_EQ(entry.GetValue(), "again");
}

TEST(Config, WarningsGoToTheStreamItsOwnerNames) {
  SampleConfig config;
  std::ostringstream warnings;
  config.SetWarningStream(warnings);
  testing::internal::CaptureStderr();
  config.Set("NEW", "1");
  // The first call created the entry, so this one finds it and adds no second warning.
  config.Set("NEW", "2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(warnings.str(), "WARNING: Unknown setting 'NEW'.  Creating.\n\n");
}

TEST(Config, ValidTextIsAWholeValueOfTheTypeWithinRange) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  // Leading blanks and a plus sign are fine, a trailing blank is not. An unsigned setting refuses
  // any minus, even "-0". Limits are exact: 4294967295 passes and 4294967296 fails. Hexadecimal,
  // inf and nan are refused for doubles too. Several of these texts are ones that Set would
  // accept.
  const Case cases[] = {
      {"COUNT", "5", true},           {"COUNT", "+5", true},   {"COUNT", " 5", true},
      {"COUNT", "4294967295", true},  {"COUNT", "5 ", false},  {"COUNT", "12abc", false},
      {"COUNT", "1e3", false},        {"COUNT", "0.5", false}, {"COUNT", "abc", false},
      {"COUNT", "0x10", false},       {"COUNT", "-1", false},  {"COUNT", "-0", false},
      {"COUNT", "4294967296", false}, {"COUNT", "", false},    {"COUNT", " ", false},
      {"LEVEL", "-2147483648", true}, {"LEVEL", "-5", true},   {"LEVEL", "2147483648", false},
      {"RATE", ".005", true},         {"RATE", "1e3", true},   {"RATE", "-1.5", true},
      {"RATE", "inf", false},         {"RATE", "nan", false},  {"RATE", "1e400", false},
      {"RATE", "0x1p3", false},       {"RATE", "1e", false},   {"RATE", "", false},
  };
  // One config serves every case because it is const, so checking a text cannot change a value.
  const SampleConfig config;
  for (const Case& c : cases) {
    EXPECT_EQ(EntryOf(config, c.name).IsValidText(c.text), c.valid) << c.name << " from \"" << c.text << "\"";
  }
}

TEST(Config, ToLiteralEscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // Control bytes with a short escape use it, and the others become three octal digits, as \016
  // does. Bytes above 127 pass unchanged, so UTF-8 text stays readable. The string with a zero
  // byte needs its explicit length, or it would end at that byte.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\nb\tc\"d", "\"a\\nb\\tc\\\"d\""},
      {std::string("\0\001", 2), "\"\\0\\001\""},
      {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
      {"\016\037\177", "\"\\016\\037\\177\""},
      {"'\\", "\"\\'\\\\\""},
      {"\xc3\xa9~ ", "\"\xc3\xa9~ \""},
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::to_literal(c.text), c.literal);
}

// The alias comes first, so there is no setting it could belong to.
class AliasFirstConfig : public kiv::Config {
 public:
  AliasFirstConfig() { DeclareAlias("ORPHAN"); }
};

// The second declaration repeats the name X; its different default does not make it a new setting.
class TwiceDeclaredConfig : public kiv::Config {
 public:
  TwiceDeclaredConfig() {
    DeclareValue("X", "int", "1", "", x);
    DeclareValue("X", "int", "2", "", x);
  }
  int x{};
};

TEST(Config, DeclarationMistakesAreInternalErrors) {
  using test_support::FailureReport;
  // The constructor itself throws, so creating a temporary is enough. Matching a fragment leaves
  // the rest of the message free to change.
  EXPECT_NE(FailureReport<kiv::InternalError>([] { AliasFirstConfig{}; }).find("alias needs a setting"),
            std::string::npos);
  EXPECT_NE(FailureReport<kiv::InternalError>([] { TwiceDeclaredConfig{}; }).find("declared once"),
            std::string::npos);
}

}  // namespace
