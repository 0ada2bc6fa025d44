#pragma once
// PersistenceFrontier: the persistent taxa of the tracker (for each living
// taxon, the first taxon up its line alive at the oldest snapshot B), kept up
// to date from the births and prunes of taxa instead of a walk through the
// young part of the tree at every snapshot, which in a diverse population
// passes thousands of taxa that lie scattered over the heap.
//
// Why it gives the taxa of the walk:
// - a child taxon is born while its parent is alive, so the first taxon up a
//   line born at or before B is still alive at B (its child on the line was
//   born after B): it is the first taxon alive at B;
// - dead taxa without children are pruned, so every taxon in the tree leads
//   to a living one.
// The persistent taxa are therefore the living taxa born by B and the taxa
// born by B that have a child born after B.  The frontier counts, for each
// taxon born by B (an "old" taxon), its children born after B ("young"), and
// keeps the taxa whose count is not zero.  Ids are given in the order of
// births, so as B moves on the taxa it passes are the oldest young ones, in
// id order: each takes its parent's count down and counts its own young
// children, the youngest first in its list of children.
//
// The frontier keeps what it knows of each taxon itself, out of the taxa:
// the young taxa in a list by id, and the old taxa with young children with
// their counts, found by id.
//
// It answers only while all this holds, and otherwise never again (the
// caller then walks): ids in the order of births, every child born while its
// parent is alive, no line of descent changed other than at its tips (no
// parent link cut, no dead taxon living again), pruned taxa discarded, the
// living taxa kept in their set, and B never moving back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "core/huge_page_vector.hpp"
#include "core/memory_size.hpp"
#include "core/ptr.hpp"
#include "metrics/sorted_ids.hpp"
#include "phylogeny/taxon_set.hpp"
#include "signals/signal_key.hpp"

namespace kiv {

template <typename SYSTEMATICS>
class PersistenceFrontier {
 public:
  using taxon_t = typename SYSTEMATICS::taxon_t;

  // What it holds for a taxon: its place among the young taxa and its entry
  // in the frontier's list, each with room to grow.  Only the old taxa with
  // young children, a small part of all, have an entry, and the node that
  // finds it by id; the entries counted for the others make up for the nodes.
  static std::uint64_t BytesPerTaxon() { return kVectorSlack * (sizeof(Entry) + sizeof(Member)); }

  explicit PersistenceFrontier(SYSTEMATICS& systematics) : systematics_(systematics) {
    // Taxa made before the frontier: every one still there.
    for (std::uint64_t id = 1; id <= systematics_.GetNextID(); ++id) {
      if (Ptr<taxon_t> taxon = systematics_.GetTaxon(id)) Enter(taxon);
    }
    next_id_ = systematics_.GetNextID() + 1;
    birth_key_ = systematics_.new_taxon_signal.AddAction([this](Ptr<taxon_t> taxon) { Born(taxon); });
    prune_key_ = systematics_.prune_signal.AddAction([this](Ptr<taxon_t> taxon) { Pruned(taxon); });
  }
  PersistenceFrontier(const PersistenceFrontier&) = delete;
  PersistenceFrontier& operator=(const PersistenceFrontier&) = delete;
  ~PersistenceFrontier() {
    systematics_.new_taxon_signal.Remove(birth_key_);
    systematics_.prune_signal.Remove(prune_key_);
  }

  // Whether it still answers.
  bool Answers() const noexcept { return answers_; }

  // The persistent taxa at update `oldest`, in ascending id, into
  // `persistent`; false, for good, once it can no longer tell.
  bool Find(double oldest, std::vector<Ptr<taxon_t>>& persistent) {
    if (answers_ && !Holds(oldest)) GiveUp();
    if (answers_) {
      EmptyPruned();
      CountNewborn();
    }
    if (!answers_) return false;
    boundary_ = oldest;
    Age(oldest);
    persistent.clear();
    for (const Member& member : frontier_) persistent.push_back(member.taxon);
    const std::uint64_t young_from = YoungFrom();
    for (Ptr<taxon_t> taxon : systematics_.GetActive()) {
      if (taxon->GetID() >= young_from) break;
      persistent.push_back(taxon);
    }
    std::sort(persistent.begin(), persistent.end(), ById());
    persistent.erase(std::unique(persistent.begin(), persistent.end()), persistent.end());
    return true;
  }

 private:
  bool Holds(double oldest) const {
    return oldest >= boundary_ && systematics_.GetLineChanges() == 0 && systematics_.GetStoreActive() &&
           !systematics_.GetStoreOutside() && systematics_.GetArchive();
  }
  void GiveUp() {
    answers_ = false;
    young_.clear();
    pruned_.clear();
    frontier_.clear();
    member_slots_.clear();
  }

  // The young taxa are young_[front_, end) in ascending id, each knowing its
  // place there, a pruned one leaving its place empty until the list is
  // squeezed; every taxon with a smaller id than the first place's is old.
  struct Entry {
    std::uint64_t id;
    Ptr<taxon_t> taxon;  // none once pruned
  };
  std::uint64_t YoungFrom() const { return front_ < young_.size() ? young_[front_].id : next_id_; }
  void Enter(Ptr<taxon_t> taxon) {
    // Grown by a quarter, not doubled: at a million organisms the list holds
    // millions of entries.
    if (young_.size() == young_.capacity()) young_.reserve(young_.size() + young_.size() / 4 + 64);
    young_.push_back({taxon->GetID(), taxon});
  }
  bool IsOld(Ptr<taxon_t> taxon, std::uint64_t young_from) const { return taxon->GetID() < young_from; }

  // Newborns are entered as they come and counted at the next Find.
  void Born(Ptr<taxon_t> taxon) {
    if (!answers_) return;
    if (taxon->GetID() != next_id_) return GiveUp();
    ++next_id_;
    SqueezeIfIdle();
    Enter(taxon);
  }

  // A young taxon that was counted in its old parent's count leaves it (the
  // parent link is still there when the prune is announced); an old taxon
  // has no child, and so no count.
  //
  // The taxon's entry in young_ lies anywhere in a list of up to millions,
  // so it is not looked up here: the prune is listed in pruned_, and the
  // listed entries are emptied in one forward pass (EmptyPruned) before
  // anything reads an entry's taxon or moves the entries.  Nothing else
  // differs from looking the entry up at once:
  // - until that pass, young_ only grows at its end (Born), and front_,
  //   counted_to_ and the entries up to the end stay where they are (only
  //   Age, CountNewborn and SqueezeIfIdle move them, and each empties
  //   the listed entries first; the pass itself only empties entries);
  // - so YoungFrom() and CountedFrom() stay as they are too (once front_
  //   or counted_to_ is at the end, the next newborn's id is the next_id_
  //   they give), and as the ids of young_ ascend, the taxon's entry lies at
  //   or after front_ exactly when its id is not below YoungFrom(), and
  //   before counted_to_ exactly when it is below CountedFrom();
  // - every young taxon still in the tree has its entry, with its taxon
  //   (only the empty entries are squeezed out), and each taxon is pruned
  //   once, when the manager discards it;
  // - so the decision to Leave, and the Leave itself, are those of looking
  //   the entry up, in the same order, and empty_ counts the same entries.
  void Pruned(Ptr<taxon_t> taxon) {
    if (!answers_) return;
    const std::uint64_t id = taxon->GetID();
    const std::uint64_t young_from = YoungFrom();
    if (id < young_from) return;
    ++empty_;
    Ptr<taxon_t> parent = taxon->GetParent();
    if (id < CountedFrom() && parent && IsOld(parent, young_from)) Leave(parent);
    pruned_.push_back(id);
    // The list is kept short against young_ (a run of few snapshots would
    // list half of it before a squeeze); emptying entries moves nothing.
    if (pruned_.size() >= 1024 && 8 * pruned_.size() > young_.size()) EmptyPruned();
  }
  // The first id in young_[counted_to_, end), or the next newborn's.
  std::uint64_t CountedFrom() const {
    return counted_to_ < young_.size() ? young_[counted_to_].id : next_id_;
  }

  // Empties the entries of the taxa listed in pruned_: in ascending id, as
  // the entries are, each is sought from the one before.
  void EmptyPruned() {
    SortDistinctIds(pruned_, pruned_bits_);
    std::size_t at = front_;
    for (const std::uint64_t id : pruned_) {
      at = SeekEntry(at, id);
      KIV_ASSERT(at < young_.size() && young_[at].id == id);
      young_[at].taxon = nullptr;
    }
    pruned_.clear();
  }
  // The entry of `id`, which lies at or after `from`: the ids ascend by at
  // least one an entry, so it lies within id - young_[from].id entries of
  // `from`, which is few where the pruned taxa lie close together (most are
  // newborns).
  std::size_t SeekEntry(std::size_t from, std::uint64_t id) const {
    KIV_ASSERT(from < young_.size() && young_[from].id <= id);
    const std::uint64_t most = std::min<std::uint64_t>(young_.size() - from - 1, id - young_[from].id);
    const auto first = young_.begin() + static_cast<std::ptrdiff_t>(from);
    const auto found =
        std::lower_bound(first, first + static_cast<std::ptrdiff_t>(most) + 1, id,
                         [](const Entry& entry, std::uint64_t seek) { return entry.id < seek; });
    return static_cast<std::size_t>(found - young_.begin());
  }

  // The newborns since the last Find join their parents' counts where the
  // parent is old.
  void CountNewborn() {
    const std::uint64_t young_from = YoungFrom();
    for (std::size_t at = std::max(counted_to_, front_); at < young_.size(); ++at) {
      Ptr<taxon_t> taxon = young_[at].taxon;
      if (!taxon) continue;
      const double born = taxon->GetOriginationTime();
      Ptr<taxon_t> parent = taxon->GetParent();
      if (born < last_birth_ || (parent && parent->GetDestructionTime() < born)) return GiveUp();
      last_birth_ = born;
      if (parent && IsOld(parent, young_from)) Join(parent);
    }
    counted_to_ = young_.size();
  }

  // The young taxa born by `oldest` become old, the oldest first.
  void Age(double oldest) {
    const std::uint64_t old_before = YoungFrom();
    for (; front_ < young_.size(); ++front_) {
      Ptr<taxon_t> taxon = young_[front_].taxon;
      if (!taxon) {
        --empty_;
        continue;
      }
      if (taxon->GetOriginationTime() > oldest) break;
      // A parent that turned old in this same pass counted only the
      // children still young then, which this one is not.
      Ptr<taxon_t> parent = taxon->GetParent();
      if (parent && IsOld(parent, old_before)) Leave(parent);
      for (Ptr<taxon_t> child = taxon->GetYoungestChild(); child; child = child->GetNextOlderSibling()) {
        if (child->GetOriginationTime() <= oldest) break;
        Join(taxon);
      }
    }
    SqueezeIfIdle();
  }

  // The old and the empty entries go once they make up a quarter of the
  // list, so that it holds at most a third more than the young taxa in the
  // tree (most newborns are soon pruned), also before the first Find; each
  // squeeze is one pass over the list, a few entries for each prune.
  void SqueezeIfIdle() {
    if (young_.size() < 1024 || 4 * (front_ + empty_) <= young_.size()) return;
    EmptyPruned();
    std::size_t kept = 0;
    std::size_t counted = 0;
    for (std::size_t at = front_; at < young_.size(); ++at) {
      if (!young_[at].taxon) continue;
      if (at < counted_to_) ++counted;
      young_[kept++] = young_[at];
    }
    young_.resize(kept);
    counted_to_ = counted;
    front_ = 0;
    empty_ = 0;
  }

  // An old taxon gains or loses a young child.
  void Join(Ptr<taxon_t> taxon) {
    const auto [at, entered] = member_slots_.try_emplace(taxon->GetID(), frontier_.size());
    if (entered) {
      frontier_.push_back({taxon, 1});
    } else {
      ++frontier_[at->second].young_children;
    }
  }
  void Leave(Ptr<taxon_t> taxon) {
    const auto at = member_slots_.find(taxon->GetID());
    KIV_ASSERT(at != member_slots_.end());
    const std::size_t slot = at->second;
    if (--frontier_[slot].young_children != 0) return;
    member_slots_.erase(at);
    if (slot + 1 != frontier_.size()) {
      frontier_[slot] = frontier_.back();
      member_slots_[frontier_[slot].taxon->GetID()] = slot;
    }
    frontier_.pop_back();
  }

  SYSTEMATICS& systematics_;
  bool answers_ = true;
  double boundary_ = -std::numeric_limits<double>::infinity();
  double last_birth_ = -std::numeric_limits<double>::infinity();
  HugePageVector<Entry> young_;
  std::size_t front_ = 0;                   // young_[0, front_) are old, or empty
  std::size_t empty_ = 0;                   // empty entries in young_[front_, end)
  std::size_t counted_to_ = 0;              // young_[counted_to_, end) are newborns not counted yet
  std::uint64_t next_id_ = 1;               // the id the next newborn must have
  std::vector<std::uint64_t> pruned_;       // the young taxa pruned since EmptyPruned
  std::vector<std::uint64_t> pruned_bits_;  // scratch of EmptyPruned
  // The old taxa with young children, and where each is in frontier_.
  struct Member {
    Ptr<taxon_t> taxon;
    std::uint64_t young_children;
  };
  std::vector<Member> frontier_;
  std::unordered_map<std::uint64_t, std::size_t> member_slots_;
  SignalKey birth_key_;
  SignalKey prune_key_;
};

}  // namespace kiv
