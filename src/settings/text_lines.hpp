#pragma once
// Cutting a description into the lines that the writers print one by one.

#include <string>
#include <vector>

namespace kiv::internal {

// Cut at every line feed; a final line feed starts no further line, and an
// empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace kiv::internal
