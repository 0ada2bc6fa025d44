#pragma once
// One named setting of a settings registry: its texts, and the conversions
// between text and the value it stands for.

#include <string>
#include <unordered_set>

namespace kiv {

// Texts are kept exactly as declared (a default of ".005" stays ".005")
// because the help text shows them that way; the current value is only ever
// seen through GetValue.  Entries are owned by their registry and never
// copied.
class ConfigEntry {
 public:
  ConfigEntry(std::string name, std::string type_name, std::string default_text, std::string description)
      : name_(std::move(name)),
        type_name_(std::move(type_name)),
        default_text_(std::move(default_text)),
        description_(std::move(description)) {}
  ConfigEntry(const ConfigEntry&) = delete;
  ConfigEntry& operator=(const ConfigEntry&) = delete;
  virtual ~ConfigEntry() = default;

  // The current value as the configuration file shows it.
  virtual std::string GetValue() const = 0;
  // The current value as a literal of the macros file.
  virtual std::string GetLiteralValue() const = 0;
  // Stores a value given as text, by the permissive rules of formatted
  // stream input: never fails, never warns.
  virtual ConfigEntry& SetValue(const std::string& text) = 0;
  virtual bool IsConst() const = 0;

  // Whether the whole text is a value of this entry's type, so that input
  // from outside the program can be refused instead of being guessed at.
  virtual bool IsValidText(const std::string& text) const = 0;
  // What IsValidText accepts, worded for a message to the user.
  virtual std::string ValidTextRule() const = 0;

  const std::string& Name() const { return name_; }
  const std::string& TypeName() const { return type_name_; }
  const std::string& DefaultText() const { return default_text_; }
  const std::string& Description() const { return description_; }
  const std::unordered_set<std::string>& Aliases() const { return aliases_; }
  void AddAlias(const std::string& alias) { aliases_.insert(alias); }

 protected:
  std::string name_;
  std::string type_name_;
  std::string default_text_;
  std::string description_;
  std::unordered_set<std::string> aliases_;
};

}  // namespace kiv
