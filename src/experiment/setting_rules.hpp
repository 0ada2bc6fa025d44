#pragma once
// The rules a run's settings must keep, declared once and in the order their
// refusals are listed: FindSettingProblems checks them, --describe prints
// them, and the Python package words its refusals from what it prints.  A
// new setting with a range is one row here.

#include <array>
#include <cstdint>
#include <string>

#include "experiment/nk_config.hpp"
#include "experiment/run_choices.hpp"

enum class RuleKind {
  kAtMost,          // the value is at most `bound`
  kAtLeast,         // at least `bound`
  kWithin,          // in [bound, upper]
  kAbove,           // greater than `bound`
  kSelectionCode,   // the code of a selection scheme
  kChangeTypeCode,  // the code of a kind of environment change
  kMemory,          // the run's estimated memory fits the memory there is
};

// Which runs a rule binds.
enum class RuleScope {
  kEveryRun,
  kTournaments,  // runs whose scheme runs tournaments
  kSharing,      // runs whose scheme shares fitness
};

struct SettingRule {
  const char* setting;  // the memory rule's are N, K and POP_SIZE
  RuleKind kind;
  double bound;
  double upper;
  RuleScope scope;
  bool real;  // a value printed as a real number, not a whole one
  double (*value)(const NKConfig&);
};

inline constexpr std::array<SettingRule, 11> kSettingRules{{
    // A site's neighbourhood must fit a 32-bit index.
    {"K", RuleKind::kAtMost, 31, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.K()); }},
    {"N, K and POP_SIZE", RuleKind::kMemory, 0, 0, RuleScope::kEveryRun, false, nullptr},
    // A probability.
    {"MUT_RATE", RuleKind::kWithin, 0, 1, RuleScope::kEveryRun, true,
     [](const NKConfig& c) { return c.MUT_RATE(); }},
    // A divisor.
    {"CHANGE_RATE", RuleKind::kAtLeast, 1, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.CHANGE_RATE()); }},
    {"CHANGE_TYPE", RuleKind::kChangeTypeCode, 0, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.CHANGE_TYPE()); }},
    // 2 and 3 are named in its description but have no scheme.
    {"SELECTION", RuleKind::kSelectionCode, 0, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.SELECTION()); }},
    {"TOURNAMENT_SIZE", RuleKind::kAtLeast, 1, 0, RuleScope::kTournaments, false,
     [](const NKConfig& c) { return double(c.TOURNAMENT_SIZE()); }},
    // A divisor.
    {"SOVEL_RESOLUTION", RuleKind::kAtLeast, 1, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.SOVEL_RESOLUTION()); }},
    {"FILTER_LENGTH", RuleKind::kAtLeast, 0, 0, RuleScope::kEveryRun, false,
     [](const NKConfig& c) { return double(c.FILTER_LENGTH()); }},
    // A threshold of 0 divides by zero, a negative one reverses sharing, and
    // an alpha of 0 or below makes every niche term 0 or infinite.
    {"SHARING_THRESHOLD", RuleKind::kAbove, 0, 0, RuleScope::kSharing, true,
     [](const NKConfig& c) { return c.SHARING_THRESHOLD(); }},
    {"SHARING_ALPHA", RuleKind::kAbove, 0, 0, RuleScope::kSharing, true,
     [](const NKConfig& c) { return c.SHARING_ALPHA(); }},
}};

// Whether `rule` binds a run of `selection` (nothing for an unknown code,
// whose own rule refuses it).
bool RuleBinds(const SettingRule& rule, std::optional<Selection> selection);
// Whether `value` keeps `rule` (not the memory rule).
bool RuleHolds(const SettingRule& rule, double value);
// What the rule asks, as a refusal words it after the setting's name ("must
// be at least 1 for tournament selection").
std::string RuleText(const SettingRule& rule);
// The refusal of `value` by `rule`.
std::string RuleRefusal(const SettingRule& rule, double value);
