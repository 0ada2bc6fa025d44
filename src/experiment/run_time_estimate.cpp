#include "experiment/run_time_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/failure.hpp"
#include "experiment/run_choices.hpp"

namespace {

// Fitted (least squares on relative errors, no constant below zero) to the
// wall times of the runs of `run_bench`'s tables (its targets, scaling rows
// and study sizes: 59 runs from 0.07 s to 9 s, the fastest of three each),
// five runs of fitness sharing with SHARING_THRESHOLD from a quarter of N to
// N, and one of 10^6 organisms for 2000 updates (627 s), measured with the
// release build on the reference machine; `tools/estimate_scale.py` scales
// the whole model to another machine by one factor.
//
// Every organism of every generation costs a fixed part (its selection, its
// birth and death, its place in the phylogeny: the scheme's, in
// selection_schemes.def), more as the population outgrows the caches, and a
// part per site (its mutation draws).  An offspring that a mutation made new
// (1 - (1 - MUT_RATE)^N of them) costs a part for its taxon and tracks (the
// scheme's too) and a part per site for its fitness.
// Per organism, generation and doubling of POP_SIZE beyond 1000.
constexpr double kSecondsPerOrganismDoubling = 6.99e-9;
constexpr double kSecondsPerOrganismSite = 0.496e-9;
constexpr double kSecondsPerNewGenomeSite = 0.403e-9;
// Fitness sharing: each organism's niche reads its genome's sites, and each
// pair of new genomes within the threshold of each other is compared (the
// share of such pairs taken as twice the threshold over N, at most all).
// Where the threshold lies between about half the genome and all of it,
// sharing keeps the population spread and most pairs of organisms close,
// and each such pair costs more the longer the genome (as N^1.5, fitted
// over N 50 to 400).
constexpr double kSharedSecondsPerOrganismSite = 0.924e-9;
constexpr double kSharedSecondsPerClosePair = 0.142e-9;
constexpr double kSharedSecondsPerSpreadPair = 0.465e-12;
// The first generation (random genomes, every one a taxon of its own), per
// genome bit, and each landscape table drawn, per entry.
constexpr double kSecondsPerFirstGenomeBit = 13.0e-9;
constexpr double kSecondsPerLandscapeEntry = 9.77e-9;
// The population from which the caches no longer hold a generation.
constexpr double kCachedOrganisms = 1000;

}  // namespace

double EstimateRunSeconds(const NKConfig& config) {
  const double n = config.N();
  const double organisms = config.POP_SIZE();
  const double generations = static_cast<double>(config.MAX_GENS()) + 1;
  // The settings check refuses a code of no scheme before anything is
  // estimated; past it, every scheme brings its costs.
  const std::optional<Selection> selection = SelectionFromCode(config.SELECTION());
  if (!selection)
    throw kiv::InternalError("a time estimate of SELECTION " + std::to_string(config.SELECTION()));
  const SelectionScheme& scheme = SchemeOf(*selection);
  // The chance that an offspring differs from its parent.
  const double mutation = std::clamp(config.MUT_RATE(), 0.0, 1.0);
  const double new_genome = 1 - std::pow(1 - mutation, n);
  const double doublings = std::log2(std::max(organisms, kCachedOrganisms) / kCachedOrganisms);
  double per_organism = scheme.seconds_per_organism + kSecondsPerOrganismDoubling * doublings +
                        kSecondsPerOrganismSite * n +
                        new_genome * (scheme.seconds_per_new_genome + kSecondsPerNewGenomeSite * n);
  double per_generation = 0;
  if (scheme.shares_fitness) {
    per_organism += kSharedSecondsPerOrganismSite * n;
    const double new_genomes = organisms * new_genome;
    const double threshold = config.SHARING_THRESHOLD();
    const double close = n > 0 ? std::clamp(2 * threshold / n, 0.0, 1.0) : 1.0;
    per_generation += kSharedSecondsPerClosePair * new_genomes * new_genomes * close;
    if (n > 0 && threshold >= 0.45 * n && threshold <= n) {
      per_generation += kSharedSecondsPerSpreadPair * organisms * organisms * std::pow(n, 1.5);
    }
  }
  // A replaced landscape is drawn again at every change; two alternate.
  double landscapes = 2;
  if (ChangeTypeFromCode(config.CHANGE_TYPE()) != ChangeType::kAlternate) {
    landscapes = 1 + std::floor((generations - 1) / std::max<double>(config.CHANGE_RATE(), 1));
  }
  const double landscape_entries =
      n * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(config.K(), 63)) + 1);
  return generations * (organisms * per_organism + per_generation) +
         organisms * n * kSecondsPerFirstGenomeBit +
         landscapes * landscape_entries * kSecondsPerLandscapeEntry;
}
