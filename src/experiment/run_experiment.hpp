#pragma once
// Running one experiment whose settings have been accepted.

#include <ostream>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"

// Seeds the run's generator, echoes the configuration on standard output,
// builds the NK world and runs every generation; returns the exit status.
int RunExperiment(NKConfig& config);

// The generation loop of a world that has been set up: MAX_GENS + 1 times,
// the update number on `os`, selection, then the world's update.
void RunGenerations(NKWorld& world, std::ostream& os);
