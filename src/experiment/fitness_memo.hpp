#pragma once
// FitnessMemo: the fitness of the genomes evaluated or looked up in the last
// two updates, for one landscape.
//
// Most offspring are exact copies of their parent, and every parent has been
// evaluated (it won its tournament), so most evaluations repeat one made an
// update earlier.  An evaluation is a chain of N dependent additions that
// cannot be reordered without changing the result, so it cannot be made
// faster; it can be skipped.  A remembered value is returned only for a
// genome equal, word for word, to the one it was computed for on the same
// landscape, so it is the very double the evaluation would give.
//
// The table has a fixed number of slots, allocated once; entries older than
// the previous update count as empty, and a genome is looked for in a few
// slots from its hash on.  A lookup that misses only costs the evaluation it
// would have made anyway.

#include <cstdint>

#include "core/bit_vector.hpp"
#include "core/huge_page_vector.hpp"

class FitnessMemo {
 public:
  // A memo for genomes of `bits` bits with room for about `entries` of them.
  FitnessMemo(std::size_t bits, std::size_t entries);

  // The room a run with `pop_size` organisms a generation gives its memo:
  // two updates' worth of distinct genomes, capped so that the table stays
  // within 8 MiB.
  static std::size_t EntriesFor(std::size_t bits, std::size_t pop_size);
  // The bytes of the table of a memo of `entries` genomes of `bits` bits.
  static std::uint64_t TableBytes(std::size_t bits, std::size_t entries);

  // The remembered fitness of `genome`, if there is one (which then stays
  // remembered for another update); `hash` receives the genome's hash for a
  // following Remember.
  bool Find(const kiv::BitVector& genome, std::uint64_t& hash, double& fitness);
  // The same with the genome's hash given, as a batch computes it ahead.
  bool FindHashed(const kiv::BitVector& genome, std::uint64_t hash, double& fitness);
  // Starts fetching the first slot where a genome of this hash is looked for.
  void Prefetch(std::uint64_t hash) const noexcept {
    __builtin_prefetch(table_.data() + (hash & mask_) * stride_);
  }
  void Remember(const kiv::BitVector& genome, std::uint64_t hash, double fitness);

  // Entries from before the previous update are forgotten.
  void NextUpdate() noexcept { ++epoch_; }
  // Every entry is forgotten (the landscape changed).
  void Forget() noexcept { epoch_ += 2; }

 private:
  // A slot is one run of words: its genome's hash, the epoch it was last
  // used in (0: never), the fitness, then the genome's words, so that a
  // lookup touches one cache line for the usual genome sizes.
  static constexpr std::size_t kHash = 0;
  static constexpr std::size_t kEpoch = 1;
  static constexpr std::size_t kFitness = 2;
  static constexpr std::size_t kHeaderWords = 3;

  static std::size_t SlotWords(std::size_t bits) { return kHeaderWords + (bits + 63) / 64; }
  // At least two slots an entry, a power of two.
  static std::size_t SlotCount(std::size_t entries);
  std::uint64_t* Slot(std::size_t index) { return table_.data() + index * stride_; }
  bool Live(const std::uint64_t* slot) const noexcept {
    return slot[kEpoch] != 0 && slot[kEpoch] + 1 >= epoch_;
  }

  std::size_t bit_count_;
  std::size_t word_count_;
  std::size_t stride_;
  std::size_t mask_;
  std::uint64_t epoch_ = 1;
  kiv::HugePageVector<std::uint64_t> table_;
};
