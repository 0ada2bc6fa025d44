#pragma once
// TaxonSet: a set of taxa that iterates in ascending taxon id.
//
// The taxa live in one vector of (id, taxon) slots sorted by id.  New taxa
// always carry the largest id so far, so the common insertion is an append;
// an insertion elsewhere moves the later slots.  Erasure finds the slot by
// binary search on the id and empties it (the id stays, so the vector stays
// sorted); iteration skips empty slots, and they are squeezed out once they
// make up half of the vector.  Nothing is allocated per element, unlike a
// node-based tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

  bool Contains(Ptr<TAXON> taxon) const {
    auto at = LowerBound(taxon->GetID());
    return at != slots_.end() && at->id == taxon->GetID() && at->taxon;
  }

  // Inserts a taxon; inserting one that is already in the set does nothing.
  void Insert(Ptr<TAXON> taxon) {
    const std::uint64_t id = taxon->GetID();
    if (slots_.empty() || slots_.back().id < id) {
      slots_.push_back({id, taxon});
      ++size_;
      return;
    }
    auto at = slots_.begin() + (LowerBound(id) - slots_.cbegin());
    if (at != slots_.end() && at->id == id) {
      if (!at->taxon) ++size_;
      at->taxon = taxon;
      return;
    }
    slots_.insert(at, {id, taxon});
    ++size_;
  }

  // Erases a taxon if it is in the set.
  void Erase(Ptr<TAXON> taxon) {
    auto at = slots_.begin() + (LowerBound(taxon->GetID()) - slots_.cbegin());
    if (at == slots_.end() || at->id != taxon->GetID() || !at->taxon) return;
    at->taxon = nullptr;
    --size_;
    if (slots_.size() >= 64 && size_ * 2 < slots_.size()) {
      slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.taxon; }),
                   slots_.end());
    }
  }

 private:
  typename std::vector<Slot>::const_iterator LowerBound(std::uint64_t id) const {
    return std::lower_bound(slots_.begin(), slots_.end(), id,
                            [](const Slot& slot, std::uint64_t value) { return slot.id < value; });
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace kiv
