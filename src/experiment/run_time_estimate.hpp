#pragma once
// How long a run of given settings takes, estimated before it starts, so that
// a sweep can ask a cluster for the time its runs need without running them.

#include "experiment/nk_config.hpp"

// The wall time in seconds of a run of these settings on the reference
// machine (one core of the machine the costs below were measured on; see
// run_time_estimate.cpp), from a model of what a run does: every generation
// costs each organism a fixed part and a part per genome bit, fitness
// sharing each pair of organisms, the first generation each genome bit, and
// each landscape drawn each of its N x 2^(K+1) entries.  The mutation rate
// and the course of evolution are not counted; measured runs lie within the
// bounds the README gives.
double EstimateRunSeconds(const NKConfig& config);
