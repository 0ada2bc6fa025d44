#pragma once
// The phylogeny as a table in the ALife data standard's phylogeny format:
// one row per taxon still in the tree (active and ancestor taxa), in
// ascending id, so that analysis tools for that format read a run directly.
//
// Columns: id, ancestor_list ("[]" for a root, "[7]" below taxon 7),
// origin_time and destruction_time as whole update numbers (empty for a taxon
// that has not died out), num_orgs, lifetime_orgs (organisms ever in the
// taxon), depth, and genome (the taxon information in its textual form).
// The lists are written unquoted: they never hold a comma.

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include "core/prefetch.hpp"

namespace kiv {

inline constexpr const char* kPhylogenyHeader =
    "id,ancestor_list,origin_time,destruction_time,num_orgs,lifetime_orgs,depth,genome";

// Times are update numbers held as doubles; printing them through an integer
// keeps large ones out of exponent notation.  The row is appended to `rows`
// (decimal integers, the genome through its WriteText), which allocates
// nothing once `rows` has room for it.
template <typename TAXON>
void AppendPhylogenyRow(std::string& rows, const TAXON& taxon) {
  const auto number = [&rows](std::uint64_t value) {
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits;
    const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    rows.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
  };
  number(taxon.GetID());
  rows += ",[";
  if (taxon.GetParent()) number(taxon.GetParent()->GetID());
  rows += "],";
  number(static_cast<std::uint64_t>(taxon.GetOriginationTime()));
  rows += ',';
  if (std::isfinite(taxon.GetDestructionTime()))
    number(static_cast<std::uint64_t>(taxon.GetDestructionTime()));
  rows += ',';
  number(taxon.GetNumOrgs());
  rows += ',';
  number(taxon.GetLifetimeOrgs());
  rows += ',';
  number(taxon.GetDepth());
  rows += ',';
  const std::size_t genome_at = rows.size();
  rows.resize(genome_at + taxon.GetInfo().Length());
  taxon.GetInfo().WriteText(rows.data() + genome_at);
  rows += '\n';
}

// Writes the header and the rows of the active and ancestor taxa of
// `systematics`, merged in ascending id (a taxon is in one set at a time).
// A row reads its parent, another taxon anywhere in memory: the rows are
// taken kRowsAhead at a time, their parents asked of the cache as they are
// found, and the text goes to `os` in pieces of about kPieceBytes.
template <typename SYSTEMATICS>
void WritePhylogenyTable(std::ostream& os, const SYSTEMATICS& systematics) {
  constexpr std::size_t kRowsAhead = 32;
  constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
  os << kPhylogenyHeader << '\n';
  const auto& active = systematics.GetActive();
  const auto& ancestors = systematics.GetAncestors();
  auto a = active.begin();
  auto b = ancestors.begin();
  using taxon_ptr = std::remove_cvref_t<decltype(*a)>;
  std::array<taxon_ptr, kRowsAhead> taken;
  std::string rows;
  rows.reserve(kPieceBytes);
  while (a != active.end() || b != ancestors.end()) {
    std::size_t count = 0;
    for (; count < taken.size() && (a != active.end() || b != ancestors.end()); ++count) {
      const bool take_active = b == ancestors.end() || (a != active.end() && (*a)->GetID() < (*b)->GetID());
      auto& next = take_active ? a : b;
      taken[count] = *next;
      PrefetchObject(taken[count]->GetParent().Raw());
      ++next;
    }
    for (std::size_t row = 0; row < count; ++row) AppendPhylogenyRow(rows, *taken[row]);
    if (rows.size() >= kPieceBytes) {
      os.write(rows.data(), static_cast<std::streamsize>(rows.size()));
      rows.clear();
    }
  }
  os.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

}  // namespace kiv
