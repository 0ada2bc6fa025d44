#include "experiment/nk_landscape.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "experiment/batch_rows.hpp"

namespace {

using word_t = kiv::BitVector::word_t;

// Bits [pos, pos + count) of a word array, bit pos least significant;
// count <= 32 and pos + count within the array's bits.
inline std::uint64_t ReadBits(const word_t* words, std::size_t pos, std::size_t count) {
  const std::size_t word = pos / 64;
  const std::size_t offset = pos % 64;
  std::uint64_t value = words[word] >> offset;
  if (offset + count > 64) value |= words[word + 1] << (64 - offset);
  return value & ((std::uint64_t{1} << count) - 1);
}

constexpr std::size_t kCacheLine = 64;
// How many sites ahead of the batch its rows are fetched.
constexpr std::size_t kRowsAhead = 4;

void PrefetchLines(const void* start, std::size_t bytes) {
  const char* first = static_cast<const char*>(start);
  for (std::size_t at = 0; at < bytes; at += kCacheLine) __builtin_prefetch(first + at);
}

// The quotient an entry stands for, in either layout.
inline double Quotient(double quotient) { return quotient; }
inline double Quotient(std::int32_t draw) { return EntryOfDraw(draw); }

// Adds, to each of the batch's sums, its genome's entry of one row: the
// window of genome g is bits [offset, offset + K] of windows[g].
// The rows go to the kernels of batch_rows.hpp.
inline void AddRow(const double* row, const unsigned __int128* windows, std::size_t offset,
                   std::uint64_t mask, std::size_t count, double* sums) {
  internal::AddQuotientRow(row, windows, offset, mask, count, sums);
}
inline void AddRow(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                   std::uint64_t mask, std::size_t count, double* sums) {
  internal::AddDrawRow(row, windows, offset, mask, count, sums);
}

}  // namespace

NKLandscape::Layout NKLandscape::LayoutFor(std::uint64_t n, std::uint64_t k) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (k + 1 >= 64) return Layout::kQuotients;
  const bool fits =
      n <= (kMax >> (k + 1)) && kiv::SaturatingMul(n << (k + 1), sizeof(double)) <= kQuotientsUpToBytes;
  return fits ? Layout::kQuotients : Layout::kDraws;
}

NKLandscape::NKLandscape(std::size_t n, std::size_t k, Layout layout)
    : site_count_(n),
      epistasis_(k),
      states_per_site_(std::size_t{1} << (k + 1)),
      holds_draws_(layout == Layout::kDraws) {
  KIV_ASSERT(k + 1 <= 32);
  if (holds_draws_) {
    draws_.resize(n << (k + 1));
  } else {
    quotients_.resize(n << (k + 1));
  }
}

NKLandscape::NKLandscape(std::size_t n, std::size_t k, kiv::Random& random)
    : NKLandscape(n, k, random, LayoutFor(n, k)) {}

NKLandscape::NKLandscape(std::size_t n, std::size_t k, kiv::Random& random, Layout layout)
    : NKLandscape(n, k, layout) {
  Redraw(random);
}

NKLandscape::NKLandscape(std::size_t n, std::size_t k, const std::vector<std::int32_t>& draws)
    : NKLandscape(n, k, draws, LayoutFor(n, k)) {}

NKLandscape::NKLandscape(std::size_t n, std::size_t k, const std::vector<std::int32_t>& draws, Layout layout)
    : NKLandscape(n, k, layout) {
  KIV_ASSERT(draws.size() == site_count_ * states_per_site_);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    KIV_ASSERT(draws[i] >= 0 && draws[i] < 1000000000);
    if (holds_draws_) {
      draws_[i] = draws[i];
    } else {
      quotients_[i] = EntryOfDraw(draws[i]);
    }
  }
}

void NKLandscape::Redraw(kiv::Random& random) {
  for (double& entry : quotients_) entry = EntryOfDraw(random.DrawRaw());
  for (std::int32_t& draw : draws_) draw = random.DrawRaw();
}

std::uint64_t NKLandscape::TableBytes(std::uint64_t n, std::uint64_t k) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (k + 1 >= 64 || n > (kMax >> (k + 1))) return kMax;
  const std::uint64_t entries = n << (k + 1);
  if (LayoutFor(n, k) == Layout::kQuotients) return decltype(quotients_)::ReservedBytes(entries);
  return decltype(draws_)::ReservedBytes(entries);
}

std::uint32_t NKLandscape::SiteState(const kiv::BitVector& genome, std::size_t site) const {
  KIV_ASSERT(genome.Length() == site_count_ && site < site_count_);
  const std::size_t width = epistasis_ + 1;
  const word_t* words = genome.Words();
  if (epistasis_ < site_count_) {
    if (site + width <= site_count_) return static_cast<std::uint32_t>(ReadBits(words, site, width));
    // The window wraps: the bits up to the end, then the first bits.
    const std::size_t tail = site_count_ - site;
    return static_cast<std::uint32_t>(ReadBits(words, site, tail) |
                                      (ReadBits(words, 0, width - tail) << tail));
  }
  // K >= N (so N < 32): the genome written twice, zeros from position 2N on.
  std::uint32_t state = 0;
  for (std::size_t b = 0; b < width; ++b) {
    const std::size_t pos = site + b;
    if (pos < 2 * site_count_ && genome.ReadBit(pos % site_count_)) state |= std::uint32_t{1} << b;
  }
  return state;
}

double NKLandscape::GenomeFitness(const kiv::BitVector& genome) const {
  KIV_ASSERT(genome.Length() == site_count_);
  return holds_draws_ ? SiteSum(draws_.data(), genome) : SiteSum(quotients_.data(), genome);
}

template <typename Entry>
double NKLandscape::SiteSum(const Entry* table, const kiv::BitVector& genome) const {
  double sum = 0.0;
  if (epistasis_ < site_count_) {
    const std::size_t width = epistasis_ + 1;
    const std::size_t unwrapped = site_count_ - epistasis_;  // sites whose window does not wrap
    const word_t* words = genome.Words();
    const Entry* row = table;
    // Word by word: the windows of the sites of word w read it and the next
    // word, joined, without a branch on whether a window crosses into it.
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    const std::size_t word_count = genome.NumWords();
    std::size_t i = 0;
    for (std::size_t w = 0; i < unwrapped; ++w) {
      const unsigned __int128 pair =
          (static_cast<unsigned __int128>(w + 1 < word_count ? words[w + 1] : 0) << 64) | words[w];
      const std::size_t end = std::min(unwrapped, (w + 1) * kiv::BitVector::kWordBits);
      for (std::size_t offset = 0; i < end; ++i, ++offset, row += states_per_site_) {
        sum += Quotient(row[static_cast<std::uint64_t>(pair >> offset) & mask]);
      }
    }
    // The last K sites' windows wrap to the start: the genome's last K bits
    // followed by its first K bits hold them all, site after site.
    const std::uint64_t wrapped = epistasis_ == 0 ? 0
                                                  : ReadBits(words, unwrapped, epistasis_) |
                                                        ReadBits(words, 0, epistasis_) << epistasis_;
    for (std::size_t j = 0; j < epistasis_; ++j, row += states_per_site_)
      sum += Quotient(row[(wrapped >> j) & mask]);
    return sum;
  }
  for (std::size_t i = 0; i < site_count_; ++i) sum += GetFitness(i, SiteState(genome, i));
  return sum;
}

void NKLandscape::GenomeFitnesses(const kiv::BitVector* const* genomes, std::size_t count,
                                  double* fitness) const {
  if (epistasis_ >= site_count_) {
    for (std::size_t g = 0; g < count; ++g) fitness[g] = GenomeFitness(*genomes[g]);
    return;
  }
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t part = std::min(kBatch, count - first);
    if (holds_draws_) {
      BatchFitness(draws_.data(), genomes + first, part, fitness + first);
    } else {
      BatchFitness(quotients_.data(), genomes + first, part, fitness + first);
    }
  }
}

// GenomeFitness's loops with the genomes innermost: for each word, the
// word and the next of every genome side by side, then the windows of the
// sites that start in it; then the wrapped windows of the last K sites.
template <typename Entry>
void NKLandscape::BatchFitness(const Entry* table, const kiv::BitVector* const* genomes, std::size_t count,
                               double* fitness) const {
  KIV_ASSERT(count <= kBatch && epistasis_ < site_count_);
  for (std::size_t g = 0; g < count; ++g) KIV_ASSERT(genomes[g]->Length() == site_count_);
  unsigned __int128 pairs[kBatch];
  double sums[kBatch];
  std::fill(sums, sums + count, 0.0);
  const std::size_t width = epistasis_ + 1;
  const std::size_t unwrapped = site_count_ - epistasis_;
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  const std::size_t word_count = (site_count_ + kiv::BitVector::kWordBits - 1) / kiv::BitVector::kWordBits;
  const Entry* row = table;
  // The batch reads a row's entries at random: when it reads at least as
  // many as the row has cache lines, the row is fetched whole, a few sites
  // ahead and in order, instead of a line at a time as each read misses.
  const std::size_t row_bytes = states_per_site_ * sizeof(Entry);
  const bool prefetch_rows = row_bytes <= count * kCacheLine;
  std::size_t i = 0;
  for (std::size_t w = 0; i < unwrapped; ++w) {
    for (std::size_t g = 0; g < count; ++g) {
      const word_t* words = genomes[g]->Words();
      pairs[g] = (static_cast<unsigned __int128>(w + 1 < word_count ? words[w + 1] : 0) << 64) | words[w];
    }
    const std::size_t end = std::min(unwrapped, (w + 1) * kiv::BitVector::kWordBits);
    for (std::size_t offset = 0; i < end; ++i, ++offset, row += states_per_site_) {
      if (prefetch_rows && i + kRowsAhead < site_count_)
        PrefetchLines(row + kRowsAhead * states_per_site_, row_bytes);
      AddRow(row, pairs, offset, mask, count, sums);
    }
  }
  if (epistasis_ > 0) {
    for (std::size_t g = 0; g < count; ++g) {
      const word_t* words = genomes[g]->Words();
      pairs[g] = ReadBits(words, unwrapped, epistasis_) | ReadBits(words, 0, epistasis_) << epistasis_;
    }
    for (std::size_t j = 0; j < epistasis_; ++j, row += states_per_site_)
      AddRow(row, pairs, j, mask, count, sums);
  }
  std::copy(sums, sums + count, fitness);
}
