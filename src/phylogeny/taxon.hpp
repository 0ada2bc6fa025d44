#pragma once
// Taxon: one node of the phylogeny, a group of organisms with equal taxon
// information descended within one line.
//
// Taxa are created, linked and discarded by their Systematics manager only;
// everything else reads them through Ptr<Taxon>.  Besides the counters the
// manager keeps each taxon's child taxa as an intrusive list, which lets the
// number of living descendants be counted when it is asked for instead of
// being maintained by a walk to the root at every birth and death of a taxon
// (the walks made the cost of a run grow with the depth of the tree).

#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/ptr.hpp"

namespace kiv {

namespace datastruct {
struct no_data {};
}  // namespace datastruct

template <typename ORG, typename ORG_INFO, typename DATA>
class Systematics;
template <typename TAXON>
class TaxonSet;

template <typename ORG_INFO, typename DATA = datastruct::no_data>
class Taxon {
 public:
  Taxon(std::uint64_t id, ORG_INFO info, Ptr<Taxon> parent)
      : info_(std::move(info)), depth_(parent ? Incremented(parent->depth_) : 0), id_(id), parent_(parent) {}
  Taxon(const Taxon&) = delete;
  Taxon& operator=(const Taxon&) = delete;

  // The taxon's children, the youngest first, each followed by the next
  // older one.
  Ptr<Taxon> GetYoungestChild() const noexcept { return first_child_; }
  Ptr<Taxon> GetNextOlderSibling() const noexcept { return next_sibling_; }

  std::uint64_t GetID() const noexcept { return id_; }
  const ORG_INFO& GetInfo() const noexcept { return info_; }
  Ptr<Taxon> GetParent() const noexcept { return parent_; }
  std::uint64_t GetNumOrgs() const noexcept { return num_orgs_; }
  std::uint64_t GetLifetimeOrgs() const noexcept { return lifetime_orgs_; }
  std::uint64_t GetChildCount() const noexcept { return child_count_; }
  std::uint64_t GetDepth() const noexcept { return depth_; }
  double GetOriginationTime() const noexcept { return origination_time_; }
  double GetDestructionTime() const noexcept { return destruction_time_; }
  // Asks the processor ahead for what a snapshot reads, the organism count
  // and the id, which may lie on two cache lines.
  [[gnu::always_inline]] void PrefetchCountAndId() const noexcept {
    __builtin_prefetch(&num_orgs_);
    __builtin_prefetch(&id_);
  }

  // Strict descendant taxa that currently hold living organisms.
  std::uint64_t GetLivingDescendants() const {
    std::uint64_t count = 0;
    std::vector<const Taxon*> pending;
    for (const Taxon* child = first_child_; child; child = child->next_sibling_) pending.push_back(child);
    while (!pending.empty()) {
      const Taxon* taxon = pending.back();
      pending.pop_back();
      if (taxon->num_orgs_ > 0) ++count;
      for (const Taxon* child = taxon->first_child_; child; child = child->next_sibling_) {
        pending.push_back(child);
      }
    }
    return count;
  }

 private:
  template <typename, typename, typename>
  friend class Systematics;
  template <typename>
  friend class TaxonSet;

  // The organism count, the depth, the child count and the set slot are
  // 32-bit, which keeps a taxon to two cache lines.  The child count and
  // the slot are bounded by the taxa a manager can hold (its pool numbers
  // them in 32 bits; TaxonSet checks its slots).  A taxon of 2^32 organisms
  // would need hundreds of GiB of them, and a line 2^32 taxa deep more
  // generations than a run has (one at most a generation of a synchronous
  // world): a count that would pass its bound ends the run as memory
  // running out, as the pool does at 2^32 taxa, instead of wrapping.
  static std::uint32_t Incremented(std::uint32_t count) {
    if (count == std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    return count + 1;
  }

  void LinkChild(Taxon* child) {
    child->next_sibling_ = first_child_;
    if (first_child_) first_child_->prev_sibling_ = child;
    first_child_ = child;
  }
  // Takes this taxon out of its parent's list of children (the parent link stays).
  void UnlinkFromParentList() {
    if (!parent_) return;
    if (prev_sibling_)
      prev_sibling_->next_sibling_ = next_sibling_;
    else
      parent_->first_child_ = next_sibling_;
    if (next_sibling_) next_sibling_->prev_sibling_ = prev_sibling_;
    prev_sibling_ = next_sibling_ = nullptr;
  }
  // Every taxon in this taxon's list of children loses its parent link.
  void OrphanChildren() {
    for (Taxon* child = first_child_; child;) {
      Taxon* next = child->next_sibling_;
      child->parent_ = nullptr;
      child->prev_sibling_ = child->next_sibling_ = nullptr;
      child = next;
    }
    first_child_ = nullptr;
  }

  // What a birth of a copy and a death that leaves organisms read and write
  // comes first: the information that the newborn is compared with, then
  // the counters it changes.  With a genome of up to four words (48 bytes)
  // these are the first 64 bytes, and the taxon 128: the pool starts such
  // a taxon on a cache line, so they are one line and the taxon two.  Then
  // what a new child taxon, a death to the last organism, a snapshot and
  // the walks up the tree read, then the links of the list of children.
  ORG_INFO info_;
  std::uint32_t num_orgs_ = 0;
  std::uint32_t depth_;
  std::uint64_t lifetime_orgs_ = 0;
  double destruction_time_ = std::numeric_limits<double>::infinity();
  std::uint64_t id_;
  Ptr<Taxon> parent_;
  std::uint32_t child_count_ = 0;
  // Its slot in the TaxonSet that holds it, or that it left last.
  std::uint32_t set_slot_ = std::numeric_limits<std::uint32_t>::max();
  double origination_time_ = 0.0;
  Taxon* first_child_ = nullptr;
  Taxon* next_sibling_ = nullptr;
  Taxon* prev_sibling_ = nullptr;
  [[no_unique_address]] DATA data_{};
};

}  // namespace kiv
