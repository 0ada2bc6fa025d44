/*
 * Computes a genome's skeleton site by site, each entry being either the genome's bit or
 * kNullSite. Begin binds the scratch to one landscape and genome, and must run before the first
 * Verdict for that pair. Verdict settles a site from the integer change of the draws where that
 * exceeds the margin, and otherwise through FullVerdict. Compute asks for every site, while Derive
 * asks only for those near a changed bit and falls back to Compute when copying is not possible or
 * not worthwhile.
 */
#include "experiment/nk_skeleton.hpp"

#include <algorithm>
#include <bit>

#include "core/failure.hpp"

namespace {

// Twice the worst-case error of an N-term fitness sum, in units of 10^-9,
// doubled again for a safe margin.
double DecisiveMarginUnits(std::size_t n) {
  // N = 1000 gives a margin of about 0.44, so a change of one unit decides; N = 2000 gives about
  // 1.78, so one unit goes to the full evaluation.
  const double u = 0x1p-53;
  const double terms = static_cast<double>(n);
  const double gamma = terms * u / (1 - terms * u);
  return 2 * 2 * (terms * u + gamma * terms) * 1e9;
}

}  // namespace

void NKSkeletonizer::Begin(const NKLandscape& landscape, const kiv::BitVector& genome) {
  KIV_ASSERT(genome.Length() == landscape.GetN());
  landscape_ = &landscape;
  genome_ = &genome;
  margin_units_ = DecisiveMarginUnits(landscape.GetN());
  if (states_.size() != landscape.GetN()) {
    states_.assign(landscape.GetN(), 0);
    state_epoch_.assign(landscape.GetN(), 0);
    epoch_ = 0;
  }
  // Moving to a new epoch makes every cached window state stale without touching the arrays.
  if (++epoch_ == 0) {  // the epoch wrapped: forget every state explicitly
    std::fill(state_epoch_.begin(), state_epoch_.end(), 0);
    epoch_ = 1;
  }
  base_known_ = false;
}

std::int8_t NKSkeletonizer::FullVerdict(std::size_t i) {
  if (!base_known_) {
    base_fitness_ = landscape_->GenomeFitness(*genome_);
    working_ = *genome_;
    base_known_ = true;
  }
  const bool bit = genome_->ReadBit(i);
  working_.FlipBit(i);
  const double mutant = landscape_->GenomeFitness(working_);
  // Restores working_ to the genome, which the next site's flip relies on.
  working_.WriteBit(i, bit);
  // The comparison is strict: a mutant of equal fitness leaves the site null.
  return mutant < base_fitness_ ? static_cast<std::int8_t>(bit) : kiv::kNullSite;
}

// Inlined, so that a verdict costs what it cost before there were layouts.
template <NKLandscape::Layout layout>
[[gnu::always_inline]] inline std::int64_t NKSkeletonizer::DrawChange(std::size_t i) {
  const std::size_t n = landscape_->GetN();
  const std::size_t k = landscape_->GetK();
  std::int64_t change = 0;
  for (std::size_t b = 0; b <= k; ++b) {
    // Site i - b reads bit i at offset b, around the wrap: with N = 10, i = 1 and b = 3 it is site
    // 8.
    const std::size_t site = i >= b ? i - b : i + n - b;
    const std::uint32_t state = State(site);
    change += landscape_->GetDrawIn<layout>(site, state ^ (std::uint32_t{1} << b)) -
              landscape_->GetDrawIn<layout>(site, state);
  }
  return change;
}

std::int8_t NKSkeletonizer::Verdict(std::size_t i, bool& derivable) {
  const std::size_t n = landscape_->GetN();
  const std::size_t k = landscape_->GetK();
  if (k >= n) {
    derivable = false;
    return FullVerdict(i);
  }
  const std::int64_t change = landscape_->GetLayout() == NKLandscape::Layout::kDraws
                                  ? DrawChange<NKLandscape::Layout::kDraws>(i)
                                  : DrawChange<NKLandscape::Layout::kQuotients>(i);
  if (static_cast<double>(change) < -margin_units_) return static_cast<std::int8_t>(genome_->ReadBit(i));
  if (static_cast<double>(change) > margin_units_) return kiv::kNullSite;
  derivable = false;
  return FullVerdict(i);
}

kiv::SkeletonRecord NKSkeletonizer::Compute(const NKLandscape& landscape, const kiv::BitVector& genome) {
  Begin(landscape, genome);
  kiv::SkeletonRecord record;
  record.derivable = true;
  record.sites.resize(genome.Length());
  for (std::size_t i = 0; i < genome.Length(); ++i) record.sites[i] = Verdict(i, record.derivable);
  return record;
}

kiv::SkeletonRecord NKSkeletonizer::Derive(const NKLandscape& landscape, const kiv::BitVector& genome,
                                           const kiv::BitVector& relative_genome,
                                           const kiv::SkeletonRecord& relative) {
  const std::size_t n = landscape.GetN();
  const std::size_t k = landscape.GetK();
  if (!relative.derivable || k >= n || relative_genome.Length() != genome.Length() ||
      relative.sites.size() != n) {
    return Compute(landscape, genome);
  }
  dirty_.assign(n, 0);
  std::size_t changed = 0;
  const std::size_t reach = 2 * k + 1;
  for (std::size_t w = 0; w < genome.NumWords(); ++w) {
    for (std::uint64_t diff = genome.Words()[w] ^ relative_genome.Words()[w]; diff; diff &= diff - 1) {
      // Once the dirty ranges could cover the genome, a full computation costs no more.
      if (++changed * reach >= n) return Compute(landscape, genome);
      const std::size_t bit = w * 64 + static_cast<std::size_t>(std::countr_zero(diff));
      // Marks bit - K to bit + K; adding N first keeps the unsigned sum from going below zero.
      // With N = 10, K = 2 and bit 0: sites 8, 9, 0, 1, 2.
      for (std::size_t d = 0; d < reach; ++d) dirty_[(bit + n - k + d) % n] = 1;
    }
  }
  if (changed == 0) return relative;
  Begin(landscape, genome);
  kiv::SkeletonRecord record;
  record.derivable = true;
  record.sites = relative.sites;
  for (std::size_t i = 0; i < n; ++i) {
    if (dirty_[i]) record.sites[i] = Verdict(i, record.derivable);
  }
  return record;
}
