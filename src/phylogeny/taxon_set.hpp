#pragma once
// TaxonSet: a set of taxa that iterates in ascending taxon id.
//
// The taxa live in one vector of (id, taxon) slots sorted by id.  New taxa
// always carry the largest id so far, so the common insertion is an append;
// an insertion elsewhere moves the later slots.  Each taxon remembers its
// slot (a taxon is in one set at a time), so erasure empties that slot at
// once; the id stays, so the vector stays sorted.  Iteration skips empty
// slots, and they are squeezed out once they make up half of the vector.
// Nothing is allocated per element, unlike a node-based tree.
//
// TAXON provides GetID() and a member `set_slot_` of type std::size_t that
// only the set touches.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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
  Iterator begin() const { return Iterator(slots_.data(), slots_.data() + slots_.size()); }
  Iterator end() const {
    return Iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
  }

  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  // What the set holds for each member: a slot, with as many empty ones
  // again before they are squeezed out, in a vector with room to grow.
  static constexpr std::uint64_t kBytesPerMember = 2 * kVectorSlack * sizeof(Slot);

  bool Contains(Ptr<TAXON> taxon) const {
    const std::size_t at = taxon->set_slot_;
    return at < slots_.size() && slots_[at].taxon == taxon;
  }

  // Inserts a taxon; inserting one that is already in the set does nothing.
  void Insert(Ptr<TAXON> taxon) {
    if (Contains(taxon)) return;
    const std::uint64_t id = taxon->GetID();
    ++size_;
    if (slots_.empty() || slots_.back().id < id) {
      taxon->set_slot_ = slots_.size();
      slots_.push_back({id, taxon});
      return;
    }
    const std::size_t at = static_cast<std::size_t>(LowerBound(id) - slots_.cbegin());
    if (at < slots_.size() && slots_[at].id == id) {  // the empty slot it left
      slots_[at].taxon = taxon;
      taxon->set_slot_ = at;
      return;
    }
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), {id, taxon});
    Renumber(at);
  }

  // Erases a taxon if it is in the set.
  void Erase(Ptr<TAXON> taxon) {
    if (!Contains(taxon)) return;
    slots_[taxon->set_slot_].taxon = nullptr;
    taxon->set_slot_ = kNoSlot;
    --size_;
    if (slots_.size() >= 64 && size_ * 2 < slots_.size()) {
      slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.taxon; }),
                   slots_.end());
      Renumber(0);
    }
  }

 private:
  void Renumber(std::size_t from) {
    for (std::size_t at = from; at < slots_.size(); ++at) {
      if (slots_[at].taxon) slots_[at].taxon->set_slot_ = at;
    }
  }

  typename std::vector<Slot>::const_iterator LowerBound(std::uint64_t id) const {
    return std::lower_bound(slots_.begin(), slots_.end(), id,
                            [](const Slot& slot, std::uint64_t value) { return slot.id < value; });
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace kiv
