#include "experiment/run_time_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "experiment/run_choices.hpp"

namespace {

// Measured with the release build on one core (see the README's "Checking
// settings"): runs of K 10, N 25 to 800 and POP_SIZE 100 to 10000.
constexpr double kSecondsPerOrganism = 0.15e-6;
constexpr double kSecondsPerOrganismBit = 2.1e-9;
constexpr double kSecondsPerOrganismSquaredBit = 7.6e-12;
constexpr double kRandomSelectionFactor = 1.31;
constexpr double kSecondsPerSharingPair = 98e-9;
constexpr double kSecondsPerSharingPairWord = 7e-9;
constexpr double kSecondsPerFirstGenomeBit = 80e-9;
constexpr double kSecondsPerLandscapeEntry = 26e-9;

}  // namespace

double EstimateRunSeconds(const NKConfig& config) {
  const double n = config.N();
  const double organisms = config.POP_SIZE();
  const double generations = static_cast<double>(config.MAX_GENS()) + 1;
  double per_organism =
      kSecondsPerOrganism + kSecondsPerOrganismBit * n + kSecondsPerOrganismSquaredBit * n * n;
  const std::optional<Selection> selection = SelectionFromCode(config.SELECTION());
  if (selection == Selection::kRandom) {
    per_organism *= kRandomSelectionFactor;
  } else if (selection == Selection::kSharedTournament) {
    per_organism += organisms * (kSecondsPerSharingPair + kSecondsPerSharingPairWord * std::ceil(n / 64));
  }
  // A replaced landscape is drawn again at every change.
  double landscapes = 1;
  if (ChangeTypeFromCode(config.CHANGE_TYPE()) == ChangeType::kReplace) {
    landscapes += std::floor((generations - 1) / std::max<double>(config.CHANGE_RATE(), 1));
  } else {
    landscapes = 2;
  }
  const double landscape_entries =
      n * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(config.K(), 63)) + 1);
  return organisms * generations * per_organism + organisms * n * kSecondsPerFirstGenomeBit +
         landscapes * landscape_entries * kSecondsPerLandscapeEntry;
}
