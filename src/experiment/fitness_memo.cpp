#include "experiment/fitness_memo.hpp"

#include <algorithm>
#include <bit>

namespace {

// Probes per lookup; a longer chain is a miss.
constexpr std::size_t kMaxProbes = 8;

}  // namespace

bool FitnessMemo::SameWords(const std::uint64_t* a, const std::uint64_t* b) const {
  for (std::size_t w = 0; w < word_count_; ++w) {
    if (a[w] != b[w]) return false;
  }
  return true;
}

FitnessMemo::FitnessMemo(std::size_t bits, std::size_t entries)
    : bit_count_(bits),
      word_count_((bits + 63) / 64),
      mask_(std::bit_ceil(std::max<std::size_t>(entries * 2, 16)) - 1),
      slots_(mask_ + 1),
      words_((mask_ + 1) * word_count_) {}

std::uint64_t FitnessMemo::Hash(const kiv::BitVector& genome) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ genome.Length();
  for (std::size_t w = 0; w < genome.NumWords(); ++w) {
    hash ^= genome.Words()[w];
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 31;
  }
  return hash;
}

bool FitnessMemo::Find(const kiv::BitVector& genome, std::uint64_t& hash, double& fitness) {
  hash = Hash(genome);
  if (genome.Length() != bit_count_) return false;
  for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
    const std::size_t at = (hash + probe) & mask_;
    Slot& slot = slots_[at];
    if (Live(slot) && slot.hash == hash && SameWords(genome.Words(), WordsOf(at))) {
      slot.epoch = epoch_;  // still in use: kept for one more update
      fitness = slot.fitness;
      return true;
    }
  }
  return false;
}

void FitnessMemo::Remember(const kiv::BitVector& genome, std::uint64_t hash, double fitness) {
  if (genome.Length() != bit_count_) return;
  for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
    const std::size_t at = (hash + probe) & mask_;
    Slot& slot = slots_[at];
    if (Live(slot) && slot.hash != hash) continue;
    slot = {hash, epoch_, fitness};
    std::copy(genome.Words(), genome.Words() + word_count_, words_.begin() + at * word_count_);
    return;
  }
}
