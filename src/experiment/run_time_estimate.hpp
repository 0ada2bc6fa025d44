#pragma once
// How long a run of given settings takes, estimated before it starts, so that
// a sweep can ask a cluster for the time its runs need without running them.

#include "experiment/nk_config.hpp"

// The wall time in seconds of a run of these settings on the reference
// machine (one core of the machine the costs below were measured on; see
// run_time_estimate.cpp), from a model of what a run does: every generation
// costs each organism a fixed part, a part per doubling of the population
// beyond 1000 and a part per site, each new genome a part and a part per
// site, fitness sharing each close pair, the first generation each genome
// bit, and each landscape drawn each of its N x 2^(K+1) entries.  The course
// of evolution is not counted; `run_bench` prints the estimate over the
// measured time of every run it makes.
double EstimateRunSeconds(const NKConfig& config);
