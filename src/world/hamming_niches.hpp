#pragma once
// HammingNiches: the niches of fitness sharing for a whole population of
// equal-length genomes under the Hamming distance, in bulk.
//
// A niche is a sum over the population, slot by slot in ascending order, of
// one term per member, and the term depends only on the integer distance
// from 0 to the genome length.  So:
// - the terms come from a table made once with the very pow on the very
//   operands that the definition uses, so they are the same doubles;
// - members with equal genomes have equal niches, and every distance is
//   measured once per pair of distinct genomes (the distance is symmetric);
// - the table ends in a run of zero terms (beyond the threshold, with the
//   usual positive alpha), and a zero term leaves a sum that started at +0.0
//   and holds no negative term unchanged, so those terms are skipped: a
//   distance is measured only until it reaches that run, and a niche adds
//   only the members it has a non-zero term for, still in slot order.
//
// The close pairs come from FindClosePairs, which counts distances with the
// fastest instructions the machine has; a distance is an integer either way,
// so every build gives the same results.
//
// Everything is kept in buffers that grow to the largest population seen and
// are then reused: loading a population and computing niches allocate
// nothing once they have that size.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bit_vector.hpp"
#include "world/close_pairs.hpp"
#include "world/member.hpp"

namespace kiv {

// The term a member at `distance` adds to a niche: 1 - (distance / threshold)^alpha,
// with a negative term counted as 0 (a NaN term stays NaN).
inline double NicheTerm(double distance, double threshold, double alpha) {
  const double term = 1 - std::pow(distance / threshold, alpha);
  return (0 > term) ? 0 : term;
}

class HammingNiches {
 public:
  // The most close pairs that a bulk computation keeps (12 bytes each, and
  // two neighbours of 8 bytes): a population whose genotypes are nearly all
  // close to each other would otherwise need memory quadratic in its size.
  // Beyond it every niche is computed alone, which needs none.
  static constexpr std::size_t kMaxPairs = std::size_t{1} << 21;

  HammingNiches(double threshold, double alpha, std::size_t max_pairs = kMaxPairs);

  // The most bytes a population of `members` ever holds here.
  static std::uint64_t BytesFor(std::uint64_t members);

  // Whether the last bulk computation found more close pairs than it keeps
  // and computed every niche alone.
  bool FellBackToAlone() const noexcept { return fell_back_; }

  // Takes in a population (a null slot is empty).  False, and nothing is
  // taken, when its genomes are not all of one length.
  bool Load(std::span<const Member<BitVector>> population);

  // The distinct genomes of the loaded population (its genotypes), numbered
  // from 0 in the order of their first members: how many there are, the
  // genotype of the member at `slot`, and the first member of each.
  std::size_t GenotypeCount() const noexcept { return hashes_.size(); }
  std::uint32_t GenotypeAt(std::size_t slot) const { return genotype_of_[slot]; }
  std::uint32_t FirstMemberOf(std::uint32_t genotype) const { return members_[member_start_[genotype]]; }

  // How many requests after a Load compute their niche alone.
  static constexpr std::size_t kAloneRequests = 8;

  // The niche of the member at `slot` of the loaded population.  The first
  // few requests after a Load compute their niche alone; after them, every
  // niche is computed at once (a selection phase asks for nearly all).
  double Niche(std::size_t slot);

 private:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  // A close genotype (by its index) and its distance.
  using Neighbour = internal::CloseGenome;
  struct SlotTerm {
    std::uint32_t slot;
    double term;
  };

  void MakeTerms(std::size_t length);
  std::uint32_t GenotypeOf(const BitVector& genome);
  const std::uint64_t* Words(std::uint32_t genotype) const { return words_.data() + genotype * word_count_; }
  void ComputeOne(std::uint32_t genotype);
  void ComputeAll();
  double SumNiche(const Neighbour* neighbours, std::size_t count);

  double threshold_;
  double alpha_;
  std::size_t max_pairs_;
  bool fell_back_ = false;

  // The term table, for genomes of `terms_length_` bits; terms at distances
  // from `cut_` on are all zero.
  std::size_t terms_length_ = kNone;
  std::vector<double> terms_;
  std::uint32_t cut_ = 0;

  // The loaded population: the distinct genomes (genotypes), each member's
  // genotype, and each genotype's members in ascending slot order.
  std::size_t word_count_ = 0;
  std::vector<std::uint32_t> occupied_;      // the occupied slots, ascending
  std::vector<std::uint32_t> genotype_of_;   // by slot; kNone for an empty one
  std::vector<std::uint64_t> words_;         // genotype after genotype
  std::vector<std::uint64_t> hashes_;        // by genotype
  std::vector<std::uint32_t> buckets_;       // genotype + 1 by hash; 0 is free
  std::vector<std::uint32_t> member_start_;  // by genotype, and one past the last
  std::vector<std::uint32_t> members_;

  // Niches by genotype.
  std::vector<double> niche_;
  std::vector<unsigned char> known_;
  std::size_t alone_requests_ = 0;

  // Scratch.
  std::vector<internal::ClosePair> pairs_;
  std::vector<std::uint64_t> columns_;
  std::vector<std::uint32_t> fill_;  // cursors of a counting sort
  std::vector<std::uint32_t> neighbour_start_;
  std::vector<Neighbour> neighbours_;
  std::vector<double> genotype_term_;
  std::vector<SlotTerm> slot_terms_;
};

}  // namespace kiv
