#include "world/hamming_niches.hpp"

#include <algorithm>
#include <bit>

namespace kiv {

HammingNiches::HammingNiches(double threshold, double alpha, std::size_t max_pairs)
    : threshold_(threshold), alpha_(alpha), max_pairs_(max_pairs) {}

std::uint64_t HammingNiches::BytesFor(std::uint64_t members) {
  // By member: its slot, genotype, words' share, hash, buckets, members,
  // niche and flags, terms and neighbour starts; the pairs up to their cap.
  const std::uint64_t pairs =
      members > (std::uint64_t{1} << 32) / 2
          ? kMaxPairs
          : std::min<std::uint64_t>(kMaxPairs, members * (members > 0 ? members - 1 : 0) / 2);
  return members * 96 + pairs * (sizeof(internal::ClosePair) + 2 * sizeof(Neighbour));
}

void HammingNiches::MakeTerms(std::size_t length) {
  terms_length_ = length;
  terms_.resize(length + 1);
  for (std::size_t d = 0; d <= length; ++d) terms_[d] = NicheTerm(static_cast<double>(d), threshold_, alpha_);
  cut_ = static_cast<std::uint32_t>(length + 1);
  while (cut_ > 0 && terms_[cut_ - 1] == 0.0) --cut_;
}

bool HammingNiches::Load(std::span<const Member<BitVector>> population) {
  std::size_t length = kNone;
  for (const Member<BitVector>& member : population) {
    const Ptr<BitVector> org = member.org;
    if (!org) continue;
    if (length == kNone) length = org->Length();
    if (org->Length() != length) return false;
  }
  if (length == kNone) length = 0;
  if (length != terms_length_) MakeTerms(length);
  word_count_ = (length + BitVector::kWordBits - 1) / BitVector::kWordBits;

  occupied_.clear();
  genotype_of_.assign(population.size(), kNone);
  words_.clear();
  hashes_.clear();
  buckets_.assign(std::bit_ceil(std::max<std::size_t>(2 * population.size(), 16)), 0);
  for (std::size_t slot = 0; slot < population.size(); ++slot) {
    if (!population[slot].org) continue;
    occupied_.push_back(static_cast<std::uint32_t>(slot));
    genotype_of_[slot] = GenotypeOf(*population[slot].org);
  }

  // Each genotype's members, in ascending slot order (a counting sort).
  const std::size_t genotypes = hashes_.size();
  member_start_.assign(genotypes + 1, 0);
  for (const std::uint32_t slot : occupied_) ++member_start_[genotype_of_[slot] + 1];
  for (std::size_t g = 0; g < genotypes; ++g) member_start_[g + 1] += member_start_[g];
  members_.resize(occupied_.size());
  fill_.assign(member_start_.begin(), member_start_.end() - 1);
  for (const std::uint32_t slot : occupied_) members_[fill_[genotype_of_[slot]]++] = slot;

  niche_.assign(genotypes, 0.0);
  known_.assign(genotypes, 0);
  genotype_term_.assign(genotypes, 0.0);
  alone_requests_ = 0;
  return true;
}

std::uint32_t HammingNiches::GenotypeOf(const BitVector& genome) {
  const std::uint64_t* words = genome.Words();
  const std::uint64_t hash = genome.Hash();
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t entry = buckets_[at];
    if (entry == 0) break;
    const std::uint32_t genotype = entry - 1;
    if (hashes_[genotype] == hash && std::equal(words, words + word_count_, Words(genotype))) {
      return genotype;
    }
  }
  // A new genotype; the table has at least twice as many buckets as there
  // are members, so the probe above always ends at a free bucket.
  const auto genotype = static_cast<std::uint32_t>(hashes_.size());
  hashes_.push_back(hash);
  words_.insert(words_.end(), words, words + word_count_);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (buckets_[at] == 0) {
      buckets_[at] = genotype + 1;
      break;
    }
  }
  return genotype;
}

double HammingNiches::Niche(std::size_t slot) {
  const std::uint32_t genotype = genotype_of_[slot];
  if (!known_[genotype]) {
    if (alone_requests_ < kAloneRequests) {
      ++alone_requests_;
      ComputeOne(genotype);
    } else {
      ComputeAll();
    }
  }
  return niche_[genotype];
}

void HammingNiches::ComputeOne(std::uint32_t genotype) {
  neighbours_.clear();
  internal::FindCloseGenomes({words_.data(), hashes_.size(), word_count_, cut_, max_pairs_}, Words(genotype),
                             neighbours_);
  niche_[genotype] = SumNiche(neighbours_.data(), neighbours_.size());
  known_[genotype] = 1;
}

void HammingNiches::ComputeAll() {
  const std::size_t genotypes = hashes_.size();
  pairs_.clear();
  fell_back_ =
      !internal::FindClosePairs({words_.data(), genotypes, word_count_, cut_, max_pairs_}, columns_, pairs_);
  if (fell_back_) {
    pairs_.clear();
    for (std::uint32_t g = 0; g < genotypes; ++g) {
      if (!known_[g]) ComputeOne(g);
    }
    return;
  }
  // Each genotype's close genotypes, itself included (distance 0).
  const std::uint32_t self = cut_ > 0 ? 1 : 0;
  neighbour_start_.assign(genotypes + 1, 0);
  for (std::size_t g = 0; g < genotypes; ++g) neighbour_start_[g + 1] = self;
  for (const internal::ClosePair& pair : pairs_) {
    ++neighbour_start_[pair.a + 1];
    ++neighbour_start_[pair.b + 1];
  }
  for (std::size_t g = 0; g < genotypes; ++g) neighbour_start_[g + 1] += neighbour_start_[g];
  neighbours_.resize(neighbour_start_[genotypes]);
  fill_.assign(neighbour_start_.begin(), neighbour_start_.end() - 1);
  for (std::size_t g = 0; g < genotypes && self; ++g) {
    neighbours_[fill_[g]++] = {static_cast<std::uint32_t>(g), 0};
  }
  for (const internal::ClosePair& pair : pairs_) {
    neighbours_[fill_[pair.a]++] = {pair.b, pair.distance};
    neighbours_[fill_[pair.b]++] = {pair.a, pair.distance};
  }
  // All niches in one pass over the population in slot order: each member
  // adds its term to the niche of every genotype close to its own, so each
  // niche receives its terms in ascending slot order, the order of the
  // definition, and the niches advance side by side.  A niche computed alone
  // before gets the same value again.
  std::fill(niche_.begin(), niche_.end(), 0.0);
  for (const std::uint32_t slot : occupied_) {
    const std::uint32_t own = genotype_of_[slot];
    for (std::uint32_t i = neighbour_start_[own]; i < neighbour_start_[own + 1]; ++i) {
      niche_[neighbours_[i].index] += terms_[neighbours_[i].distance];
    }
  }
  std::fill(known_.begin(), known_.end(), 1);
}

double HammingNiches::SumNiche(const Neighbour* neighbours, std::size_t count) {
  std::size_t members = 0;
  for (std::size_t i = 0; i < count; ++i) {
    members += member_start_[neighbours[i].index + 1] - member_start_[neighbours[i].index];
  }
  double niche = 0.0;
  if (members * 4 >= occupied_.size()) {
    // Most of the population is close: one pass over it in slot order.
    for (std::size_t i = 0; i < count; ++i)
      genotype_term_[neighbours[i].index] = terms_[neighbours[i].distance];
    for (const std::uint32_t slot : occupied_) niche += genotype_term_[genotype_of_[slot]];
    for (std::size_t i = 0; i < count; ++i) genotype_term_[neighbours[i].index] = 0.0;
    return niche;
  }
  slot_terms_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t g = neighbours[i].index;
    const double term = terms_[neighbours[i].distance];
    for (std::uint32_t m = member_start_[g]; m < member_start_[g + 1]; ++m) {
      slot_terms_.push_back({members_[m], term});
    }
  }
  std::sort(slot_terms_.begin(), slot_terms_.end(),
            [](const SlotTerm& x, const SlotTerm& y) { return x.slot < y.slot; });
  for (const SlotTerm& slot_term : slot_terms_) niche += slot_term.term;
  return niche;
}

}  // namespace kiv
