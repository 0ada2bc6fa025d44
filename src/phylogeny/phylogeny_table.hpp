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

#include <cmath>
#include <cstdint>
#include <ostream>

namespace kiv {

inline constexpr const char* kPhylogenyHeader =
    "id,ancestor_list,origin_time,destruction_time,num_orgs,lifetime_orgs,depth,genome";

// Times are update numbers held as doubles; printing them through an integer
// keeps large ones out of exponent notation.
template <typename TAXON>
void WritePhylogenyRow(std::ostream& os, const TAXON& taxon) {
  os << taxon.GetID() << ",[";
  if (taxon.GetParent()) os << taxon.GetParent()->GetID();
  os << "]," << static_cast<std::uint64_t>(taxon.GetOriginationTime()) << ',';
  if (std::isfinite(taxon.GetDestructionTime())) os << static_cast<std::uint64_t>(taxon.GetDestructionTime());
  os << ',' << taxon.GetNumOrgs() << ',' << taxon.GetLifetimeOrgs() << ',' << taxon.GetDepth() << ','
     << taxon.GetInfo() << '\n';
}

// Writes the header and the rows of the active and ancestor taxa of
// `systematics`, merged in ascending id (a taxon is in one set at a time).
template <typename SYSTEMATICS>
void WritePhylogenyTable(std::ostream& os, const SYSTEMATICS& systematics) {
  os << kPhylogenyHeader << '\n';
  const auto& active = systematics.GetActive();
  const auto& ancestors = systematics.GetAncestors();
  auto a = active.begin();
  auto b = ancestors.begin();
  while (a != active.end() || b != ancestors.end()) {
    const bool take_active = b == ancestors.end() || (a != active.end() && (*a)->GetID() < (*b)->GetID());
    auto& next = take_active ? a : b;
    WritePhylogenyRow(os, **next);
    ++next;
  }
}

}  // namespace kiv
