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
};

// Locks the run's directory (a second run there is refused), seeds the
// run's generator, starts the run's record (run.json) for `command`, echoes
// the configuration on `out`, builds the NK world, runs every generation with
// their update numbers on `out`, writes the phylogeny whole and finishes the
// record with the hashes of the files.  Failures are thrown, and the record
// names them: memory that runs out as OutOfMemory naming what the run was
// doing, a failed `out` as a WriteError once the data files are complete.
void RunExperiment(NKConfig& config, std::ostream& out, const std::vector<std::string>& command,
                   const RunOptions& options = {});

// The generation loop of a world that has been set up: from its update on
// up to MAX_GENS, `before_update` (when given), the update number on `os`,
// then the world's Step.
void RunGenerations(NKWorld& world, std::ostream& os,
                    const std::function<void(std::uint64_t update)>& before_update = {});
