/*
 * Prints the configuration as text, one block per group with its heading, its description and its
 * `set` lines. Each group goes over its entries twice: the column for the descriptions is known
 * only once the longest `set` text is.
 */
#include <algorithm>

#include "settings/config.hpp"
#include "settings/text_lines.hpp"

namespace kiv {

// Every line is flushed: the same text is the start-up echo, which should be
// on screen before a long run begins.
void Config::Write(std::ostream& os) const {
  for (const auto& group : groups_) group->Write(os);
}

void Config::ConfigGroup::Write(std::ostream& os) const {
  os << "### " << name_ << " ###" << std::endl;
  for (const std::string& line : internal::SplitLines(description_)) {
    os << "# " << line << std::endl;
  }
  os << std::endl;

  std::vector<std::string> setting_texts;
  std::string::size_type width = 0;
  for (const ConfigEntry* entry : entries_) {
    setting_texts.push_back("set " + entry->Name() + " " + entry->GetValue());
    width = std::max(width, setting_texts.back().size());
  }
  // Texts of 7 and 10 characters put the descriptions at column 12, after 5 and 2 spaces; further
  // description lines get all 12.
  const std::string::size_type comment_column = width + 2;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::vector<std::string> lines = internal::SplitLines(entries_[i]->Description());
    os << setting_texts[i];
    if (lines.empty()) os << std::endl;
    std::string::size_type column = setting_texts[i].size();
    for (const std::string& line : lines) {
      os << std::string(comment_column - column, ' ') << "# " << line << std::endl;
      column = 0;
    }
  }
  os << std::endl;
}

}  // namespace kiv
