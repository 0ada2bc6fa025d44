/*
 * Maps the numeric codes of the settings to enums, and a selection to its row of
 * kSelectionSchemes. The selection functions all walk that table, so a scheme added there is found
 * and listed here unchanged; a new ChangeType needs its own case below.
 */
#include "experiment/run_choices.hpp"

#include <iterator>

#include "core/failure.hpp"

std::optional<Selection> SelectionFromCode(std::uint32_t code) {
  for (const SelectionScheme& scheme : kSelectionSchemes) {
    if (scheme.code == code) return scheme.selection;
  }
  return std::nullopt;
}

const SelectionScheme& SchemeOf(Selection selection) {
  for (const SelectionScheme& scheme : kSelectionSchemes) {
    if (scheme.selection == selection) return scheme;
  }
  throw kiv::InternalError("selection " + std::to_string(static_cast<std::uint32_t>(selection)) +
                           " has no scheme");
}

std::string SelectionCodesText() {
  std::string text;
  const std::size_t count = std::size(kSelectionSchemes);
  for (std::size_t i = 0; i < count; ++i) {
    // Codes 0, 1 and 4 get no separator, then ", ", then " or "; a single code stands alone.
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += std::to_string(kSelectionSchemes[i].code);
  }
  return text;
}

std::optional<ChangeType> ChangeTypeFromCode(std::uint32_t code) {
  switch (code) {
    case 0:
      return ChangeType::kReplace;
    case 1:
      return ChangeType::kAlternate;
    default:
      return std::nullopt;
  }
}
