#pragma once
// The settings registry: every named setting of a settings class, reachable
// by group in declaration order (for printing) and by name (for lookup and
// the command line).

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "settings/config_entry.hpp"

namespace kiv {

// A settings class derives from Config and declares its groups, settings and
// aliases in its constructor with DeclareGroup, DeclareValue and DeclareAlias,
// in the order in which they are to be printed.  Each setting is bound to a
// member of the derived object, so a Config is neither copied nor moved.
//
// Declaration mistakes are programming errors and are asserted: a name
// declared twice (as a setting or an alias), an alias with no setting before
// it in the active group, a default text that its own type would refuse.
//
// Set is deliberately permissive (formatted stream input, unknown names become
// text-valued "live" settings with a warning on standard error): it serves
// callers inside the program.  Text from outside is checked with
// ConfigEntry::IsValidText before it reaches Set.
class Config {
 public:
  class ConfigGroup;
  template <typename T>
  class tConfigEntry;
  class ConfigLiveEntry;

  using EntryMap = std::map<std::string, std::unique_ptr<ConfigEntry>>;

  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  virtual ~Config();

  // The group declared last; a group "DEFAULT" is made on first use when
  // none was declared.
  ConfigGroup& GetActiveGroup();

  // Stores `value` in the setting `name` (or the setting an alias stands
  // for).  An unknown name becomes a new text-valued setting in the active
  // group, reported once as a warning on the warning stream.
  Config& Set(const std::string& name, const std::string& value, const std::string& description = "");
  // The stream of Set's warnings: the owner's standard error, std::cerr
  // until the owner names its own.
  void SetWarningStream(std::ostream& warnings) noexcept { warnings_ = &warnings; }

  // The configuration file text: every group, in declaration order.
  void Write(std::ostream& os) const;
  // The registry as a declaration for a settings class named after the last
  // entry of the class chain; `as_const` turns every setting into a constant.
  void WriteMacros(std::ostream& os, bool as_const) const;

  // In ascending byte order of the names.
  const EntryMap& EntriesByName() const { return entries_by_name_; }
  const std::vector<std::unique_ptr<ConfigGroup>>& Groups() const { return groups_; }
  const std::vector<std::string>& ClassChain() const { return class_chain_; }

 protected:
  void AppendClassName(const std::string& class_name);
  void DeclareGroup(const std::string& name, const std::string& description);
  // Creates the setting and sets `target` from `default_text`, so the member
  // and the text it is declared with cannot disagree.
  template <typename T>
  void DeclareValue(const std::string& name, const std::string& type_name, const std::string& default_text,
                    const std::string& description, T& target);
  // A further name for the setting declared last in the active group.
  void DeclareAlias(const std::string& alias);

 private:
  void AddEntry(std::unique_ptr<ConfigEntry> entry);

  std::vector<std::string> class_chain_;
  EntryMap entries_by_name_;
  std::vector<std::unique_ptr<ConfigGroup>> groups_;
  std::ostream* warnings_;
  std::map<std::string, std::string> alias_targets_;
};

// A group of settings for printing; it refers to entries that the registry
// owns.
class Config::ConfigGroup {
 public:
  ConfigGroup(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}

  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::vector<ConfigEntry*>& Entries() const { return entries_; }
  void Add(ConfigEntry& entry) { entries_.push_back(&entry); }

  // One block of the configuration file, comments aligned two spaces after
  // the group's longest "set" line.
  void Write(std::ostream& os) const;

 private:
  std::string name_;
  std::string description_;
  std::vector<ConfigEntry*> entries_;
};

// A setting bound to a member of type T of the settings object.  Values are
// printed with "%u", "%d" and "%f" (six decimals for doubles); a double whose
// six decimals would read back as another number is printed as the shortest
// text that reads back exactly (4e-07, 1.23456789).
template <typename T>
class Config::tConfigEntry : public ConfigEntry {
 public:
  tConfigEntry(std::string name, std::string type_name, std::string default_text, std::string description,
               T& target)
      : ConfigEntry(std::move(name), std::move(type_name), std::move(default_text), std::move(description)),
        target_(target) {}

  std::string GetValue() const override;
  std::string GetLiteralValue() const override { return GetValue(); }
  // Leading white space is skipped and the longest numeric prefix is taken;
  // an empty text leaves the value, a non-number stores 0, a number out of
  // range stores the nearest limit, and an unsigned value may be negative
  // (it wraps).
  ConfigEntry& SetValue(const std::string& text) override;
  bool IsConst() const override { return false; }
  // The whole text (leading white space aside) must read as one value within
  // range; an unsigned value must not carry a minus sign.
  bool IsValidText(const std::string& text) const override;
  std::string ValidTextRule() const override;

 private:
  T& target_;
};

extern template class Config::tConfigEntry<std::uint32_t>;
extern template class Config::tConfigEntry<int>;
extern template class Config::tConfigEntry<double>;

// A setting that exists only because Set met its name: it holds its value as
// text, in the default text.
class Config::ConfigLiveEntry : public ConfigEntry {
 public:
  ConfigLiveEntry(std::string name, std::string value, std::string description)
      : ConfigEntry(std::move(name), "std::string", std::move(value), std::move(description)) {}

  std::string GetValue() const override { return default_text_; }
  std::string GetLiteralValue() const override;
  ConfigEntry& SetValue(const std::string& text) override;
  bool IsConst() const override { return false; }
  bool IsValidText(const std::string&) const override { return true; }
  std::string ValidTextRule() const override { return "any text"; }
};

template <typename T>
void Config::DeclareValue(const std::string& name, const std::string& type_name,
                          const std::string& default_text, const std::string& description, T& target) {
  auto entry = std::make_unique<tConfigEntry<T>>(name, type_name, default_text, description, target);
  entry->SetValue(default_text);
  AddEntry(std::move(entry));
}

}  // namespace kiv
