#pragma once
// NKLandscape: Kauffman's NK fitness landscape over bit-string genomes.
//
// Site i contributes table[i][state], where the state reads bit i as its
// least significant bit and the K bits after it, wrapping from the last
// site to site 0 (for K >= N the window reads the genome written twice and
// zeros beyond that).  Fitness is the plain sum of the N contributions,
// added in site order in doubles: another order could change the last bits.
//
// The table is one contiguous row-major block of N x 2^(K+1) entries, each
// standing for the quotient draw / 10^9 of an integer draw below 10^9.  It
// holds either the quotients themselves (8 bytes an entry), or, in tables
// that would take more than kQuotientsUpToBytes of quotients, the draws
// (4 bytes an entry), each divided by 10^9 as it is read.  The division
// costs time (a run of N 10^4 takes about 5 % longer with draws, one of
// K 15 at N 200 about 20 %), so only the tables whose quotients alone would
// take more than the 128 MiB that a study-size run is held to pay it, for
// half their memory.  Either way a read gives the very double of the
// division, so no result depends on the layout.  The skeletons'
// exact integer arithmetic (see NKSkeleton) reads the draws: held, or read
// back from their quotients (DrawOfEntry), without a second table beside the
// first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/huge_page_vector.hpp"
#include "core/random.hpp"
#include "experiment/landscape_entry.hpp"

class NKLandscape {
 public:
  // What the table holds for each entry.
  enum class Layout { kQuotients, kDraws };
  // The largest table of quotients; a larger one holds the draws.
  static constexpr std::uint64_t kQuotientsUpToBytes = std::uint64_t{128} << 20;
  // The layout of a landscape of N sites and epistasis K.
  static Layout LayoutFor(std::uint64_t n, std::uint64_t k);

  // Draws N x 2^(K+1) numbers from `random`, site by site, state by state.
  // K + 1 must not exceed 32: a site's window is read as a 32-bit number.
  NKLandscape(std::size_t n, std::size_t k, kiv::Random& random);
  // The same in a given layout, for tests and benchmarks that compare them.
  NKLandscape(std::size_t n, std::size_t k, kiv::Random& random, Layout layout);
  // A landscape made from given draws (each below 10^9), row by row; for
  // crafted landscapes in tests.
  NKLandscape(std::size_t n, std::size_t k, const std::vector<std::int32_t>& draws);
  NKLandscape(std::size_t n, std::size_t k, const std::vector<std::int32_t>& draws, Layout layout);

  // A fresh landscape in place of this one, drawn as the constructor draws
  // it, in the memory the table already has: a replacement never exists
  // beside the landscape it replaces.
  void Redraw(kiv::Random& random);

  // The memory a landscape of N sites and epistasis K holds, saturating at
  // the largest 64-bit value: its table in the layout LayoutFor gives, with
  // what the table's allocator adds to large blocks.
  static std::uint64_t TableBytes(std::uint64_t n, std::uint64_t k);

  std::size_t GetN() const noexcept { return site_count_; }
  std::size_t GetK() const noexcept { return epistasis_; }
  std::size_t GetStateCount() const noexcept { return states_per_site_; }
  Layout GetLayout() const noexcept { return holds_draws_ ? Layout::kDraws : Layout::kQuotients; }

  double GetFitness(std::size_t site, std::uint32_t state) const {
    const std::size_t at = site * states_per_site_ + state;
    return holds_draws_ ? EntryOfDraw(draws_[at]) : quotients_[at];
  }
  std::int32_t GetDraw(std::size_t site, std::uint32_t state) const {
    return holds_draws_ ? GetDrawIn<Layout::kDraws>(site, state) : GetDrawIn<Layout::kQuotients>(site, state);
  }
  // GetDraw for loops that choose once by GetLayout: `layout` must be the
  // landscape's.
  template <Layout layout>
  std::int32_t GetDrawIn(std::size_t site, std::uint32_t state) const {
    const std::size_t at = site * states_per_site_ + state;
    if constexpr (layout == Layout::kDraws) {
      return draws_[at];
    } else {
      return DrawOfEntry(quotients_[at]);
    }
  }

  // The window of `site` in `genome`: bit b of the result is the genome bit
  // that the site reads at offset b.  The genome must have N bits.
  std::uint32_t SiteState(const kiv::BitVector& genome, std::size_t site) const;

  // Fitness of a genome of exactly N bits (asserted): the sum, in site order,
  // of every site's table entry.  Reads the windows straight from the
  // genome's words; no copy is made.
  double GenomeFitness(const kiv::BitVector& genome) const;
  // fitness[g] = GenomeFitness(*genomes[g]), bit for bit, for `count`
  // genomes of N bits: the same sums in the same site order, but taken site
  // by site across a batch of genomes, so that a site's row of the table is
  // read for the whole batch while it is in cache, and the batch's sums,
  // independent of one another, are added side by side.  A table larger
  // than the caches is then read once a batch instead of at random for every
  // site of every genome.  K >= N evaluates genome by genome.
  void GenomeFitnesses(const kiv::BitVector* const* genomes, std::size_t count, double* fitness) const;

  // Genomes per batch of GenomeFitnesses: their words in use and their sums
  // (24 KiB of scratch on the stack) stay in the nearest caches.
  static constexpr std::size_t kBatch = 1024;

 private:
  NKLandscape(std::size_t n, std::size_t k, Layout layout);
  template <typename Entry>
  double SiteSum(const Entry* table, const kiv::BitVector& genome) const;
  template <typename Entry>
  void BatchFitness(const Entry* table, const kiv::BitVector* const* genomes, std::size_t count,
                    double* fitness) const;

  std::size_t site_count_;
  std::size_t epistasis_;
  std::size_t states_per_site_;
  // The table is draws_, and quotients_ is empty, or the other way round.
  bool holds_draws_;
  kiv::HugePageVector<double> quotients_;
  kiv::HugePageVector<std::int32_t> draws_;
};
