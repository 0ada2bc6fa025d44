#pragma once
// Running one experiment whose settings have been accepted.

#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_flags.hpp"

// Locks the working directory (a second run there is refused), seeds the
// run's generator, echoes the configuration on `out`, builds the NK world,
// runs every generation with their update numbers on `out` and writes the
// phylogeny whole; failures are thrown, memory that runs out as OutOfMemory
// naming what the run was doing.
//
// With `flags.resume` and a checkpoint in the directory, the run goes on
// from it instead (saying so on `err`): the data files are cut back to the
// lengths it recorded and the world is restored, and the update numbers on
// `out` go on from the first update it had still to run.  Otherwise a stale
// checkpoint is removed.  Between updates a checkpoint is written every
// `flags.checkpoint_every` seconds, and when a stop signal came, after which
// the run ends with kiv::Stopped.  A run that finishes removes its checkpoint.
void RunExperiment(NKConfig& config, const RunFlags& flags = {}, std::ostream& out = std::cout,
                   std::ostream& err = std::cerr);

// The generation loop of a world that has been set up or restored: from its
// update on up to MAX_GENS, `before_update` with the update (when given),
// the update number on `os`, then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t)>& before_update = {});
