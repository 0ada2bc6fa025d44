#pragma once
// Systematics: the phylogeny manager that follows every birth and death.
// Its statistics are in phylogeny_statistics.hpp.
//
// - The taxon sets iterate in ascending taxon id, and so does every map keyed
//   by taxon, so that sums such as the diversity are the same, to the last
//   bit, wherever the allocator puts the taxa.
// - The cached common ancestor is cleared when that taxon loses its last
//   organism: with a single child taxon left it is no longer the most recent
//   common ancestor of the living population.
// - `taxon_pool` owns every taxon, whatever sets it is in, so no taxon leaks
//   when ancestors are not stored; `slots_by_id` finds a kept taxon by id.
//   A discarded taxon takes itself out of its parent's list of children and
//   cuts the parent links of its own children, so no parent link ever refers
//   to a discarded taxon.  With `archive` off (never used by the experiment)
//   a taxon is discarded with its last organism; its child taxa become roots
//   and its parent loses a child, exactly as if it had been pruned, and the
//   new roots clear the cached common ancestor, as a newly founded root does.
// - A position that holds no recorded taxon, given to SetNextParent,
//   RemoveOrg or RemoveNextOrg, is an internal error that ends the run; the
//   position lists are never read past their end.
// - A parent named by SetNextParent that is discarded before the AddOrg that
//   uses it (asynchronous placement over the parent's own slot can do that)
//   leaves the newborn without a parent taxon: it founds a root.
// - GetMRCA with one root but no active taxon that can start the search
//   (possible only with `store_active` off) gives none.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/entropy.hpp"
#include "core/failure.hpp"
#include "core/huge_page_vector.hpp"
#include "core/log2_pow.hpp"
#include "core/memory_size.hpp"
#include "core/prefetch.hpp"
#include "core/ptr.hpp"
#include "core/put_at.hpp"
#include "phylogeny/id_table.hpp"
#include "phylogeny/phylogeny_statistics.hpp"
#include "phylogeny/slot_pool.hpp"
#include "phylogeny/systematics_base.hpp"
#include "phylogeny/taxon.hpp"
#include "phylogeny/taxon_set.hpp"
#include "signals/signal.hpp"

namespace kiv {

template <typename ORG, typename ORG_INFO, typename DATA = datastruct::no_data>
class Systematics : public SystematicsBase<ORG> {
  using base_t = SystematicsBase<ORG>;

 public:
  using taxon_t = Taxon<ORG_INFO, DATA>;
  using data_node_t = typename base_t::data_node_t;
  using info_fun_t = std::function<ORG_INFO(const ORG&)>;

  explicit Systematics(info_fun_t info_fun, SystematicsOptions options = {})
      : base_t(options), info_fun(std::move(info_fun)) {}
  // Taxa grouped by the organism itself: a birth compares the organism with
  // its parent's taxon where it stands and copies it only into a new taxon,
  // which spares a copy (and its allocation) at every birth.
  explicit Systematics(SystematicsOptions options = {}) requires std::is_same_v<ORG, ORG_INFO>
      : base_t(options) {}

  // What the manager holds for each taxon: its slot in the pool with its
  // free bit, its entry in the table of ids, the heap part of its
  // information (`info_heap_bytes`) and its place among the active taxa.
  // The pool's last chunk, partly used, is the only slack: a few hundred KiB
  // a run.
  static std::uint64_t BytesPerTaxon(std::uint64_t info_heap_bytes) {
    return sizeof(taxon_t) + 1 + IdTable::kMaxBytesPerId + info_heap_bytes +
           TaxonSet<taxon_t>::kBytesPerMember;
  }
  // What it holds for each organism of each generation: its place in a list
  // of positions.
  static constexpr std::uint64_t kBytesPerPosition = kVectorSlack * sizeof(Ptr<taxon_t>);

  // Fired with every newly created taxon, and with every taxon that is pruned.
  Signal<void(Ptr<taxon_t>)> new_taxon_signal{""};
  Signal<void(Ptr<taxon_t>)> prune_signal{""};

  const TaxonSet<taxon_t>& GetActive() const noexcept { return active_taxa; }
  const TaxonSet<taxon_t>& GetAncestors() const noexcept { return ancestor_taxa; }
  const TaxonSet<taxon_t>& GetOutside() const noexcept { return outside_taxa; }
  // The taxon with this id, if it is still kept.
  Ptr<taxon_t> GetTaxon(std::uint64_t id) const {
    const IdTable::index_t slot = slots_by_id.Find(id, IdOfSlot());
    return slot == IdTable::kNoSlot ? Ptr<taxon_t>() : Ptr<taxon_t>(taxon_pool.At(slot));
  }
  Ptr<taxon_t> GetTaxonAt(int pos) const { return TaxonAt(taxa_by_position, pos); }
  // Asks the cache for the entry of GetTaxonAt(pos), ahead of its use; changes nothing.
  [[gnu::always_inline]] void PrefetchTaxonAt(int pos) const {
    if (pos >= 0 && static_cast<std::size_t>(pos) < taxa_by_position.size())
      __builtin_prefetch(&taxa_by_position[pos]);
  }
  Ptr<taxon_t> GetNextTaxonAt(int pos) const { return TaxonAt(next_taxa_by_position, pos); }
  // Asks the cache for what a new child taxon of GetTaxonAt(pos) writes
  // besides its parent: the link back from the parent's youngest child,
  // anywhere in the pool, which becomes the new taxon's older sibling.  For
  // a birth that may make a new taxon, once the parent's taxon is in the
  // cache; changes nothing.
  [[gnu::always_inline]] void PrefetchNewChildLinks(int pos) const {
    const Ptr<taxon_t> parent = TaxonAt(taxa_by_position, pos);
    if (parent && parent->first_child_) __builtin_prefetch(&parent->first_child_->prev_sibling_, 1);
  }

  // Whether the manager asks the cache ahead for what its births and
  // discards will touch: worth it only where the taxa no longer fit the
  // caches.  The requests change nothing.
  void SetFetchesAhead(bool fetches) noexcept { fetches_ahead = fetches; }
  // For removals in ascending position (a generation dying), before the
  // removal at `pos`: asks the cache for the taxon kRemovalsAhead positions
  // on and, for the one half as far on, which has had time to arrive, what
  // its removal will touch.  When its last organism is the one to die, it
  // leaves the active taxa: with child taxa, its slot there is asked for,
  // and the ancestors' slot of the same number, which their Insert reads
  // first (the number the taxon keeps).  Without child taxa (it may be
  // pruned) so are its parent, which a prune reads, and, when its last
  // organism is the one to die, what discarding it writes (PrefetchDiscard;
  // deaths of its other organisms in between only leave that unused).
  // Changes nothing.
  [[gnu::always_inline]] void PrefetchForRemovals(int pos) const {
    PrefetchObject(TaxonAt(taxa_by_position, pos + kRemovalsAhead).Raw());
    const Ptr<taxon_t> near = TaxonAt(taxa_by_position, pos + kRemovalsAhead / 2);
    if (!near) return;
    if (near->child_count_ != 0) {
      if (near->num_orgs_ == 1) {
        active_taxa.PrefetchSlot(near);
        ancestor_taxa.PrefetchSlot(near);
      }
      return;
    }
    PrefetchObject(near->parent_.Raw());
    if (near->num_orgs_ == 1) PrefetchDiscard(near);
  }
  // Asks the cache for what discarding `taxon`, a taxon without child taxa,
  // at the death of its last organism writes: its slot in the active taxa,
  // its entry in the table of ids and the links of its neighbours in its
  // parent's list of children.  Changes nothing.
  [[gnu::always_inline]] void PrefetchDiscard(Ptr<taxon_t> taxon) const {
    active_taxa.PrefetchSlot(taxon);
    slots_by_id.PrefetchHome(taxon->id_);
    if (taxon->prev_sibling_) __builtin_prefetch(&taxon->prev_sibling_->next_sibling_);
    if (taxon->next_sibling_) __builtin_prefetch(&taxon->next_sibling_->prev_sibling_);
  }

  // ---- recording organisms ------------------------------------------------

  Ptr<taxon_t> AddOrg(ORG& org, int pos, Ptr<taxon_t> parent, std::uint64_t update, bool next) {
    ++this->tracked_orgs;
    Ptr<taxon_t> taxon = TaxonFor(org, parent, update);
    if (taxon->num_orgs_ == 0 && taxon->destruction_time_ != std::numeric_limits<double>::infinity()) {
      ++line_changes;  // a dead taxon lives again
    }
    if (this->store_position && pos >= 0) {
      PutAt(next ? next_taxa_by_position : taxa_by_position, static_cast<std::size_t>(pos), taxon);
    }
    taxon->num_orgs_ = taxon_t::Incremented(taxon->num_orgs_);
    ++taxon->lifetime_orgs_;
    this->total_depth += taxon->depth_;
    return taxon;
  }
  void AddOrg(ORG& org, int pos, std::uint64_t update, bool next) override {
    AddOrg(org, pos, std::exchange(next_parent, nullptr), update, next);
  }
  void AddOrg(ORG&& org, int pos, std::uint64_t update, bool next) override {
    AddOrg(org, pos, std::exchange(next_parent, nullptr), update, next);
  }

  bool Records(const ORG* org, int pos, bool next) const override {
    const Ptr<taxon_t> taxon = TaxonAt(next ? next_taxa_by_position : taxa_by_position, pos);
    if (!org || !taxon) return !org && !taxon;
    if constexpr (std::is_same_v<ORG, ORG_INFO>) {
      if (!info_fun) return taxon->info_ == *org;
    }
    return taxon->info_ == info_fun(*org);
  }

  void SetNextParent(int pos) override {
    next_parent = pos == -1 ? Ptr<taxon_t>() : RecordedTaxonAt(taxa_by_position, pos);
  }

  // One organism of `taxon` is gone; true while the taxon still has organisms.
  bool RemoveOrg(Ptr<taxon_t> taxon, std::uint64_t update) {
    --this->tracked_orgs;
    this->total_depth -= taxon->depth_;
    if (--taxon->num_orgs_ > 0) return true;
    if (mrca == taxon) mrca = nullptr;
    if (this->store_active) active_taxa.Erase(taxon);
    if (!this->archive) {
      DiscardWithoutArchive(taxon);
      return false;
    }
    taxon->destruction_time_ = static_cast<double>(update);
    // A taxon without child taxa is pruned at once, and would leave the
    // ancestors again before this returns: it never joins them (only the
    // prune actions could have seen it there).
    if (taxon->child_count_ == 0) {
      Prune(taxon);
      return false;
    }
    if (this->store_ancestors) ancestor_taxa.Insert(taxon);
    return false;
  }
  bool RemoveOrg(int pos, std::uint64_t update) override {
    Ptr<taxon_t> taxon = RecordedTaxonAt(taxa_by_position, pos);
    taxa_by_position[pos] = nullptr;
    return RemoveOrg(taxon, update);
  }
  bool RemoveNextOrg(int pos, std::uint64_t update) override {
    Ptr<taxon_t> taxon = RecordedTaxonAt(next_taxa_by_position, pos);
    next_taxa_by_position[pos] = nullptr;
    return RemoveOrg(taxon, update);
  }

  void Update() override {
    ++this->update_count;
    if (this->synchronous) {
      std::swap(taxa_by_position, next_taxa_by_position);
      next_taxa_by_position.clear();
    }
  }

  // ---- taking taxa out -----------------------------------------------------

  // Prunes a dead taxon without child taxa, and every dead ancestor that is
  // left without child taxa by it.
  void Prune(Ptr<taxon_t> taxon) {
    // The scratch buffer is borrowed, so a prune action that prunes again
    // (it would find the buffer empty) cannot disturb this one.
    std::vector<Ptr<taxon_t>> chain;
    chain.swap(prune_chain);
    chain.assign(1, taxon);
    while (true) {
      Ptr<taxon_t> current = chain.back();
      prune_signal.Fire(current);
      Ptr<taxon_t> parent = current->parent_;
      if (!parent) {
        --this->num_roots;
        break;
      }
      --parent->child_count_;
      if (parent->child_count_ == 0 && parent->num_orgs_ == 0) {
        chain.push_back(parent);
        continue;
      }
      if (parent == mrca && parent->child_count_ == 1) mrca = nullptr;
      break;
    }
    // The prune signal saw the line from the bottom up; it leaves its sets
    // from the top down, the oldest taxon first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (this->store_ancestors) ancestor_taxa.Erase(*it);
      if (this->store_outside)
        outside_taxa.Insert(*it);
      else
        Discard(*it);
    }
    chain.swap(prune_chain);
  }

  // Discards the dead ancestors that ended before `update` and only link
  // living lines together; their surviving children become parentless.
  void RemoveBefore(std::uint64_t update) {
    const double limit = static_cast<double>(update);
    auto removable = [limit](Ptr<taxon_t> taxon) {
      for (; taxon; taxon = taxon->parent_) {
        if (taxon->num_orgs_ > 0 || !(taxon->destruction_time_ < limit)) return false;
      }
      return true;
    };
    std::map<Ptr<taxon_t>, std::set<Ptr<taxon_t>, ById>, ById> collected;
    for (Ptr<taxon_t> active : active_taxa) {
      Ptr<taxon_t> c = active;
      while (c->parent_ && !removable(c->parent_)) c = c->parent_;
      if (!c->parent_) continue;
      for (; c->parent_; c = c->parent_) collected[c->parent_].insert(c);
    }
    // Ancestors come in ascending id, parents before their children, so no
    // taxon is met again after it has been discarded.
    for (auto& [ancestor, children] : collected) {
      if (ancestor->child_count_ != children.size()) continue;
      for (Ptr<taxon_t> child : children) {
        child->UnlinkFromParentList();
        child->parent_ = nullptr;
      }
      ++line_changes;
      ancestor_taxa.Erase(ancestor);
      Discard(ancestor);
    }
  }

  // ---- queries --------------------------------------------------------------

  // How many times a line of descent changed other than by growing at its
  // tip or losing a tip: a parent link cut, or a dead taxon living again.
  // Ordinary runs make none; shortcuts along the lines rest on that.
  std::uint64_t GetLineChanges() const noexcept { return line_changes; }

  std::uint64_t GetNumActive() const override { return active_taxa.Size(); }
  std::uint64_t GetNumAncestors() const override { return ancestor_taxa.Size(); }
  std::uint64_t GetNumOutside() const override { return outside_taxa.Size(); }
  std::uint64_t GetTreeSize() const override { return GetNumActive() + GetNumAncestors(); }
  std::uint64_t GetNumTaxa() const override { return GetTreeSize() + GetNumOutside(); }
  int GetPhylogeneticDiversity() const override {
    return static_cast<int>(static_cast<std::uint32_t>(active_taxa.Size() + ancestor_taxa.Size()) - 1u);
  }

  // The most recent common ancestor of the living organisms, or none.
  Ptr<taxon_t> GetMRCA() const {
    if (mrca) return mrca;
    if (this->num_roots != 1) return nullptr;
    Ptr<taxon_t> candidate;
    for (Ptr<taxon_t> taxon : active_taxa) {
      if (taxon->child_count_ != 1) {
        candidate = taxon;
        break;
      }
    }
    if (!candidate) return nullptr;
    for (Ptr<taxon_t> taxon = candidate->parent_; taxon; taxon = taxon->parent_) {
      if (taxon->child_count_ > 1 || taxon->num_orgs_ > 0) candidate = taxon;
    }
    mrca = candidate;
    return mrca;
  }
  int GetMRCADepth() const override {
    Ptr<taxon_t> ancestor = GetMRCA();
    return ancestor ? static_cast<int>(ancestor->depth_) : -1;
  }

  // Entropy, in bits, of the organisms over the active taxa.
  double CalcDiversity() const override {
    return GenotypicDiversity(active_taxa, static_cast<double>(this->tracked_orgs));
  }
  std::vector<double> GetPairwiseDistances(bool branch_only) const override {
    return PairwiseDistances(active_taxa, branch_only);
  }
  double GetSumPairwiseDistance(bool branch_only) const override {
    return Sum(GetPairwiseDistances(branch_only));
  }
  double GetMeanPairwiseDistance(bool branch_only) const override {
    return Mean(GetPairwiseDistances(branch_only));
  }
  double GetVariancePairwiseDistance(bool branch_only) const override {
    return Variance(GetPairwiseDistances(branch_only));
  }
  // How much of the time since the common ancestor belongs to `taxon` alone.
  double GetEvolutionaryDistinctiveness(Ptr<taxon_t> taxon, double time) const {
    return EvolutionaryDistinctiveness(taxon, GetMRCA(), time);
  }

  void PrintStatus(std::ostream& os) const override {
    os << "Systematics Status:\n";
    os << " store_active=" << this->store_active << " store_ancestors=" << this->store_ancestors
       << " store_outside=" << this->store_outside << " archive=" << this->archive
       << " next_id=" << this->next_id << " synchronous=" << this->synchronous << std::endl;
    PrintTaxa(os, "Active count:   ", active_taxa);
    PrintTaxa(os, "Ancestor count: ", ancestor_taxa);
    PrintTaxa(os, "Outside count:  ", outside_taxa);
  }

  // ---- checkpoints ----------------------------------------------------------

  // Every kept taxon in ascending id with its links as ids, the sets it is
  // in, the taxa by position, the counters, the cached common ancestor and
  // the data nodes' values (systematics_checkpoint.hpp).  Load fills a
  // manager that holds no taxon yet and fires no signal: the parts that
  // follow births and prunes are made afresh over the loaded tree.  What
  // the taxa note for the tracker's walks and frontier is not kept.
  void SaveState(CheckpointWriter& out) const;
  void LoadState(CheckpointReader& in);

  // ---- data nodes -----------------------------------------------------------

  data_node_t& AddEvolutionaryDistinctivenessDataNode(const std::string& name) override {
    data_node_t& node = this->data_nodes.New(name);
    node.AddPullSet([this]() {
      std::vector<double> values;
      for (Ptr<taxon_t> taxon : active_taxa) {
        values.push_back(GetEvolutionaryDistinctiveness(taxon, static_cast<double>(this->update_count)));
      }
      return values;
    });
    return node;
  }
  data_node_t& AddPairwiseDistanceDataNode(const std::string& name) override {
    data_node_t& node = this->data_nodes.New(name);
    node.AddPullSet([this]() { return GetPairwiseDistances(false); });
    return node;
  }
  data_node_t& AddPhylogeneticDiversityDataNode(const std::string& name) override {
    data_node_t& node = this->data_nodes.New(name);
    node.AddPull([this]() { return static_cast<double>(GetPhylogeneticDiversity()); });
    return node;
  }
  // This taxon type carries no data to measure: these nodes get no pull function.
  data_node_t& AddDeleteriousStepDataNode(const std::string& name) override {
    return this->data_nodes.New(name);
  }
  data_node_t& AddVolatilityDataNode(const std::string& name) override { return this->data_nodes.New(name); }
  data_node_t& AddUniqueTaxaDataNode(const std::string& name) override { return this->data_nodes.New(name); }
  data_node_t& AddMutationCountDataNode(const std::string& name, const std::string&) override {
    return this->data_nodes.New(name);
  }

 private:
  using positions_t = HugePageVector<Ptr<taxon_t>>;

  static Ptr<taxon_t> TaxonAt(const positions_t& positions, int pos) {
    return pos >= 0 && static_cast<std::size_t>(pos) < positions.size() ? positions[pos] : nullptr;
  }
  // The parent's taxon if `org` shares its information, else a new child taxon.
  Ptr<taxon_t> TaxonFor(const ORG& org, Ptr<taxon_t> parent, std::uint64_t update) {
    if constexpr (std::is_same_v<ORG, ORG_INFO>) {
      if (!info_fun)
        return parent && parent->info_ == org ? parent : CreateTaxon(ORG_INFO(org), parent, update);
    }
    ORG_INFO info = info_fun(org);
    return parent && parent->info_ == info ? parent : CreateTaxon(std::move(info), parent, update);
  }
  static Ptr<taxon_t> RecordedTaxonAt(const positions_t& positions, int pos) {
    Ptr<taxon_t> taxon = TaxonAt(positions, pos);
    if (!taxon) {
      throw InternalError("no taxon is recorded at position " + std::to_string(pos));
    }
    return taxon;
  }

  Ptr<taxon_t> CreateTaxon(ORG_INFO&& info, Ptr<taxon_t> parent, std::uint64_t update) {
    if (!parent) {
      ++this->num_roots;
      mrca = nullptr;
    }
    const std::uint64_t id = ++this->next_id;
    Ptr<taxon_t> taxon = KeepTaxon(id, std::move(info), parent);
    new_taxon_signal.Fire(taxon);
    if (this->store_active) active_taxa.Insert(taxon);
    if (parent) {
      ++parent->child_count_;
      parent->LinkChild(taxon.Raw());
    }
    taxon->origination_time_ = static_cast<double>(update);
    return taxon;
  }

  void Discard(Ptr<taxon_t> taxon) {
    if (mrca == taxon) mrca = nullptr;
    if (next_parent == taxon) next_parent = nullptr;
    taxon->UnlinkFromParentList();
    taxon->OrphanChildren();
    const IdTable::index_t slot = slots_by_id.Erase(taxon->id_, IdOfSlot());
    KIV_ASSERT(slot != IdTable::kNoSlot && taxon_pool.At(slot) == taxon.Raw());
    taxon_pool.Destroy(slot);
  }

  // A new taxon in the pool, found by its id from now on.
  Ptr<taxon_t> KeepTaxon(std::uint64_t id, ORG_INFO&& info, Ptr<taxon_t> parent) {
    const auto [slot, taxon] = taxon_pool.Emplace(id, std::move(info), parent);
    try {
      slots_by_id.Insert(id, slot);
    } catch (...) {
      taxon_pool.Destroy(slot);
      throw;
    }
    // Ids are given out one after another, and their homes in the table lie
    // anywhere in it: the home of an id soon to come is asked for now, and
    // so is the slot of the next taxon, left by a discard some time ago.
    if (fetches_ahead) {
      slots_by_id.PrefetchHome(id + kIdsAhead);
      taxon_pool.PrefetchNext();
    }
    return taxon;
  }
  // What the table of ids reads to tell apart ids that share their low bits.
  auto IdOfSlot() const {
    return [this](IdTable::index_t slot) { return taxon_pool.At(slot)->id_; };
  }

  // What LoadState checks of each taxon it reads (systematics_checkpoint.hpp).
  bool InTheSetsOfItsCounts(const taxon_t& taxon, std::uint64_t sets) const;
  bool HasTimesOfARun(const taxon_t& taxon) const;

  void DiscardWithoutArchive(Ptr<taxon_t> taxon) {
    if (taxon->parent_)
      --taxon->parent_->child_count_;
    else
      --this->num_roots;
    // Children that become roots end the cached ancestor, as any new root
    // does, and change their lines.
    if (taxon->child_count_ > 0) {
      mrca = nullptr;
      ++line_changes;
    }
    this->num_roots += taxon->child_count_;
    Discard(taxon);
  }

  static void PrintTaxa(std::ostream& os, const char* label, const TaxonSet<taxon_t>& taxa) {
    os << label << taxa.Size();
    for (Ptr<taxon_t> taxon : taxa) {
      os << " [" << taxon->id_ << "|" << taxon->num_orgs_ << "," << taxon->child_count_ << "|";
      if (taxon->parent_)
        os << taxon->parent_->id_;
      else
        os << "null";
      os << "]";
    }
    os << std::endl;
  }

  info_fun_t info_fun;  // none: the organism is its own information
  Ptr<taxon_t> next_parent;
  TaxonSet<taxon_t> active_taxa;
  TaxonSet<taxon_t> ancestor_taxa;
  TaxonSet<taxon_t> outside_taxa;
  positions_t taxa_by_position;
  positions_t next_taxa_by_position;
  mutable Ptr<taxon_t> mrca;
  // The taxa live in the pool's slots, which never move; no allocation a taxon.
  static_assert(IdTable::kNoSlot == SlotPool<taxon_t>::kNoSlot);
  // A child count never passes the number of taxa the pool can hold.
  static_assert(SlotPool<taxon_t>::kMaxSlots <= std::numeric_limits<std::uint32_t>::max());
  SlotPool<taxon_t> taxon_pool;
  IdTable slots_by_id;
  std::vector<Ptr<taxon_t>> prune_chain;  // scratch of Prune, kept to spare an allocation a call
  std::uint64_t line_changes = 0;
  // How many new taxa on the home of an id is asked for: far enough for it
  // to arrive, near enough for it to stay.
  static constexpr std::uint64_t kIdsAhead = 2;
  static constexpr int kRemovalsAhead = 16;
  bool fetches_ahead = false;
};

}  // namespace kiv

#include "phylogeny/systematics_checkpoint.hpp"
