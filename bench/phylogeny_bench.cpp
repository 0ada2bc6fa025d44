// What the phylogeny manager costs a birth and a death, in synchronous
// generations as the world makes them: every newborn is recorded with its
// parent, about two in three with a genome of its own (a new taxon), and
// then the old generation dies in ascending position, discarding the taxa
// it leaves without organisms or living descendants, and the living taxa
// are read in id order, as a snapshot reads them.  At large populations
// the taxa no longer fit the caches, so this measures how they are laid out
// and found as much as the work itself.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/bit_vector.hpp"
#include "phylogeny/systematics.hpp"

namespace {

constexpr std::size_t kGenomeBits = 200;
using Sys = kiv::Systematics<kiv::BitVector, kiv::BitVector>;

class Generations {
 public:
  Generations(std::size_t size, bool fetches_ahead)
      : genomes_(size, kiv::BitVector(kGenomeBits)), next_(genomes_), fetches_ahead_(fetches_ahead) {
    sys_.SetTrackSynchronous(true);
    sys_.SetFetchesAhead(fetches_ahead);
    for (std::size_t i = 0; i < size; ++i) {
      for (std::size_t bit = 0; bit < kGenomeBits; ++bit) genomes_[i].WriteBit(bit, rng_() & 1);
      sys_.AddOrg(genomes_[i], static_cast<int>(i), 0, false);
    }
  }

  void Step() {
    const std::size_t size = genomes_.size();
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t parent = rng_() % size;
      next_[i] = genomes_[parent];
      if (rng_() % 3 != 0) next_[i].FlipBit(rng_() % kGenomeBits);
      sys_.SetNextParent(static_cast<int>(parent));
      sys_.AddOrg(next_[i], static_cast<int>(i), update_, true);
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (fetches_ahead_) sys_.PrefetchForRemovals(static_cast<int>(i));
      sys_.RemoveOrg(static_cast<int>(i), update_);
    }
    sys_.Update();
    genomes_.swap(next_);
    ++update_;
    // A snapshot reads the living taxa in id order.
    std::uint64_t orgs = 0;
    for (const auto taxon : sys_.GetActive()) orgs += taxon->GetNumOrgs();
    benchmark::DoNotOptimize(orgs);
  }

 private:
  Sys sys_;
  std::mt19937_64 rng_{26};
  std::vector<kiv::BitVector> genomes_;
  std::vector<kiv::BitVector> next_;
  std::uint64_t update_ = 1;
  bool fetches_ahead_;
};

// One generation an iteration, after a few to fill the tree; items are
// births.  The second argument: whether the manager asks the cache ahead,
// as the world does from 8192 organisms on.
void BM_Generation(benchmark::State& state) {
  Generations generations(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (int i = 0; i < 5; ++i) generations.Step();
  for (auto _ : state) generations.Step();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Generation)
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
