#pragma once
// NKWorld: the experiment's world, bit-string genomes evolving on NK
// landscapes, wired to its phylogeny manager, its open-ended-evolution
// tracker, its changing environment and its four data files by Setup.
//
// Beyond what a run needs to print, the world numbers its environments:
// `landscape_generation` changes whenever the landscape in use changes (a
// fresh landscape in place of the old, or a switch between two), so that the
// tracker can keep skeletons for as long as they stay valid.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "data/data_file.hpp"
#include "experiment/fitness_memo.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_landscape.hpp"
#include "experiment/nk_skeleton.hpp"
#include "metrics/oee_tracker.hpp"
#include "phylogeny/systematics.hpp"
#include "world/world.hpp"

class NKWorld : public kiv::World<kiv::BitVector> {
 public:
  using systematics_t = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
  using tracker_t = kiv::OEETracker<systematics_t>;

  // How the tracker's skeletons are made: by the exact shortcuts of
  // NKSkeletonizer, kept per taxon and environment (the default), or by one
  // full fitness evaluation per site at every snapshot, which the shortcuts
  // must reproduce exactly.
  enum class SkeletonMethod { kIncremental, kEvaluated };

  explicit NKWorld(kiv::Random& random, SkeletonMethod skeleton_method = SkeletonMethod::kIncremental);
  ~NKWorld() override;

  // Wires the whole experiment from the settings; called once.
  void Setup(NKConfig& config);

  std::uint32_t GetMaxGens() const noexcept { return max_gens; }
  std::uint32_t GetSelection() const noexcept { return selection; }
  std::uint32_t GetPopSize() const noexcept { return pop_size; }
  int GetTournamentSize() const noexcept { return tournament_size; }
  int GetCurLandscape() const noexcept { return cur_landscape; }
  const std::vector<NKLandscape>& GetLandscapes() const noexcept { return landscapes; }
  std::uint64_t GetLandscapeGeneration() const noexcept { return landscape_generation; }
  // The phylogeny manager that Setup attached, with its concrete taxa.
  const systematics_t& GetPhylogeny() const { return *phylogeny; }
  // The plain NK fitness of a genome on the landscape in use.
  double NKFitness(const kiv::BitVector& genome);

 private:
  std::size_t Mutate(kiv::BitVector& genome);
  void InheritFitness(const kiv::BitVector& offspring, std::size_t parent_index);
  void PlaceInheritedFitness(std::size_t index);
  void ChangeEnvironment(std::uint64_t update);
  kiv::SkeletonSource MakeSkeletonSource();

  std::uint32_t n = 0;
  std::uint32_t k = 0;
  std::uint32_t pop_size = 0;
  std::uint32_t max_gens = 0;
  std::uint32_t selection = 0;
  std::uint32_t change_type = 0;
  std::uint32_t change_rate = 0;
  double mut_rate = 0.0;
  int tournament_size = 0;
  int sovel_resolution = 0;
  int filter_length = 0;
  double sharing_alpha = 0.0;
  double sharing_threshold = 0.0;
  std::vector<NKLandscape> landscapes;
  int cur_landscape = 0;
  std::uint64_t landscape_generation = 0;
  SkeletonMethod skeleton_method;
  NKSkeletonizer skeletonizer;
  std::unique_ptr<FitnessMemo> fitness_memo;  // none with plain tournaments
  // With the fitness cache on: by slot of the next generation, the fitness of
  // an offspring that is an exact copy of its parent, which is its parent's
  // cached fitness (0.0: none).
  std::vector<double> inherited_fitness;
  kiv::Ptr<systematics_t> phylogeny;
  std::unique_ptr<tracker_t> oee;
  kiv::DataFile oee_file;
};
