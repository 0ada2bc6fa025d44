#pragma once
// The selection schemes and the kinds of environment change a run can be
// set to, and the one place where the codes of SELECTION and CHANGE_TYPE
// become them.  The settings check refuses a code that names none; past it,
// code works with these enums and never with the bare numbers.

#include <cstdint>
#include <optional>

enum class Selection : std::uint32_t {
  kTournament = 0,        // tournaments on plain fitness
  kSharedTournament = 1,  // tournaments on shared fitness
  kRandom = 4,            // parents drawn uniformly
};

enum class ChangeType : std::uint32_t {
  kReplace = 0,    // a fresh landscape is drawn in place of the old
  kAlternate = 1,  // two landscapes take turns
};

// The scheme or change that a code names, or nothing.
std::optional<Selection> SelectionFromCode(std::uint32_t code);
std::optional<ChangeType> ChangeTypeFromCode(std::uint32_t code);

// Whether the scheme runs tournaments, and so needs TOURNAMENT_SIZE.
inline bool UsesTournaments(Selection selection) { return selection != Selection::kRandom; }
