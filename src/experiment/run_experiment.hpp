#pragma once
// Running one experiment whose settings have been accepted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"

// Where a run writes its files and who watches it.  The program runs with
// the defaults; a caller that runs several experiments in one process gives
// each its own directory, as the working directory is the process's.
struct RunOptions {
  // The directory of the run's files; empty: the working directory.
  std::filesystem::path directory;
  // Called before each update with its number; what it throws ends the run
  // there, as any failure of the run does.
  std::function<void(std::uint64_t update)> before_update;
  // Go on from the directory's checkpoint when there is one.
  bool resume = false;
  // Wall-clock seconds between checkpoints; 0 writes none (but on a stop).
  double checkpoint_every = 0;
  // SIGTERM, SIGINT, SIGHUP and SIGUSR1 stop the run at the next update with
  // a checkpoint (stop_signals.hpp): for the program, which owns its
  // process's signals, for the rest of the process.
  bool stop_on_signals = false;
  // Where the note of a resume goes ("nk-oee: resuming from update R"), if
  // anywhere.
  std::ostream* notes = nullptr;
};

// Locks the run's directory (a second run there is refused), seeds the
// run's generator, starts the run's record (run.json) for `command`, echoes
// the configuration on `out`, builds the NK world, runs every generation with
// their update numbers on `out`, writes the phylogeny whole and finishes the
// record with the hashes of the files.  Failures are thrown, and the record
// names them: memory that runs out as OutOfMemory naming what the run was
// doing, a failed `out` as a WriteError once the data files are complete.
//
// With `options.resume` and a checkpoint in the directory, the run goes on
// from it instead (saying so on `options.notes` and in the record, which
// keeps the attempts the checkpoint carried): the checkpoint is read whole,
// the world restored and the data files checked against the digests it
// recorded before any file is touched; then the data files are cut back to
// the lengths it recorded, and the update numbers on `out` go on from the
// first update it had still to run.  Otherwise a stale checkpoint is removed.  Between updates a
// checkpoint is written every `options.checkpoint_every` seconds, and when a
// stop signal came (with `options.stop_on_signals`), after which the run ends
// with kiv::Stopped (the record says "stopped").  A run that finishes
// removes its checkpoint.
void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command,
                   const RunOptions& options = {});

// The generation loop of a world that has been set up: from its update on
// up to MAX_GENS, `before_update` (when given), the update number on `os`,
// then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t update)>& before_update = {});
