#pragma once
// Settings that a run accepts but that make part of what it writes hold
// nothing: the run goes ahead, and the warning says so before it starts
// (in the answer of --check, in run.json and from the Python package).

#include <string>
#include <vector>

#include "experiment/nk_config.hpp"

// One line for each part of the output that these settings leave without
// meaning, in the order of the files; empty for most settings.  Only
// settings that pass the settings check are asked about.  The one there is:
// a persistence window that no update of the run fills, so that every row of
// oee.csv holds the 0 of its warm-up.
std::vector<std::string> FindSettingWarnings(const NKConfig& config);
