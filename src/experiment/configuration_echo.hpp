#pragma once
// The configuration echo that opens the standard output of a run.

#include <ostream>

#include "experiment/nk_config.hpp"

// The banner, the configuration text of every group, and the closing rule
// followed by an empty line; every line is flushed.
void PrintConfiguration(const NKConfig& config, std::ostream& os);
