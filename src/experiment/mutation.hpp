#pragma once
// The experiment's mutation: a re-draw, not a flip.  Each site of a genome is
// re-drawn with probability `mut_rate` and then keeps its old value half of
// the time.  Site by site that is one DrawChance(mut_rate) and, when it is
// true, one DrawChance(0.5) for the new bit, bit 0 first.
//
// There are two kernels: the plain one, which is that definition, and the
// one that runs, which takes the same draws in blocks and skips the sites
// that re-draw nothing sixteen at a time in vector registers.  Both return
// the number of sites re-drawn, and leave the genome and the generator in
// the same state.

#include <cstddef>

#include "core/bit_vector.hpp"
#include "core/random.hpp"

std::size_t MutateSiteBySite(kiv::BitVector& genome, kiv::Random& random, double mut_rate);
std::size_t MutateInBlocks(kiv::BitVector& genome, kiv::Random& random, double mut_rate);
