/*
 * Splits a text at its line feeds, which are dropped; two in a row give an empty line between
 * them.
 */
#include "settings/text_lines.hpp"

namespace kiv::internal {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kiv::internal
