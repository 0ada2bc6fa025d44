#pragma once
// Running one experiment whose settings have been accepted.

#include <ostream>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"

// Locks the working directory (a second run there is refused), seeds the
// run's generator, starts the run's record (run.json) for `command`, echoes
// the configuration on `out`, builds the NK world, runs every generation with
// their update numbers on `out`, writes the phylogeny whole and finishes the
// record with the hashes of the files.  Failures are thrown, and the record
// names them: memory that runs out as OutOfMemory naming what the run was
// doing, a failed `out` as a WriteError once the data files are complete.
void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command);

// The generation loop of a world that has been set up: from its update on
// up to MAX_GENS, the update number on `os`, then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os);
