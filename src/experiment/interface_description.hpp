#pragma once
// The program's outward interface as data, the answer of --describe: every
// setting (name, group, type, default, help text, aliases, rules), the
// selection schemes and kinds of environment change with their codes, the
// files a run writes with their columns, and the period of the seeds'
// streams.  The Python package, the tools and the tests read it from there
// instead of keeping copies of their own.

#include <string>

#include "experiment/nk_config.hpp"

// The description as indented JSON; `config` gives the settings and their
// defaults, so it must be as NKConfig() makes it.
std::string DescribeInterface(const NKConfig& config);
