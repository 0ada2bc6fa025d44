/*
 * Registers settings in a map that owns them and, by pointer, in groups that keep the order of
 * declaration. AddEntry files an entry in both, whether it was declared or made by Set for an
 * unknown name. An alias leads to its setting's own name, so Set then searches the map a second
 * time.
 */
#include "settings/config.hpp"

#include <iostream>

#include "core/failure.hpp"
#include "settings/literal.hpp"

namespace kiv {

Config::Config() : class_chain_{"kiv::Config"}, warnings_(&std::cerr) {}

Config::~Config() = default;

Config::ConfigGroup& Config::GetActiveGroup() {
  if (groups_.empty()) {
    groups_.push_back(std::make_unique<ConfigGroup>("DEFAULT", "Default settings group"));
  }
  // Groups are held by pointer, so this reference stays valid when later declarations grow the
  // vector.
  return *groups_.back();
}

Config& Config::Set(const std::string& name, const std::string& value, const std::string& description) {
  auto found = entries_by_name_.find(name);
  if (found == entries_by_name_.end()) {
    const auto alias = alias_targets_.find(name);
    if (alias != alias_targets_.end()) {
      found = entries_by_name_.find(alias->second);
    } else {
      *warnings_ << "WARNING: Unknown setting '" << name << "'.  Creating.\n" << std::endl;
      AddEntry(std::make_unique<ConfigLiveEntry>(name, value, description));
      found = entries_by_name_.find(name);
    }
  }
  // A live entry just created gets the same text again; for a known setting the description passed
  // in is ignored.
  found->second->SetValue(value);
  return *this;
}

void Config::AppendClassName(const std::string& class_name) { class_chain_.push_back(class_name); }

void Config::DeclareGroup(const std::string& name, const std::string& description) {
  groups_.push_back(std::make_unique<ConfigGroup>(name, description));
}

void Config::DeclareAlias(const std::string& alias) {
  ConfigGroup& group = GetActiveGroup();
  KIV_ASSERT(!group.Entries().empty() && "an alias needs a setting declared before it");
  KIV_ASSERT(!entries_by_name_.contains(alias) && !alias_targets_.contains(alias) &&
             "an alias must not reuse a name");
  ConfigEntry& entry = *group.Entries().back();
  alias_targets_[alias] = entry.Name();
  entry.AddAlias(alias);
}

void Config::AddEntry(std::unique_ptr<ConfigEntry> entry) {
  KIV_ASSERT(!entries_by_name_.contains(entry->Name()) && !alias_targets_.contains(entry->Name()) &&
             "a setting is declared once");
  KIV_ASSERT(entry->IsValidText(entry->DefaultText()) && "a default must be a valid value of its own type");
  // Taken before the move below empties the pointer; the object itself stays in place, so the
  // group can keep its address.
  ConfigEntry& added = *entry;
  entries_by_name_.emplace(added.Name(), std::move(entry));
  GetActiveGroup().Add(added);
}

std::string Config::ConfigLiveEntry::GetLiteralValue() const { return to_literal(default_text_); }

ConfigEntry& Config::ConfigLiveEntry::SetValue(const std::string& text) {
  // Value and default are one text here, so DefaultText of a live entry changes with every Set.
  default_text_ = text;
  return *this;
}

}  // namespace kiv
