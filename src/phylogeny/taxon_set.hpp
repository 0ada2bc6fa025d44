#pragma once
// TaxonSet: a set of taxa that iterates in ascending taxon id.
//
// The taxa live in one vector of (id, taxon) slots.  New taxa always carry
// the largest id so far, so the common insertion is an append that keeps the
// vector sorted.  A taxon inserted out of order (a dead taxon joining the
// ancestors) is appended too, behind the sorted part, and the vector is put
// in order only when the set is next iterated: sorting at every such
// insertion would move the later slots each time, which with thousands of
// ancestors is most of the cost of a generation.  Each taxon remembers its
// slot (a taxon is in one set at a time), so erasure empties that slot at
// once; iteration skips empty slots, and they are squeezed out once they
// make up half of the vector.  Nothing is allocated per element, unlike a
// node-based tree.
//
// An erased taxon keeps the number of the slot it left, so that inserting
// it again refills that slot if it is still its own and empty, with one
// read: a search for it in the sorted part would miss the cache at nearly
// every step in a set of millions.  Where the number no longer leads to it
// (the slots were squeezed, or it was in another set since) it is appended,
// and the empty slot with its id is dropped at the next squeeze; the set
// iterates the same members in the same order either way.
//
// TAXON provides GetID() and a member `set_slot_` of type std::uint32_t that
// only the set touches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "core/huge_page_vector.hpp"
#include "core/memory_size.hpp"
#include "core/ptr.hpp"

namespace kiv {

// Orders taxa by id.
struct ById {
  template <typename T>
  bool operator()(Ptr<T> a, Ptr<T> b) const noexcept {
    return a->GetID() < b->GetID();
  }
};

template <typename TAXON>
class TaxonSet {
  struct Slot {
    std::uint64_t id;
    Ptr<TAXON> taxon;  // none once erased
  };

 public:
  class Iterator {
   public:
    Iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { SkipEmpty(); }
    Ptr<TAXON> operator*() const { return at_->taxon; }
    Iterator& operator++() {
      ++at_;
      SkipEmpty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void SkipEmpty() {
      while (at_ != end_ && !at_->taxon) ++at_;
    }
    const Slot* at_;
    const Slot* end_;
  };

  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  // Both put the slots in order first, so either may be called first.
  Iterator begin() const {
    Order();
    return Iterator(slots_.data(), slots_.data() + slots_.size());
  }
  Iterator end() const {
    Order();
    return Iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
  }

  static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
  // What the set holds for each member: a slot, with as many empty ones
  // again before they are squeezed out, in a vector with room to grow.
  static constexpr std::uint64_t kBytesPerMember = 2 * kVectorSlack * sizeof(Slot);

  bool Contains(Ptr<TAXON> taxon) const {
    const std::size_t at = taxon->set_slot_;
    return at < slots_.size() && slots_[at].taxon == taxon;
  }

  // Asks the cache for the slot that Contains and Erase read for `taxon`;
  // changes nothing.
  [[gnu::always_inline]] void PrefetchSlot(Ptr<TAXON> taxon) const {
    const std::size_t at = taxon->set_slot_;
    if (at < slots_.size()) __builtin_prefetch(&slots_[at]);
  }

  // Inserts a taxon; inserting one that is already in the set does nothing.
  void Insert(Ptr<TAXON> taxon) {
    if (Contains(taxon)) return;
    const std::uint64_t id = taxon->GetID();
    ++size_;
    const bool in_order = sorted_ == slots_.size() && (slots_.empty() || slots_.back().id < id);
    if (!in_order) {
      const std::size_t at = taxon->set_slot_;
      if (at < sorted_ && slots_[at].id == id) {  // the empty slot it left
        slots_[at].taxon = taxon;
        return;
      }
    }
    // A slot number must fit its 32 bits and not be kNoSlot: 2^32 slots
    // would take tens of GiB, and their taxa hundreds.
    if (slots_.size() >= kNoSlot) throw std::bad_alloc();
    taxon->set_slot_ = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({id, taxon});
    if (in_order) sorted_ = slots_.size();
  }

  // Erases a taxon if it is in the set.
  void Erase(Ptr<TAXON> taxon) {
    if (!Contains(taxon)) return;
    slots_[taxon->set_slot_].taxon = nullptr;
    --size_;
    if (slots_.size() >= 64 && size_ * 2 < slots_.size()) Squeeze();
  }

 private:
  // Sorts the slots appended out of order in among the others.
  void Order() const {
    if (sorted_ != slots_.size()) Squeeze();
  }

  // Drops the empty slots and sorts the rest by id (no two live slots share
  // an id), then tells every taxon its new slot.
  void Squeeze() const {
    const bool out_of_order = sorted_ != slots_.size();
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.taxon; }),
                 slots_.end());
    if (out_of_order) {
      std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.id < b.id; });
    }
    sorted_ = slots_.size();
    for (std::size_t at = 0; at < slots_.size(); ++at)
      slots_[at].taxon->set_slot_ = static_cast<std::uint32_t>(at);
  }

  // Ordering on iteration changes neither the members nor their order as
  // seen from outside, so the set stays const to its readers.
  mutable HugePageVector<Slot> slots_;
  mutable std::size_t sorted_ = 0;  // slots_[0, sorted_) are in id order
  std::size_t size_ = 0;
};

}  // namespace kiv
