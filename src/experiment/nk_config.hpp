#pragma once
// The settings of an NK experiment: every knob of a run, with its type,
// default and description.

#include <cstdint>

#include "settings/config.hpp"

// Every setting can be overridden from the command line; none is a constant.
// Values are read through the accessor named after each setting and written
// only through the registry (Set, the command line), which converts text to
// the setting's type.  Whether a combination of values can run is decided by
// CheckSettings, not here.
class NKConfig : public kiv::Config {
 public:
  NKConfig();

  std::uint32_t K() const { return K_; }
  std::uint32_t N() const { return N_; }
  int SEED() const { return SEED_; }
  std::uint32_t POP_SIZE() const { return POP_SIZE_; }
  std::uint32_t MAX_GENS() const { return MAX_GENS_; }
  double MUT_RATE() const { return MUT_RATE_; }
  std::uint32_t CHANGE_RATE() const { return CHANGE_RATE_; }
  std::uint32_t CHANGE_TYPE() const { return CHANGE_TYPE_; }
  std::uint32_t SELECTION() const { return SELECTION_; }
  int TOURNAMENT_SIZE() const { return TOURNAMENT_SIZE_; }
  int SOVEL_RESOLUTION() const { return SOVEL_RESOLUTION_; }
  int FILTER_LENGTH() const { return FILTER_LENGTH_; }
  double SHARING_THRESHOLD() const { return SHARING_THRESHOLD_; }
  double SHARING_ALPHA() const { return SHARING_ALPHA_; }

 private:
  // Filled from the declared default texts by the constructor.
  std::uint32_t K_{};
  std::uint32_t N_{};
  int SEED_{};
  std::uint32_t POP_SIZE_{};
  std::uint32_t MAX_GENS_{};
  double MUT_RATE_{};
  std::uint32_t CHANGE_RATE_{};
  std::uint32_t CHANGE_TYPE_{};
  std::uint32_t SELECTION_{};
  int TOURNAMENT_SIZE_{};
  int SOVEL_RESOLUTION_{};
  int FILTER_LENGTH_{};
  double SHARING_THRESHOLD_{};
  double SHARING_ALPHA_{};
};
