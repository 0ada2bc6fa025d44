/*
 * Stores fitness values in a flat table of slots, probed linearly from the genome's hash. Find
 * hands back the hash that a later Remember uses to walk the same slots. Each slot carries the
 * epoch of its last use, so entries expire by comparison and the table is never cleared.
 */
#include "experiment/fitness_memo.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory_size.hpp"

namespace {

// Probes per lookup; a longer chain is a miss.
constexpr std::size_t kMaxProbes = 4;

}  // namespace

FitnessMemo::FitnessMemo(std::size_t bits, std::size_t entries)
    : bit_count_(bits),
      word_count_((bits + 63) / 64),
      stride_(SlotWords(bits)),
      mask_(SlotCount(entries) - 1),
      table_((mask_ + 1) * stride_, 0) {}

std::size_t FitnessMemo::EntriesFor(std::size_t bits, std::size_t pop_size) {
  // At most four slots an entry (SlotCount) of SlotWords each: 8 MiB.
  const std::size_t cap = (std::size_t{2} << 20) / (SlotWords(bits) * sizeof(std::uint64_t));
  // For 200 bits a slot is 3 + 4 words, 56 bytes, so the cap is 37449 entries; a population of
  // 1000 asks for 2000.
  return std::min(2 * pop_size, cap);
}

std::uint64_t FitnessMemo::TableBytes(std::size_t bits, std::size_t entries) {
  return kiv::SaturatingMul(kiv::SaturatingMul(SlotCount(entries), SlotWords(bits)), sizeof(std::uint64_t));
}

std::size_t FitnessMemo::SlotCount(std::size_t entries) {
  // The power of two lets mask_ replace a modulo: 2000 entries give 4096 slots.
  return std::bit_ceil(std::max<std::size_t>(entries * 2, 16));
}

bool FitnessMemo::Find(const kiv::BitVector& genome, std::uint64_t& hash, double& fitness) {
  hash = genome.Hash();
  return FindHashed(genome, hash, fitness);
}

bool FitnessMemo::FindHashed(const kiv::BitVector& genome, std::uint64_t hash, double& fitness) {
  if (genome.Length() != bit_count_) return false;
  for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
    std::uint64_t* slot = Slot((hash + probe) & mask_);
    // An empty slot does not end the search, since an entry further along may have outlived the
    // one here.
    if (!Live(slot) || slot[kHash] != hash) continue;
    bool same = true;
    for (std::size_t w = 0; w < word_count_ && same; ++w) same = slot[kHeaderWords + w] == genome.Words()[w];
    if (!same) continue;
    slot[kEpoch] = epoch_;  // still in use: kept for one more update
    std::memcpy(&fitness, &slot[kFitness], sizeof fitness);
    return true;
  }
  return false;
}

void FitnessMemo::Remember(const kiv::BitVector& genome, std::uint64_t hash, double fitness) {
  if (genome.Length() != bit_count_) return;
  for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
    std::uint64_t* slot = Slot((hash + probe) & mask_);
    // A live slot with the same hash is overwritten, even for another genome; if all probed slots
    // hold other live hashes, nothing is stored.
    if (Live(slot) && slot[kHash] != hash) continue;
    slot[kHash] = hash;
    slot[kEpoch] = epoch_;
    std::memcpy(&slot[kFitness], &fitness, sizeof fitness);
    std::copy(genome.Words(), genome.Words() + word_count_, slot + kHeaderWords);
    return;
  }
}
