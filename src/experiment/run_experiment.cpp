#include "experiment/run_experiment.hpp"

#include <iostream>

#include "core/fatal.hpp"
#include "experiment/configuration_echo.hpp"

// The world is not built yet: the run ends after the configuration echo.
int RunExperiment(NKConfig& config) {
  PrintConfiguration(config, std::cout);
  return kiv::exit_status::kSuccess;
}
