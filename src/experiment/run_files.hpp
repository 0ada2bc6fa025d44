#pragma once
// The files a run writes, declared once: each file's name, when its rows are
// written, and its columns with the kind of value each holds and the form it
// is printed in.  The world names its files from here, `--describe` prints
// the table for the Python reader and the tools, and a test checks every
// header a run writes against it, so the three cannot drift apart.

#include <array>
#include <span>
#include <string_view>

// What a column holds and how the program prints it.
enum class ColumnKind {
  kWhole,         // a whole number, printed in decimal digits
  kCount,         // a whole number held as a double, printed as %g prints it
  kReal,          // a real number, printed as %g prints it (nan and inf too)
  kAncestors,     // "[]" for a root, "[ID]" below taxon ID
  kWholeOrEmpty,  // a whole number, or nothing for a taxon still alive
  kBits,          // a bit string, bit 0 first
};

// When a file's rows are written.
enum class RowTiming {
  kEveryTenUpdates,       // at every update that is a multiple of 10
  kEverySovelResolution,  // at every update that is a multiple of SOVEL_RESOLUTION
  kAtTheEnd,              // once, when the run finishes: one row per taxon
};

struct ColumnDeclaration {
  std::string_view key;
  ColumnKind kind;
  std::string_view description;
};

struct RunFileDeclaration {
  std::string_view name;
  RowTiming rows;
  std::span<const ColumnDeclaration> columns;
};

namespace internal {

inline constexpr std::array<ColumnDeclaration, 5> kFitnessColumns{{
    {"update", ColumnKind::kWhole, "Update"},
    {"mean_fitness", ColumnKind::kReal, "Average organism fitness in current population."},
    {"min_fitness", ColumnKind::kReal, "Minimum organism fitness in current population."},
    {"max_fitness", ColumnKind::kReal, "Maximum organism fitness in current population."},
    {"inferiority", ColumnKind::kReal, "Average fitness / maximum fitness in current population."},
}};
inline constexpr std::array<ColumnDeclaration, 7> kSystematicsColumns{{
    {"update", ColumnKind::kWhole, "Update"},
    {"num_taxa", ColumnKind::kWhole, "Number of unique taxonomic groups currently active."},
    {"total_orgs", ColumnKind::kWhole, "Number of organisms tracked."},
    {"ave_depth", ColumnKind::kReal, "Average Phylogenetic Depth of Organisms."},
    {"num_roots", ColumnKind::kWhole, "Number of independent roots for phlogenies."},
    {"mrca_depth", ColumnKind::kWhole, "Phylogenetic Depth of the Most Recent Common Ancestor (-1=none)."},
    {"diversity", ColumnKind::kReal, "Genotypic Diversity (entropy of taxa in population)."},
}};
inline constexpr std::array<ColumnDeclaration, 2> kPopulationColumns{{
    {"update", ColumnKind::kWhole, "Update"},
    {"num_orgs", ColumnKind::kWhole, "Number of organisms currently living in the population."},
}};
inline constexpr std::array<ColumnDeclaration, 5> kOeeColumns{{
    {"generation", ColumnKind::kWhole, "Generation"},
    {"change", ColumnKind::kCount, "change potential"},
    {"novelty", ColumnKind::kCount, "novelty potential"},
    {"ecology", ColumnKind::kReal, "ecology potential"},
    {"complexity", ColumnKind::kCount, "complexity potential"},
}};
inline constexpr std::array<ColumnDeclaration, 8> kPhylogenyColumns{{
    {"id", ColumnKind::kWhole, "the taxon's id"},
    {"ancestor_list", ColumnKind::kAncestors, "the taxon's parent"},
    {"origin_time", ColumnKind::kWhole, "the update the taxon arose in"},
    {"destruction_time", ColumnKind::kWholeOrEmpty, "the update its last organism died in"},
    {"num_orgs", ColumnKind::kWhole, "its organisms alive at the end"},
    {"lifetime_orgs", ColumnKind::kWhole, "its organisms ever"},
    {"depth", ColumnKind::kWhole, "its distance from its root"},
    {"genome", ColumnKind::kBits, "its genome"},
}};

}  // namespace internal

// The data files, which a checkpoint records the length of, in the order the
// world opens them, then the phylogeny, written once at the end.
inline constexpr std::array<RunFileDeclaration, 5> kRunFileDeclarations{{
    {"fitness.csv", RowTiming::kEveryTenUpdates, internal::kFitnessColumns},
    {"systematics.csv", RowTiming::kEveryTenUpdates, internal::kSystematicsColumns},
    {"population.csv", RowTiming::kEveryTenUpdates, internal::kPopulationColumns},
    {"oee.csv", RowTiming::kEverySovelResolution, internal::kOeeColumns},
    {"phylogeny.csv", RowTiming::kAtTheEnd, internal::kPhylogenyColumns},
}};
inline constexpr std::size_t kDataFileCount = 4;

// The file's declaration; the name must be one of the table's.
const RunFileDeclaration& RunFileNamed(std::string_view name);
// The header line of a file: its column keys joined by commas.
std::string HeaderOf(const RunFileDeclaration& file);
// The names of a kind and a timing as --describe prints them.
std::string_view ColumnKindName(ColumnKind kind);
std::string_view RowTimingName(RowTiming rows);
