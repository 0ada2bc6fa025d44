#pragma once
// The experiment's mutation: a re-draw, not a flip.  Each site of a genome is
// re-drawn with probability `mut_rate` and then keeps its old value half of
// the time.  Site by site that is one DrawChance(mut_rate) and, when it is
// true, one DrawChance(0.5) for the new bit, bit 0 first.
//
// There are two kernels: the plain one, which is that definition, and the
// one that runs, which takes the same draws in blocks, marks the draws that
// re-draw a site in a mask (in vector registers where the processor has
// them) and goes from mark to mark.  Both return
// the number of sites re-drawn, and leave the genome and the generator in
// the same state.
//
// The draws never read the genome, so the kernel that runs comes in two
// halves, one deciding the re-drawn sites and their bits and a
// writer applying them: MutateInBlocks writes each one into the genome as it
// is decided; DrawRedraws lists them, for ApplyRedraws to write later into
// any genome of that length.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"

// One re-drawn site and the bit it takes.
struct Redraw {
  std::uint32_t site;
  bool bit;
};

// The raw draws below `redraw` re-draw a site, and the bit draws below
// `one` make it 1 (Random::ChanceBound): the same for every genome of a run.
struct RedrawBounds {
  explicit RedrawBounds(double mut_rate)
      : redraw(kiv::Random::ChanceBound(mut_rate)), one(kiv::Random::ChanceBound(0.5)) {}
  std::int32_t redraw;
  std::int32_t one;
};

std::size_t MutateSiteBySite(kiv::BitVector& genome, kiv::Random& random, double mut_rate);
std::size_t MutateInBlocks(kiv::BitVector& genome, kiv::Random& random, double mut_rate);
// The draws of MutateInBlocks for a genome of `sites` sites at the rate of
// `bounds`, in its order; the re-drawn sites are appended to `redraws` in
// ascending order.
std::size_t DrawRedraws(std::size_t sites, kiv::Random& random, RedrawBounds bounds,
                        std::vector<Redraw>& redraws);
// Writes the listed bits into `genome`: what MutateInBlocks would have
// written with the draws that listed them.
inline void ApplyRedraws(kiv::BitVector& genome, const Redraw* begin, const Redraw* end) {
  for (; begin != end; ++begin) genome.WriteBit(begin->site, begin->bit);
}
