#pragma once
// The checkpoint of a Systematics manager: the definitions of its SaveState
// and LoadState; systematics.hpp includes this file at its end, so include
// systematics.hpp.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kiv {

namespace internal {

// Which of a manager's sets hold a taxon, as bits.
enum TaxonSets : std::uint8_t { kInActive = 1, kInAncestors = 2, kInOutside = 4 };

// What a checkpoint keeps of a taxon besides its information, written as one
// block: links as ids (0 for none), its counters and times, and its sets.
struct SavedTaxon {
  std::uint64_t id;
  std::uint64_t parent;
  std::uint64_t num_orgs;
  std::uint64_t depth;
  std::uint64_t child_count;
  std::uint64_t lifetime_orgs;
  double origination;
  double destruction;
  std::uint64_t sets;
};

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
  // The kept taxa in ascending id, with the set that holds each.  Each set
  // iterates in id order and holds a taxon at most once, so when they hold
  // every kept taxon (as they do unless a taxon can be kept in none) they are
  // merged; otherwise the taxa are sorted, by the ids beside the pointers:
  // the taxa lie scattered over the pool, and reading their ids at every
  // comparison would miss the cache.
  std::vector<std::pair<const taxon_t*, std::uint8_t>> taxa;
  taxa.reserve(taxon_pool.Size());
  if (active_taxa.Size() + ancestor_taxa.Size() + outside_taxa.Size() == taxon_pool.Size()) {
    const TaxonSet<taxon_t>* sets[] = {&active_taxa, &ancestor_taxa, &outside_taxa};
    const std::uint8_t bits[] = {internal::kInActive, internal::kInAncestors, internal::kInOutside};
    typename TaxonSet<taxon_t>::Iterator at[] = {active_taxa.begin(), ancestor_taxa.begin(),
                                                 outside_taxa.begin()};
    while (true) {
      int next = -1;
      for (int i = 0; i < 3; ++i) {
        if (at[i] == sets[i]->end()) continue;
        if (next < 0 || (*at[i])->id_ < (*at[next])->id_) next = i;
      }
      if (next < 0) break;
      taxa.emplace_back((*at[next]).Raw(), bits[next]);
      ++at[next];
    }
  } else {
    std::vector<std::pair<std::uint64_t, const taxon_t*>> by_id;
    by_id.reserve(taxon_pool.Size());
    taxon_pool.ForEach(
        [&by_id](std::uint32_t, const taxon_t* taxon) { by_id.emplace_back(taxon->id_, taxon); });
    std::sort(by_id.begin(), by_id.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [id, taxon] : by_id) {
      const Ptr<taxon_t> ptr(const_cast<taxon_t*>(taxon));
      taxa.emplace_back(taxon, (active_taxa.Contains(ptr) ? internal::kInActive : 0) |
                                   (ancestor_taxa.Contains(ptr) ? internal::kInAncestors : 0) |
                                   (outside_taxa.Contains(ptr) ? internal::kInOutside : 0));
    }
  }
  out.U64(taxa.size());
  // The taxa and their parents lie scattered over the pool: they are fetched
  // some way ahead of their turn.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < taxa.size(); ++i) {
    if (i + kAhead < taxa.size()) __builtin_prefetch(taxa[i + kAhead].first);
    if (i + kAhead / 2 < taxa.size()) __builtin_prefetch(taxa[i + kAhead / 2].first->parent_.Raw());
    const auto& [taxon, sets] = taxa[i];
    const internal::SavedTaxon saved{taxon->id_,
                                     taxon->parent_ ? taxon->parent_->id_ : 0,
                                     taxon->num_orgs_,
                                     taxon->depth_,
                                     taxon->child_count_,
                                     taxon->lifetime_orgs_,
                                     taxon->origination_time_,
                                     taxon->destruction_time_,
                                     sets};
    out.Plain(saved);
    taxon->info_.Save(out);
  }
  for (const positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    out.U64(positions->size());
    for (const Ptr<taxon_t> taxon : *positions) out.U64(taxon ? taxon->id_ : 0);
  }
  this->data_nodes.SaveState(out);
}

template <typename ORG, typename ORG_INFO, typename DATA>
void Systematics<ORG, ORG_INFO, DATA>::LoadState(CheckpointReader& in) {
  KIV_ASSERT(taxon_pool.Size() == 0);
  const auto broken = [&in]() { return Refusal(in.Label() + " holds a phylogeny whose links are broken"); };
  // The file keeps 64-bit counts; a taxon holds 32 bits of each.
  const auto count32 = [&broken](std::uint64_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw broken();
    return static_cast<std::uint32_t>(count);
  };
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
  const std::size_t count = in.Count(sizeof(internal::SavedTaxon));
  slots_by_id.Reserve(count);
  std::uint64_t last_id = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto saved = in.Plain<internal::SavedTaxon>();
    const std::uint64_t id = saved.id;
    // Ascending ids, so that every parent (an older taxon) is read before
    // its children.
    if (id <= last_id || id > this->next_id) throw broken();
    last_id = id;
    const Ptr<taxon_t> parent = taxon_of(saved.parent);
    ORG_INFO info;
    info.Load(in);
    const Ptr<taxon_t> taxon = KeepTaxon(id, std::move(info), parent);
    // Children were linked as they were born, the youngest at the front of
    // the list: linking them again in ascending id gives the same list.
    if (parent) parent->LinkChild(taxon.Raw());
    taxon->num_orgs_ = count32(saved.num_orgs);
    taxon->depth_ = count32(saved.depth);
    taxon->child_count_ = count32(saved.child_count);
    taxon->lifetime_orgs_ = saved.lifetime_orgs;
    taxon->origination_time_ = saved.origination;
    taxon->destruction_time_ = saved.destruction;
    if (saved.sets & internal::kInActive) active_taxa.Insert(taxon);
    if (saved.sets & internal::kInAncestors) ancestor_taxa.Insert(taxon);
    if (saved.sets & internal::kInOutside) outside_taxa.Insert(taxon);
  }
  mrca = taxon_of(mrca_id);
  for (positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    positions->assign(in.Count(sizeof(std::uint64_t)), Ptr<taxon_t>());
    for (Ptr<taxon_t>& taxon : *positions) taxon = taxon_of(in.U64());
  }
  this->data_nodes.LoadState(in);
}

}  // namespace kiv
