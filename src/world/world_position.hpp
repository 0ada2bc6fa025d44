#pragma once
// WorldPosition: a slot of a world, an index into the active population
// (pop_id 0) or into the next generation (pop_id 1).

#include <cstdint>
#include <limits>

namespace kiv {

class WorldPosition {
 public:
  static constexpr std::uint32_t kInvalidIndex = std::numeric_limits<std::uint32_t>::max();

  constexpr WorldPosition() noexcept = default;
  constexpr WorldPosition(std::uint64_t index, std::uint32_t pop_id = 0) noexcept
      : index_(static_cast<std::uint32_t>(index)), pop_id_(pop_id) {}

  constexpr std::uint32_t GetIndex() const noexcept { return index_; }
  constexpr std::uint32_t GetPopID() const noexcept { return pop_id_; }
  // Valid unless the index is all ones; the population id plays no part.
  constexpr bool IsValid() const noexcept { return index_ != kInvalidIndex; }

  friend constexpr bool operator==(WorldPosition a, WorldPosition b) noexcept {
    return a.index_ == b.index_ && a.pop_id_ == b.pop_id_;
  }

 private:
  std::uint32_t index_ = kInvalidIndex;
  std::uint32_t pop_id_ = 0;
};

}  // namespace kiv
