/*
 * Decides whether a setting rule applies and whether a value keeps it, and words the refusal.
 * RuleBinds looks at the scope alone and RuleHolds at the kind and bounds alone, so a caller needs
 * both answers. RuleRefusal puts the setting's name and the given value around RuleText.
 */
#include "experiment/setting_rules.hpp"

#include <charconv>

#include "core/failure.hpp"

namespace {

// A double as the shortest text that reads back as it: as it was given.
std::string Shortest(double value) {
  char text[64];
  // Without a precision, to_chars writes the fewest digits that restore the value: 0.1 stays
  // "0.1". Such a text fits well within 64 characters, so the error code is not looked at.
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string ScopeText(RuleScope scope) {
  switch (scope) {
    case RuleScope::kEveryRun:
      return "";
    case RuleScope::kTournaments:
      return " for tournament selection";
    case RuleScope::kSharing:
      return " for fitness sharing";
  }
  throw kiv::InternalError("a rule scope without a text");
}

}  // namespace

bool RuleBinds(const SettingRule& rule, std::optional<Selection> selection) {
  switch (rule.scope) {
    case RuleScope::kEveryRun:
      return true;
    case RuleScope::kTournaments:
      // With no selection scheme known, a scoped rule does not bind; the test also guards the
      // dereference.
      return selection && SchemeOf(*selection).runs_tournaments;
    case RuleScope::kSharing:
      return selection && SchemeOf(*selection).shares_fitness;
  }
  throw kiv::InternalError("a rule scope without a meaning");
}

// Written so that a not-a-number keeps no rule.
bool RuleHolds(const SettingRule& rule, double value) {
  switch (rule.kind) {
    case RuleKind::kAtMost:
      return value <= rule.bound;
    case RuleKind::kAtLeast:
      return value >= rule.bound;
    case RuleKind::kWithin:
      return value >= rule.bound && value <= rule.upper;
    case RuleKind::kAbove:
      return value > rule.bound;
    case RuleKind::kSelectionCode:
      return SelectionFromCode(static_cast<std::uint32_t>(value)).has_value();
    case RuleKind::kChangeTypeCode:
      return ChangeTypeFromCode(static_cast<std::uint32_t>(value)).has_value();
    case RuleKind::kMemory:
      // Leaves the switch for the throw below: RuleText can word this kind, but it must not be
      // passed here.
      break;
  }
  throw kiv::InternalError("the memory rule is not a rule of one value");
}

std::string RuleText(const SettingRule& rule) {
  const std::string scope = ScopeText(rule.scope);
  switch (rule.kind) {
    case RuleKind::kAtMost:
      return "must be at most " + Shortest(rule.bound) + scope;
    case RuleKind::kAtLeast:
      return "must be at least " + Shortest(rule.bound) + scope;
    case RuleKind::kWithin:
      return "must lie in [" + Shortest(rule.bound) + ", " + Shortest(rule.upper) + "]" + scope;
    case RuleKind::kAbove:
      return "must be greater than " + Shortest(rule.bound) + scope;
    case RuleKind::kSelectionCode:
      return "must be " + SelectionCodesText() + scope;
    case RuleKind::kChangeTypeCode:
      return "must be 0 or 1" + scope;
    case RuleKind::kMemory:
      return "need no more memory than there is";
  }
  throw kiv::InternalError("a rule kind without a text");
}

std::string RuleRefusal(const SettingRule& rule, double value) {
  // Whole settings are printed through an integer to keep plain digits, as Shortest would turn
  // 1000000 into "1e+06". A real 1.5 against an unscoped upper bound of 1 ends in "must be at most
  // 1, but 1.5 was given".
  const std::string given = rule.real ? Shortest(value) : std::to_string(static_cast<long long>(value));
  return std::string(rule.setting) + " " + RuleText(rule) + ", but " + given + " was given";
}
