#pragma once
// The close pairs of a set of equal-length genomes: every pair whose Hamming
// distance is below a cut, with that distance.  This is the quadratic part of
// fitness sharing, so there are four finders: a portable one, one with the
// processor's popcount instruction, one that compares a genome with eight
// others at once in two 256-bit registers, and one that does so in one
// 512-bit register with a popcount instruction for each lane.  FindClosePairs takes the fastest the
// machine runs, chosen at run time.  A distance is an integer whichever finder
// counts it, so every build and every machine finds the same pairs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu_features.hpp"

namespace kiv::internal {

// Two distinct genomes (by their index) closer than the cut.
struct ClosePair {
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t distance;
};

// The `count` genomes of `word_count` words each, stored one after the other
// in `words`, the cut, and the most pairs wanted.
struct PairSearch {
  const std::uint64_t* words;
  std::size_t count;
  std::size_t word_count;
  std::uint32_t cut;
  std::size_t max_pairs;
};
// Every pair a < b whose distance is below the cut, appended to `pairs` in
// ascending (a, b) order; false, with `pairs` incomplete, when there are more
// than `max_pairs`.  `columns` is the vector finder's scratch (the genomes
// transposed, word by word), kept by the caller so that it is reused; the
// wide finder uses it too.
bool FindClosePairsPortable(const PairSearch& search, std::vector<ClosePair>& pairs);
bool FindClosePairsPopcount(const PairSearch& search, std::vector<ClosePair>& pairs);
bool FindClosePairsVector(const PairSearch& search, std::vector<std::uint64_t>& columns,
                          std::vector<ClosePair>& pairs);
bool FindClosePairsWide(const PairSearch& search, std::vector<std::uint64_t>& columns,
                        std::vector<ClosePair>& pairs);
bool FindClosePairs(const PairSearch& search, std::vector<std::uint64_t>& columns,
                    std::vector<ClosePair>& pairs);

// A genome (by its index) closer than the cut to a given one.
struct CloseGenome {
  std::uint32_t index;
  std::uint32_t distance;
};
// Every genome of the search closer than its cut to `genome` (of the same
// word count), appended to `close` in ascending index order; the cap is not
// used, as there are at most `count`.  The variant with the popcount
// instruction where the machine has it.
void FindCloseGenomesPortable(const PairSearch& search, const std::uint64_t* genome,
                              std::vector<CloseGenome>& close);
void FindCloseGenomesPopcount(const PairSearch& search, const std::uint64_t* genome,
                              std::vector<CloseGenome>& close);
void FindCloseGenomes(const PairSearch& search, const std::uint64_t* genome, std::vector<CloseGenome>& close);

}  // namespace kiv::internal
