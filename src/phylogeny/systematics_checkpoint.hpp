#pragma once
// The checkpoint of a Systematics manager: the definitions of its SaveState
// and LoadState; systematics.hpp includes this file at its end, so include
// systematics.hpp.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kiv {

namespace internal {

// Which of a manager's sets hold a taxon, as bits.
enum TaxonSets : std::uint8_t { kInActive = 1, kInAncestors = 2, kInOutside = 4 };

}  // namespace internal

template <typename ORG, typename ORG_INFO, typename DATA>
void Systematics<ORG, ORG_INFO, DATA>::SaveState(CheckpointWriter& out) const {
  // Between updates no birth is under way.
  KIV_ASSERT(!next_parent);
  out.U64(this->tracked_orgs);
  out.U64(this->total_depth);
  out.U64(this->num_roots);
  out.U64(this->next_id);
  out.U64(this->update_count);
  out.U64(line_changes);
  out.U64(mrca ? mrca->id_ : 0);
  std::vector<std::uint64_t> ids;
  ids.reserve(owned_taxa.size());
  for (const auto& entry : owned_taxa) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  out.U64(ids.size());
  for (const std::uint64_t id : ids) {
    const taxon_t& taxon = owned_taxa.at(id);
    const Ptr<taxon_t> ptr(const_cast<taxon_t*>(&taxon));
    out.U64(id);
    out.U64(taxon.parent_ ? taxon.parent_->id_ : 0);
    out.U64(taxon.num_orgs_);
    out.U64(taxon.depth_);
    out.U64(taxon.child_count_);
    out.U64(taxon.lifetime_orgs_);
    out.F64(taxon.origination_time_);
    out.F64(taxon.destruction_time_);
    out.U8((active_taxa.Contains(ptr) ? internal::kInActive : 0) |
           (ancestor_taxa.Contains(ptr) ? internal::kInAncestors : 0) |
           (outside_taxa.Contains(ptr) ? internal::kInOutside : 0));
    taxon.info_.Save(out);
  }
  for (const positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    out.U64(positions->size());
    for (const Ptr<taxon_t> taxon : *positions) out.U64(taxon ? taxon->id_ : 0);
  }
  this->data_nodes.SaveState(out);
}

template <typename ORG, typename ORG_INFO, typename DATA>
void Systematics<ORG, ORG_INFO, DATA>::LoadState(CheckpointReader& in) {
  KIV_ASSERT(owned_taxa.empty());
  const auto broken = [&in]() { return Refusal(in.Label() + " holds a phylogeny whose links are broken"); };
  // A taxon named by id: 0 is none, any other id must have been read.
  const auto taxon_of = [&](std::uint64_t id) {
    if (id == 0) return Ptr<taxon_t>();
    const Ptr<taxon_t> taxon = GetTaxon(id);
    if (!taxon) throw broken();
    return taxon;
  };
  this->tracked_orgs = in.U64();
  this->total_depth = in.U64();
  this->num_roots = in.U64();
  this->next_id = in.U64();
  this->update_count = in.U64();
  line_changes = in.U64();
  const std::uint64_t mrca_id = in.U64();
  const std::size_t count = in.Count(1);
  owned_taxa.reserve(count);
  std::uint64_t last_id = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t id = in.U64();
    // Ascending ids, so that every parent (an older taxon) is read before
    // its children.
    if (id <= last_id || id > this->next_id) throw broken();
    last_id = id;
    const Ptr<taxon_t> parent = taxon_of(in.U64());
    const std::uint64_t num_orgs = in.U64();
    const std::uint64_t depth = in.U64();
    const std::uint64_t child_count = in.U64();
    const std::uint64_t lifetime_orgs = in.U64();
    const double origination = in.F64();
    const double destruction = in.F64();
    const std::uint8_t sets = in.U8();
    ORG_INFO info;
    info.Load(in);
    const Ptr<taxon_t> taxon = &owned_taxa.try_emplace(id, id, std::move(info), parent).first->second;
    // Children were linked as they were born, the youngest at the front of
    // the list: linking them again in ascending id gives the same list.
    if (parent) parent->LinkChild(taxon.Raw());
    taxon->num_orgs_ = num_orgs;
    taxon->depth_ = depth;
    taxon->child_count_ = child_count;
    taxon->lifetime_orgs_ = lifetime_orgs;
    taxon->origination_time_ = origination;
    taxon->destruction_time_ = destruction;
    if (sets & internal::kInActive) active_taxa.Insert(taxon);
    if (sets & internal::kInAncestors) ancestor_taxa.Insert(taxon);
    if (sets & internal::kInOutside) outside_taxa.Insert(taxon);
  }
  mrca = taxon_of(mrca_id);
  for (positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    positions->assign(in.Count(sizeof(std::uint64_t)), Ptr<taxon_t>());
    for (Ptr<taxon_t>& taxon : *positions) taxon = taxon_of(in.U64());
  }
  this->data_nodes.LoadState(in);
}

}  // namespace kiv
