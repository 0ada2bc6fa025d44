#include "experiment/run_choices.hpp"

std::optional<Selection> SelectionFromCode(std::uint32_t code) {
  switch (code) {
    case 0:
      return Selection::kTournament;
    case 1:
      return Selection::kSharedTournament;
    case 4:
      return Selection::kRandom;
    default:
      return std::nullopt;
  }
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
