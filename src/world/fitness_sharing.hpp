#pragma once
// FitnessSharing: fit(x) / niche(x), where the niche sums, over the members
// of the active population in slot order, max(0, 1 - (dist(x, y) / threshold)^alpha).
//
// Evaluated for an arbitrary organism, shared fitness is computed straight
// from that definition.  Evaluated for a member (World::CalcFitnessID), the
// shared fitness of each slot is kept for as long as the active population
// and the plain fitness stay as they are: in a synchronous world that is a
// whole selection phase, with every tournament of it and the fitness
// statistics of the update, which all read the same population.  The world
// stamps every change of its active population, and every ClearCache (the
// plain fitness changed, as with a new landscape); a new stamp drops
// everything kept.  The plain fitness is evaluated after the niche, as the
// definition has it.
//
// With the Hamming distance (HammingDistance) over genomes of one length,
// the niches come from HammingNiches in bulk; with any other distance, or
// genomes of several lengths, each kept niche is computed by the definition.
//
// The world may also supply a batch evaluator (SetBatchFitness): the plain
// fitness of many genomes at once, each the very double that the plain
// fitness function gives it.  With it and the bulk niches, the plain fitness
// is kept by genotype (a pure function of the genome, as the evaluator's
// promise implies): the first few requests after a load evaluate their
// genotype alone, as the niches do, and the next one evaluates every
// genotype not yet known in one batch.  That evaluates the plain fitness
// before some niches, and of genotypes that nothing may ask for; the values
// are the same whenever they are computed (the plain fitness stays the same
// under one stamp), so only what an evaluator keeps on the side, such as a
// memo, can differ, never a result.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/bit_vector.hpp"
#include "world/hamming_niches.hpp"
#include "world/member.hpp"

namespace kiv {

// The Hamming distance of two genomes of equal length, as a distance for
// fitness sharing; passing it (rather than any callable) lets the niches be
// computed in bulk.
struct HammingDistance {
  double operator()(const BitVector& a, const BitVector& b) const {
    return static_cast<double>(calc_hamming_distance(a, b, 0));
  }
};

template <typename ORG>
class FitnessSharing {
 public:
  using fit_t = std::function<double(ORG&)>;
  using dist_t = std::function<double(ORG&, ORG&)>;
  using population_t = std::span<const Member<ORG>>;
  // Writes to fitness[i] the plain fitness of *genomes[i], for i below count.
  using batch_fit_t = std::function<void(const ORG* const* genomes, std::size_t count, double* fitness)>;

  FitnessSharing(fit_t fit, dist_t dist, double threshold, double alpha)
      : fit_(std::move(fit)), dist_(std::move(dist)), threshold_(threshold), alpha_(alpha) {}

  // Shared fitness with the bulk niches of the Hamming distance.
  static std::unique_ptr<FitnessSharing> Hamming(fit_t fit, double threshold,
                                                 double alpha) requires std::same_as<ORG, BitVector> {
    auto sharing = std::make_unique<FitnessSharing>(std::move(fit), HammingDistance{}, threshold, alpha);
    sharing->bulk_ = std::make_unique<HammingNiches>(threshold, alpha);
    return sharing;
  }

  // The most bytes that the plain fitness by genotype holds for each member.
  static constexpr std::uint64_t kBatchBytesPerMember =
      sizeof(double) + 1 + sizeof(std::uint32_t) + sizeof(const ORG*) + sizeof(double);

  // The plain fitness in batches, for the bulk niches; `batch` must give
  // each genome the value that the plain fitness function gives it.
  void SetBatchFitness(batch_fit_t batch) { batch_fit_ = std::move(batch); }

  // The shared fitness of any organism against `population`.
  double Of(ORG& org, population_t population) { return fit_(org) / NicheByDefinition(org, population); }

  // The shared fitness of the member at `slot`; `stamp` names the state of
  // the population (and of the plain fitness, which the world's ClearCache
  // declares changed), and what is computed is kept while it stays the same.
  double OfMember(std::size_t slot, population_t population, std::uint64_t stamp) {
    if (!loaded_ || stamp != stamp_) Load(population, stamp);
    if (shared_known_[slot]) return shared_[slot];
    ORG& org = *population[slot].org;
    double niche = 0.0;
    bool bulk = false;
    if constexpr (std::same_as<ORG, BitVector>) {
      if (bulk_loaded_) {
        niche = bulk_->Niche(slot);
        bulk = true;
      }
    }
    if (!bulk) niche = NicheByDefinition(org, population);
    shared_[slot] = (bulk && batch_fit_ ? PlainByGenotype(slot, population) : fit_(org)) / niche;
    shared_known_[slot] = 1;
    return shared_[slot];
  }

 private:
  double NicheByDefinition(ORG& org, population_t population) {
    double niche = 0.0;
    for (const Member<ORG>& other : population) {
      if (!other.org) continue;
      niche += NicheTerm(dist_(org, *other.org), threshold_, alpha_);
    }
    return niche;
  }

  double PlainByGenotype(std::size_t slot, population_t population) {
    const std::uint32_t genotype = bulk_->GenotypeAt(slot);
    if (plain_known_[genotype]) return plain_[genotype];
    if (plain_alone_requests_ < HammingNiches::kAloneRequests) {
      ++plain_alone_requests_;
      plain_[genotype] = fit_(*population[slot].org);
      plain_known_[genotype] = 1;
      return plain_[genotype];
    }
    batch_genotypes_.clear();
    batch_genomes_.clear();
    for (std::uint32_t g = 0; g < plain_known_.size(); ++g) {
      if (plain_known_[g]) continue;
      batch_genotypes_.push_back(g);
      batch_genomes_.push_back(population[bulk_->FirstMemberOf(g)].org.Raw());
    }
    batch_fitness_.resize(batch_genomes_.size());
    batch_fit_(batch_genomes_.data(), batch_genomes_.size(), batch_fitness_.data());
    for (std::size_t i = 0; i < batch_genotypes_.size(); ++i) {
      plain_[batch_genotypes_[i]] = batch_fitness_[i];
      plain_known_[batch_genotypes_[i]] = 1;
    }
    return plain_[genotype];
  }

  void Load(population_t population, std::uint64_t stamp) {
    loaded_ = true;
    stamp_ = stamp;
    bulk_loaded_ = false;
    if constexpr (std::same_as<ORG, BitVector>) {
      if (bulk_) bulk_loaded_ = bulk_->Load(population);
      if (bulk_loaded_ && batch_fit_) {
        plain_.assign(bulk_->GenotypeCount(), 0.0);
        plain_known_.assign(bulk_->GenotypeCount(), 0);
        plain_alone_requests_ = 0;
      }
    }
    shared_.assign(population.size(), 0.0);
    shared_known_.assign(population.size(), 0);
  }

  fit_t fit_;
  dist_t dist_;
  double threshold_;
  double alpha_;
  bool loaded_ = false;
  std::uint64_t stamp_ = 0;
  std::unique_ptr<HammingNiches> bulk_;  // only with HammingDistance
  bool bulk_loaded_ = false;
  std::vector<double> shared_;  // by slot
  std::vector<unsigned char> shared_known_;
  // With the batch evaluator and the bulk niches: the plain fitness by
  // genotype, and the scratch of a batch.
  batch_fit_t batch_fit_;
  std::vector<double> plain_;
  std::vector<unsigned char> plain_known_;
  std::size_t plain_alone_requests_ = 0;
  std::vector<std::uint32_t> batch_genotypes_;
  std::vector<const ORG*> batch_genomes_;
  std::vector<double> batch_fitness_;
};

}  // namespace kiv
