#pragma once
// IdMemo<V>: values remembered under 64-bit ids during one computation, then
// all forgotten at once.
//
// An open-addressing table that keeps its slots from one computation to the
// next: Clear() only moves the epoch on, so a computation that remembers
// thousands of ids allocates nothing once the table has grown to its size.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace kiv {

template <typename V>
class IdMemo {
 public:
  void Clear() noexcept { ++epoch_; }

  // The value remembered under `id`, or nullptr.
  const V* Find(std::uint64_t id) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Home(id);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.epoch != epoch_) return nullptr;
      if (slot.id == id) return &slot.value;
    }
  }

  void Remember(std::uint64_t id, const V& value) {
    if ((size_ + 1) * 2 > slots_.size() || sized_epoch_ != epoch_) Prepare();
    for (std::size_t at = Home(id);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.epoch != epoch_) {
        slot = {id, epoch_, value};
        ++size_;
        return;
      }
      if (slot.id == id) {
        slot.value = value;
        return;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t id = 0;
    std::uint64_t epoch = 0;  // the slot is in use only in its epoch
    V value{};
  };

  std::size_t Home(std::uint64_t id) const {
    return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ull) >> 20) & (slots_.size() - 1);
  }

  // Starts counting anew in a new epoch, and doubles the table when it is
  // half full (re-inserting what this epoch already holds).
  void Prepare() {
    if (sized_epoch_ != epoch_) {
      sized_epoch_ = epoch_;
      size_ = 0;
    }
    if ((size_ + 1) * 2 <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::bit_ceil(std::max<std::size_t>(64, old.size() * 2)), Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.epoch == epoch_) Remember(slot.id, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::uint64_t epoch_ = 1;
  std::uint64_t sized_epoch_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kiv
