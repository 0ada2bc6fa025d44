/*
 * Describes the program's settings, rules, choices and output files as one JSON object, for other
 * programs to read. DescribeInterface opens the object and each helper adds its own keys to it
 * through the shared writer, so a helper must close every array and object it opens before the
 * next one runs. Most of the content comes from the configuration passed in and from constant
 * tables, so an entry added to one of those appears here without further change.
 */
#include "experiment/interface_description.hpp"

#include <algorithm>
#include <vector>

#include "core/json_writer.hpp"
#include "core/random.hpp"
#include "experiment/run_choices.hpp"
#include "experiment/run_files.hpp"
#include "experiment/setting_rules.hpp"

namespace {

// These names are part of the output, so renaming one changes what readers have to match. The
// switch has no default, which lets a compiler warn when a new kind lacks a name; the empty string
// after it is reached only by a value outside the enumeration.
std::string_view RuleKindName(RuleKind kind) {
  switch (kind) {
    case RuleKind::kAtMost:
      return "at_most";
    case RuleKind::kAtLeast:
      return "at_least";
    case RuleKind::kWithin:
      return "within";
    case RuleKind::kAbove:
      return "above";
    case RuleKind::kSelectionCode:
      return "selection_code";
    case RuleKind::kChangeTypeCode:
      return "change_type_code";
    case RuleKind::kMemory:
      return "memory";
  }
  return "";
}

std::string_view RuleScopeName(RuleScope scope) {
  switch (scope) {
    case RuleScope::kEveryRun:
      return "every_run";
    case RuleScope::kTournaments:
      return "tournaments";
    case RuleScope::kSharing:
      return "sharing";
  }
  return "";
}

// Walks the groups twice, because the settings form one flat array beside the groups rather than
// inside them; each setting names its group to keep the link.
void DescribeSettings(kiv::JsonWriter& json, const NKConfig& config) {
  json.Key("groups").BeginArray();
  for (const auto& group : config.Groups()) {
    json.BeginObject();
    json.Key("name").String(group->Name());
    json.Key("description").String(group->Description());
    json.EndObject();
  }
  json.EndArray();
  json.Key("settings").BeginArray();
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries()) {
      json.BeginObject();
      json.Key("name").String(entry->Name());
      json.Key("group").String(group->Name());
      json.Key("type").String(entry->TypeName());
      json.Key("default").String(entry->DefaultText());
      // The current value in the given configuration, which can differ from the default written
      // before it.
      json.Key("value").String(entry->GetValue());
      json.Key("accepts").String(entry->ValidTextRule());
      json.Key("description").String(entry->Description());
      std::vector<std::string> aliases(entry->Aliases().begin(), entry->Aliases().end());
      // Sorted on a copy, so the output does not depend on the order in which the entry keeps its
      // aliases.
      std::sort(aliases.begin(), aliases.end());
      json.Key("aliases").BeginArray();
      for (const std::string& alias : aliases) json.String(alias);
      json.EndArray();
      json.EndObject();
    }
  }
  json.EndArray();
}

void DescribeRules(kiv::JsonWriter& json) {
  json.Key("rules").BeginArray();
  for (const SettingRule& rule : kSettingRules) {
    json.BeginObject();
    json.Key("setting").String(rule.setting);
    json.Key("kind").String(RuleKindName(rule.kind));
    // Both bounds are written whatever the kind, so a reader must look at "kind" to know how to
    // take them.
    json.Key("bound").Number(rule.bound);
    json.Key("upper").Number(rule.upper);
    json.Key("scope").String(RuleScopeName(rule.scope));
    json.Key("text").String(RuleText(rule));
    json.EndObject();
  }
  json.EndArray();
}

void DescribeChoices(kiv::JsonWriter& json) {
  json.Key("selection_schemes").BeginArray();
  for (const SelectionScheme& scheme : kSelectionSchemes) {
    json.BeginObject();
    // The braces widen the code to the 64-bit type that Number is given here, and would not
    // compile for a narrowing conversion.
    json.Key("code").Number(std::uint64_t{scheme.code});
    json.Key("name").String(scheme.name);
    json.Key("title").String(scheme.title);
    json.Key("runs_tournaments").Bool(scheme.runs_tournaments);
    json.Key("caches_fitness").Bool(scheme.caches_fitness);
    json.Key("memoises_fitness").Bool(scheme.memoises_fitness);
    json.Key("shares_fitness").Bool(scheme.shares_fitness);
    json.Key("seconds_per_organism").Number(scheme.seconds_per_organism);
    json.Key("seconds_per_new_genome").Number(scheme.seconds_per_new_genome);
    json.EndObject();
  }
  json.EndArray();
  json.Key("change_types").BeginArray();
  // Unlike the selection schemes, these pairs are spelled out here and not read from a table, so
  // another change type needs its own pair in this list.
  for (const auto& [code, name] : {std::pair{0u, "replace"}, std::pair{1u, "alternate"}}) {
    json.BeginObject();
    json.Key("code").Number(std::uint64_t{code});
    json.Key("name").String(name);
    json.EndObject();
  }
  json.EndArray();
}

void DescribeFiles(kiv::JsonWriter& json) {
  json.Key("files").BeginArray();
  for (std::size_t i = 0; i < kRunFileDeclarations.size(); ++i) {
    const RunFileDeclaration& file = kRunFileDeclarations[i];
    json.BeginObject();
    json.Key("name").String(file.name);
    json.Key("rows").String(RowTimingName(file.rows));
    // Rests on the order of kRunFileDeclarations: the first kDataFileCount entries must be the
    // files that a checkpoint records. If the count were 3, entries 0 to 2 would be marked true
    // and entry 3 false, so a file inserted in the wrong place would be described wrongly.
    json.Key("checkpointed").Bool(i < kDataFileCount);
    json.Key("columns").BeginArray();
    for (const ColumnDeclaration& column : file.columns) {
      json.BeginObject();
      json.Key("key").String(column.key);
      json.Key("kind").String(ColumnKindName(column.kind));
      json.Key("description").String(column.description);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace

std::string DescribeInterface(const NKConfig& config) {
  kiv::JsonWriter json(true);
  json.BeginObject();
  DescribeSettings(json, config);
  DescribeRules(json);
  DescribeChoices(json);
  DescribeFiles(json);
  json.Key("stream_period").Number(std::uint64_t{kiv::Random::kStreamPeriod});
  json.EndObject();
  return json.Text() + "\n";
}
