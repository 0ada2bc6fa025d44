/*
 * Warns when a run would end before its persistence window is first full.
 */
#include "experiment/settings_warnings.hpp"

#include <cstdint>

#include "experiment/nk_world.hpp"

std::vector<std::string> FindSettingWarnings(const NKConfig& config) {
  std::vector<std::string> warnings;
  // The last update a run makes is MAX_GENS.
  if (NKWorld::tracker_t::FirstFullUpdate(config.FILTER_LENGTH(), config.SOVEL_RESOLUTION()) >
      std::uint64_t{config.MAX_GENS()}) {
    // With FILTER_LENGTH 10 and SOVEL_RESOLUTION 10 the window is first full at update 10, so
    // MAX_GENS 9 warns and 10 does not.
    warnings.push_back("the persistence window of FILTER_LENGTH " + std::to_string(config.FILTER_LENGTH()) +
                       " never fills in MAX_GENS " + std::to_string(config.MAX_GENS()) +
                       " updates: oee.csv will hold no metrics");
  }
  return warnings;
}
