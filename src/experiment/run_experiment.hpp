#pragma once
// Running one experiment whose settings have been accepted.

#include "experiment/nk_config.hpp"

// Seeds the run's generator, echoes the configuration on standard output,
// builds the NK world and runs every generation; returns the exit status.
int RunExperiment(NKConfig& config);
