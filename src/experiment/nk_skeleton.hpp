#pragma once
// NKSkeletonizer: exact skeletons on an NK landscape without N + 1 full
// fitness evaluations.
//
// Flipping bit i changes only the windows that contain it (the K + 1 sites
// i - K .. i when K < N).  Every table entry is the double nearest to an
// integer draw divided by 10^9, so the exact change of the fitness sum is
// the integer sum of the changed draws, in units of 10^-9.  The two sums
// that Skeletonize compares (genome and mutant, N terms each, added in site
// order) are each within B = N*u + gamma(N-1)*N of their exact values
// (u = 2^-53, entries below 1).  So when the exact change exceeds 2B in
// magnitude, its sign decides the strict comparison exactly; that holds for
// every non-zero change up to N of about 2000.  Otherwise (an exact change of
// 0, or a very long genome) the site falls back to the two full evaluations
// that Skeletonize makes.  For K >= N every site is evaluated in full.
//
// A descendant differs from its relative in a few bits: only the sites
// within K of a changed bit (around the wrap) can change their verdict, so
// Derive recomputes those and copies the rest, unless a verdict of the
// relative needed the full evaluation (it depends on the whole genome).

#include <cstdint>
#include <vector>

#include "core/bit_vector.hpp"
#include "experiment/nk_landscape.hpp"
#include "metrics/skeleton_source.hpp"

class NKSkeletonizer {
 public:
  kiv::SkeletonRecord Compute(const NKLandscape& landscape, const kiv::BitVector& genome);
  kiv::SkeletonRecord Derive(const NKLandscape& landscape, const kiv::BitVector& genome,
                             const kiv::BitVector& relative_genome, const kiv::SkeletonRecord& relative);

 private:
  // Prepares the per-genome scratch: no window state is known yet.
  void Begin(const NKLandscape& landscape, const kiv::BitVector& genome);
  std::uint32_t State(std::size_t site) {
    if (state_epoch_[site] != epoch_) {
      states_[site] = landscape_->SiteState(*genome_, site);
      state_epoch_[site] = epoch_;
    }
    return states_[site];
  }
  // The entry of site i; clears `derivable` when it needed the full evaluation.
  std::int8_t Verdict(std::size_t i, bool& derivable);
  std::int8_t FullVerdict(std::size_t i);
  // The exact change of the fitness sum, in units of 10^-9, when bit i flips.
  template <NKLandscape::Layout layout>
  std::int64_t DrawChange(std::size_t i);

  const NKLandscape* landscape_ = nullptr;
  const kiv::BitVector* genome_ = nullptr;
  double margin_units_ = 0.0;
  std::vector<std::uint32_t> states_;
  std::vector<std::uint32_t> state_epoch_;
  std::uint32_t epoch_ = 0;
  std::vector<std::uint8_t> dirty_;
  kiv::BitVector working_;
  double base_fitness_ = 0.0;
  bool base_known_ = false;
};
