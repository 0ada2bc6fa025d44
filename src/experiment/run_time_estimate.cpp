#include "experiment/run_time_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "experiment/run_choices.hpp"

namespace {

// Fitted (non-negative least squares on relative errors) to 108 runs of the
// release build on the reference machine: 101 and 1001 generations of N 50,
// 200 and 800, K 10, POP_SIZE 300, 1000 and 3000 and MUT_RATE 0.002 and 0.01
// under each selection.  A generation costs each organism a fixed part and,
// when its genome is new (a mutation hit it), a part per genome bit for its
// taxon, skeleton and tracks; under fitness sharing a new genome also costs
// a part for each other organism, which its niche is compared with.
struct SelectionCosts {
  double organism;        // seconds per organism and generation
  double new_genome_bit;  // seconds per bit of each new genome
};
constexpr SelectionCosts kTournamentCosts{0.245e-6, 4.39e-9};
constexpr SelectionCosts kSharedCosts{0.235e-6, 7.29e-9};
constexpr SelectionCosts kRandomCosts{0.162e-6, 3.50e-9};
constexpr double kSecondsPerNewGenomeNeighbour = 1.03e-9;
// The first generation (random genomes, every one a taxon of its own), per
// genome bit, and each landscape table drawn, per entry: measured on earlier
// versions of the program, whose set-up has not changed since.
constexpr double kSecondsPerFirstGenomeBit = 80e-9;
constexpr double kSecondsPerLandscapeEntry = 26e-9;

}  // namespace

double EstimateRunSeconds(const NKConfig& config) {
  const double n = config.N();
  const double organisms = config.POP_SIZE();
  const double generations = static_cast<double>(config.MAX_GENS()) + 1;
  const std::optional<Selection> selection = SelectionFromCode(config.SELECTION());
  const SelectionCosts costs = selection == Selection::kRandom             ? kRandomCosts
                               : selection == Selection::kSharedTournament ? kSharedCosts
                                                                           : kTournamentCosts;
  // The chance that an offspring differs from its parent.
  const double mutation = std::clamp(config.MUT_RATE(), 0.0, 1.0);
  const double new_genome = 1 - std::pow(1 - mutation, n);
  double per_organism = costs.organism + costs.new_genome_bit * n * new_genome;
  if (selection == Selection::kSharedTournament) {
    per_organism += kSecondsPerNewGenomeNeighbour * organisms * new_genome;
  }
  // A replaced landscape is drawn again at every change; two alternate.
  double landscapes = 2;
  if (ChangeTypeFromCode(config.CHANGE_TYPE()) != ChangeType::kAlternate) {
    landscapes = 1 + std::floor((generations - 1) / std::max<double>(config.CHANGE_RATE(), 1));
  }
  const double landscape_entries =
      n * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(config.K(), 63)) + 1);
  return organisms * generations * per_organism + organisms * n * kSecondsPerFirstGenomeBit +
         landscapes * landscape_entries * kSecondsPerLandscapeEntry;
}
