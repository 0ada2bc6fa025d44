#pragma once
// The selection schemes and the kinds of environment change a run can be
// set to, and the one place where the codes of SELECTION and CHANGE_TYPE
// become them.  The settings check refuses a code that names none; past it,
// code works with these enums and never with the bare numbers.

#include <cstdint>
#include <optional>
#include <string>

enum class Selection : std::uint32_t {
#define NKOEE_SELECTION(code, enumerator, ...) enumerator = code,
#include "experiment/selection_schemes.def"
#undef NKOEE_SELECTION
};

// What a selection scheme is called and what it needs.
struct SelectionScheme {
  Selection selection;
  std::uint32_t code;
  const char* name;       // in the names of sweeps' runs
  const char* title;      // in plots
  bool runs_tournaments;  // and so needs TOURNAMENT_SIZE
  bool caches_fitness;    // by slot, with offspring inheriting their parent's
  bool memoises_fitness;  // by genome, in the fitness memo
  bool shares_fitness;    // and so needs SHARING_THRESHOLD and SHARING_ALPHA
  // What the time estimate counts for it on the reference machine.
  double seconds_per_organism;    // and generation
  double seconds_per_new_genome;  // an offspring that a mutation made new
};

inline constexpr SelectionScheme kSelectionSchemes[] = {
#define NKOEE_SELECTION(code, enumerator, name, title, tournaments, caches, memoises, shares, organism, \
                        new_genome)                                                                     \
  {Selection::enumerator, code, name, title, tournaments, caches, memoises, shares, organism, new_genome},
#include "experiment/selection_schemes.def"
#undef NKOEE_SELECTION
};

enum class ChangeType : std::uint32_t {
  kReplace = 0,    // a fresh landscape is drawn in place of the old
  kAlternate = 1,  // two landscapes take turns
};

// The scheme or change that a code names, or nothing.
std::optional<Selection> SelectionFromCode(std::uint32_t code);
std::optional<ChangeType> ChangeTypeFromCode(std::uint32_t code);

const SelectionScheme& SchemeOf(Selection selection);
// The codes of the schemes as a refusal lists them: "0, 1 or 4".
std::string SelectionCodesText();
