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

// Whatever a checksum says, a checkpoint is outside input (a writer's bug or
// another build with the same format makes one that agrees with itself):
// every count is checked against what it counts, every link and set against
// the taxa, before any of it is used, and a state that no run reaches is
// refused.  The checks take a pass over the taxa and two over the positions,
// and keep what they count in the taxa's own counters: nothing is
// allocated for them.
template <typename ORG, typename ORG_INFO, typename DATA>
void Systematics<ORG, ORG_INFO, DATA>::LoadState(CheckpointReader& in) {
  KIV_ASSERT(taxon_pool.Size() == 0);
  const auto refused = [&in](const std::string& what) {
    return Refusal(in.Label() + " holds a phylogeny " + what);
  };
  const auto broken = [&refused]() { return refused("whose links are broken"); };
  const auto of_taxon = [](std::uint64_t id) { return "whose taxon " + std::to_string(id) + " "; };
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
    if (id <= last_id) throw broken();
    if (id > this->next_id) {
      throw refused("whose next_id " + std::to_string(this->next_id) + " is below the id of taxon " +
                    std::to_string(id));
    }
    last_id = id;
    const Ptr<taxon_t> parent = taxon_of(saved.parent);
    ORG_INFO info;
    info.Load(in);
    const Ptr<taxon_t> taxon = KeepTaxon(id, std::move(info), parent);
    // Children were linked as they were born, the youngest at the front of
    // the list: linking them again in ascending id gives the same list.
    if (parent) parent->LinkChild(taxon.Raw());
    // A taxon is made one deeper than its parent.
    if (saved.depth != taxon->depth_) {
      throw refused(
          of_taxon(id) + "has depth " + std::to_string(saved.depth) + ", but " +
          (parent ? "its parent's depth is " + std::to_string(parent->depth_) : "it has no parent"));
    }
    taxon->num_orgs_ = count32(saved.num_orgs);
    taxon->child_count_ = count32(saved.child_count);
    taxon->lifetime_orgs_ = saved.lifetime_orgs;
    taxon->origination_time_ = saved.origination;
    taxon->destruction_time_ = saved.destruction;
    if (!InTheSetsOfItsCounts(*taxon, saved.sets)) {
      throw refused(of_taxon(id) + "is not in the one set that its counts put it in");
    }
    if (!HasTimesOfARun(*taxon) || saved.lifetime_orgs < saved.num_orgs) {
      throw refused(of_taxon(id) + "has times or counts that no run gives it");
    }
    if (saved.sets & internal::kInActive) active_taxa.Insert(taxon);
    if (saved.sets & internal::kInAncestors) ancestor_taxa.Insert(taxon);
    if (saved.sets & internal::kInOutside) outside_taxa.Insert(taxon);
  }
  mrca = taxon_of(mrca_id);
  // Each organism a position holds takes one off its taxon's count, which
  // must then be none: the counts are the positions' own.
  std::uint64_t tracked = 0;
  std::uint64_t depths = 0;
  for (positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    positions->assign(in.Count(sizeof(std::uint64_t)), Ptr<taxon_t>());
    for (Ptr<taxon_t>& taxon : *positions) {
      taxon = taxon_of(in.U64());
      if (!taxon) continue;
      if (taxon->num_orgs_ == 0) {
        throw refused(of_taxon(taxon->id_) + "has a num_orgs below the organisms its positions hold");
      }
      --taxon->num_orgs_;
      ++tracked;
      depths += taxon->depth_;
    }
  }
  const bool counts_by_position = this->store_position;
  std::uint64_t roots = 0;
  std::uint64_t not_counted = 0;
  taxon_pool.ForEach([&](std::uint32_t, taxon_t* taxon) {
    if (counts_by_position && taxon->num_orgs_ != 0) not_counted = taxon->id_;
    std::uint64_t children = 0;
    for (const taxon_t* child = taxon->first_child_; child; child = child->next_sibling_) ++children;
    if (children != taxon->child_count_) {
      throw refused(of_taxon(taxon->id_) + "has child_count " + std::to_string(taxon->child_count_) +
                    ", but " + std::to_string(children) + " taxa name it as their parent");
    }
    // A pruned root leaves the roots when it joins the outside taxa.
    if (!taxon->parent_ && !outside_taxa.Contains(Ptr<taxon_t>(taxon))) ++roots;
  });
  for (const positions_t* positions : {&taxa_by_position, &next_taxa_by_position}) {
    for (const Ptr<taxon_t> taxon : *positions) {
      if (taxon) ++taxon->num_orgs_;
    }
  }
  if (not_counted != 0) {
    throw refused(of_taxon(not_counted) + "has a num_orgs above the organisms its positions hold");
  }
  if (counts_by_position && tracked != this->tracked_orgs) {
    throw refused("whose tracked_orgs is " + std::to_string(this->tracked_orgs) +
                  ", but its positions hold " + std::to_string(tracked) + " organisms");
  }
  if (counts_by_position && depths != this->total_depth) {
    throw refused("whose total_depth is " + std::to_string(this->total_depth) +
                  ", but the depths of its organisms sum to " + std::to_string(depths));
  }
  if (roots != this->num_roots) {
    throw refused("whose num_roots is " + std::to_string(this->num_roots) + ", but " + std::to_string(roots) +
                  " of its taxa have no parent");
  }
  this->data_nodes.LoadState(in);
}

// The one set that a taxon's counts put it in, as the manager keeps it: the
// active taxa while it has organisms, the ancestors while it has child taxa,
// else the pruned taxa outside; none when the manager does not keep that
// set.  A dead taxon that lives again stays among the ancestors, and counts
// as a change of lines.
template <typename ORG, typename ORG_INFO, typename DATA>
bool Systematics<ORG, ORG_INFO, DATA>::InTheSetsOfItsCounts(const taxon_t& taxon, std::uint64_t sets) const {
  std::uint64_t expected = internal::kInOutside;
  bool kept = this->store_outside;
  if (taxon.num_orgs_ > 0) {
    if (line_changes > 0 && sets == internal::kInAncestors && this->store_ancestors) return true;
    expected = internal::kInActive;
    kept = this->store_active;
  } else if (taxon.child_count_ > 0) {
    expected = internal::kInAncestors;
    kept = this->store_ancestors;
  }
  return sets == (kept ? expected : 0);
}

// A taxon is born before it dies, after its parent and, while no line has
// changed, while its parent lives; it dies with its last organism.
template <typename ORG, typename ORG_INFO, typename DATA>
bool Systematics<ORG, ORG_INFO, DATA>::HasTimesOfARun(const taxon_t& taxon) const {
  const double born = taxon.origination_time_;
  const double died = taxon.destruction_time_;
  const bool alive = died == std::numeric_limits<double>::infinity();
  if (!(born >= 0 && born <= died)) return false;
  if (line_changes == 0 && alive != (taxon.num_orgs_ > 0)) return false;
  const taxon_t* parent = taxon.parent_.Raw();
  if (!parent) return true;
  return parent->origination_time_ <= born && (line_changes > 0 || born <= parent->destruction_time_);
}

}  // namespace kiv
