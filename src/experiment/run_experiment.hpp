#pragma once
// Running one experiment whose settings have been accepted.

#include <ostream>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"

// Locks the working directory (a second run there is refused), seeds the
// run's generator, echoes the configuration on `out`, builds the NK world,
// runs every generation with their update numbers on `out` and writes the
// phylogeny whole; failures are thrown, memory that runs out as OutOfMemory
// naming what the run was doing.
void RunExperiment(NKConfig& config, std::ostream& out);

// The generation loop of a world that has been set up: from its update on
// up to MAX_GENS, the update number on `os`, then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os);
