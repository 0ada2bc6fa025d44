#pragma once
// Running one experiment whose settings have been accepted.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_flags.hpp"

// Locks the working directory (a second run there is refused), seeds the
// run's generator, starts the run's record (run.json) for `command`, echoes
// the configuration on `out`, builds the NK world, runs every generation with
// their update numbers on `out`, writes the phylogeny whole and finishes the
// record with the hashes of the files.  Failures are thrown, and the record
// names them: memory that runs out as OutOfMemory naming what the run was
// doing, a failed `out` as a WriteError once the data files are complete.
//
// With `flags.resume` and a checkpoint in the directory, the run goes on
// from it instead (saying so on `err` and in the record): the data files are
// cut back to the lengths it recorded, the world is restored, and the update
// numbers on `out` go on from the first update it had still to run.
// Otherwise a stale checkpoint is removed.  Between updates a checkpoint is
// written every `flags.checkpoint_every` seconds, and when a stop signal
// came, after which the run ends with kiv::Stopped (the record says
// "stopped").  A run that finishes removes its checkpoint.
void RunExperiment(NKConfig& config, const RunFlags& flags, std::ostream& out, std::ostream& err,
                   const std::vector<std::string>& command);

// The generation loop of a world that has been set up or restored: from its
// update on up to MAX_GENS, `before_update` with the update (when given),
// the update number on `os`, then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t)>& before_update = {});
