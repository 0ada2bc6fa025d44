#pragma once
// NKWorld: the experiment's world, bit-string genomes evolving on NK
// landscapes, wired to its phylogeny manager, its open-ended-evolution
// tracker, its changing environment and its four data files by Setup.
//
// Beyond what a run needs to print, the world numbers its environments:
// `environment_number` changes whenever the landscape in use changes (a
// fresh landscape in place of the old, or a switch between two), so that the
// tracker can keep skeletons for as long as they stay valid.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/checkpoint_io.hpp"
#include "core/prefetch.hpp"
#include "core/random.hpp"
#include "data/data_file.hpp"
#include "experiment/fitness_memo.hpp"
#include "experiment/mutation.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_landscape.hpp"
#include "experiment/nk_skeleton.hpp"
#include "experiment/run_choices.hpp"
#include "experiment/run_files.hpp"
#include "metrics/oee_tracker.hpp"
#include "phylogeny/systematics.hpp"
#include "world/world.hpp"

class NKWorld : public kiv::World<kiv::BitVector> {
 public:
  using systematics_t = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
  static_assert(sizeof(systematics_t::taxon_t) == 2 * kiv::kCacheLineBytes,
                "a taxon of a genome fills two cache lines");
  using tracker_t = kiv::OEETracker<systematics_t>;

  // How the tracker's skeletons are made: by the exact shortcuts of
  // NKSkeletonizer, kept per taxon and environment (the default), or by one
  // full fitness evaluation per site at every snapshot, which the shortcuts
  // must reproduce exactly.
  enum class SkeletonMethod { kIncremental, kEvaluated };

  // Three of the phases of Step, announced by on_phase_signal as each begins.
  enum class UpdatePhase { kOpenEndedness, kEnvironment, kFitnessStatistics };

  // The data files, in the order Setup creates them: the first of the run's
  // declared files (run_files.hpp).
  static constexpr std::array<const char*, kDataFileCount> kDataFileNames{
      kRunFileDeclarations[0].name.data(), kRunFileDeclarations[1].name.data(),
      kRunFileDeclarations[2].name.data(), kRunFileDeclarations[3].name.data()};

  // The world's data files go to `directory`, the working directory when it
  // is empty.
  explicit NKWorld(kiv::Random& random, SkeletonMethod skeleton_method = SkeletonMethod::kIncremental,
                   const std::filesystem::path& directory = {});
  ~NKWorld() override;

  // Wires the whole experiment from the settings; called once.
  void Setup(NKConfig& config);
  // Wires the experiment as Setup does, with the state a checkpoint holds
  // (SaveState) in place of the draws of the landscapes and the initial
  // population; the data files are made continued, to be opened by the run
  // once it has checked them (GetDataFiles, DataFile::ContinueAfter).
  // Called once, instead of Setup.
  void Restore(NKConfig& config, kiv::CheckpointReader& in);
  // The state between two updates: the landscapes (as the generator's state
  // before their draws), the environment, the
  // phylogeny, the tracker and the population with the data nodes.  The
  // fitness memo and the inherited fitness are left out: they only hold
  // values that evaluating the same genome on the same landscape gives
  // again, to the bit.
  void SaveState(kiv::CheckpointWriter& out) const;
  // Every data file, in the order of kDataFileNames.
  std::vector<const kiv::DataFile*> GetDataFiles() const;
  std::vector<kiv::DataFile*> GetDataFiles();

  // One update of the experiment, the one place where its order is written
  // (nk_world.cpp): selection and reproduction, each offspring mutated and
  // its inherited fitness noted as it is made; the tracker's snapshot and
  // oee.csv's row; the change of environment; the update actions; the
  // fitness statistics; the swap of generations; the phylogeny's update; the
  // rows of the world's files.  Then the update count moves on.
  void Step();

  // Fired at the start of each update phase, with the phase and the update.
  kiv::Signal<void(UpdatePhase, std::uint64_t)> on_phase_signal{"nk-world::on-phase"};

  // The most memory a world of these settings holds in its first updates,
  // in bytes (saturating): its landscapes (two for CHANGE_TYPE 1, else one)
  // its fitness memo (none with plain tournaments), the scratch of the
  // niches under fitness sharing or of the batch of fitness evaluations
  // under plain tournaments, the re-draws planned for a batch of births,
  // and for each of the POP_SIZE places two organisms,
  // the active generation and the next, each of a genotype of its own, with
  // its taxon in the phylogeny and its track in the tracker; when the run
  // reads skeletons (ReadsSkeletons), each taxon's skeleton and, for each
  // place, a persistent taxon's entries in the metrics.  Later the dead
  // ancestors that the phylogeny keeps and the skeletons seen add to it, as
  // many as evolution leaves.
  static std::uint64_t HeldBytes(std::uint32_t n, std::uint32_t k, std::uint32_t pop_size,
                                 Selection selection, ChangeType change_type, bool reads_skeletons);
  // Whether a run of MAX_GENS + 1 updates takes enough snapshots to fill the
  // tracker's window: only then is a skeleton ever read, or computed.
  static bool ReadsSkeletons(std::uint32_t max_gens, int filter_length, int resolution);

  std::uint32_t GetMaxGens() const noexcept { return max_gens; }
  Selection GetSelection() const noexcept { return selection; }
  std::uint32_t GetPopSize() const noexcept { return pop_size; }
  int GetTournamentSize() const noexcept { return tournament_size; }
  int GetCurLandscape() const noexcept { return cur_landscape; }
  const std::vector<NKLandscape>& GetLandscapes() const noexcept { return landscapes; }
  std::uint64_t GetEnvironmentNumber() const noexcept { return environment_number; }
  // The phylogeny manager that Setup attached, with its concrete taxa.
  const systematics_t& GetPhylogeny() const { return *phylogeny; }
  // The plain NK fitness of a genome on the landscape in use.
  double NKFitness(const kiv::BitVector& genome);
  // The plain NK fitness of each of `count` genomes, as NKFitness gives it,
  // those that the memo does not hold evaluated in one batch.
  void NKFitnesses(const kiv::BitVector* const* genomes, std::size_t count, double* fitness);
  // The data files that Setup opened, by name, in the order it opened them.
  std::vector<std::string> DataFileNames() const;

 private:
  void Wire(NKConfig& config, kiv::CheckpointReader* restore);
  void CopySettings(const NKConfig& config);
  void DrawLandscapes();
  void LoadLandscapes(kiv::CheckpointReader& in);
  void InstallFitness();
  void AttachPhylogeny(kiv::CheckpointReader* restore);
  // What a restored world checks beyond what each part checks of itself:
  // the loaded tree is one of these settings (its genomes have N sites, its
  // ids and its update are within what the run can make), and the counters
  // of the parts agree with the update the world goes on from.
  void CheckRestoredTree(const std::string& label) const;
  void CheckRestoredCounters(const std::string& label) const;
  void OpenWorldFiles();
  void OpenOeeFile();
  void InjectInitialPopulation();

  // The phases of Step.
  void BreedNextGeneration();
  std::size_t BreedPlannedBatch(std::size_t births);
  std::size_t SelectParent();
  void Breed(std::size_t parent_index);
  void PlaceFinishedOffspring(kiv::Ptr<kiv::BitVector> offspring, std::size_t parent_index);
  double InheritedFitness(const kiv::BitVector& offspring, std::size_t parent_index) const;
  void MeasureOpenEndedness(std::uint64_t update);
  void ChangeEnvironment(std::uint64_t update);
  // The statistics for fitness.csv come after the change of environment, so
  // that in an update that changes the landscape (update 0 among them) the
  // row is measured on the new landscape; their phase is announced first.
  auto AnnounceFitnessStatistics() {
    return [this](std::uint64_t update) { on_phase_signal.Fire(UpdatePhase::kFitnessStatistics, update); };
  }
  void PrefetchForDeaths(std::size_t index) const;

  // The world runs its update as Step, whose tail is World's own Update;
  // called alone, that would leave out the experiment's phases.
  using World::Update;
  kiv::SkeletonSource MakeSkeletonSource();

  std::uint32_t n = 0;
  std::uint32_t k = 0;
  std::uint32_t pop_size = 0;
  std::uint32_t max_gens = 0;
  Selection selection = Selection::kTournament;
  bool runs_tournaments = true;
  ChangeType change_type = ChangeType::kReplace;
  std::uint32_t change_rate = 0;
  double mut_rate = 0.0;
  RedrawBounds redraw_bounds{0.0};
  // Births and deaths ask the cache ahead for what they will read from
  // kFetchAheadFrom organisms on; below, the taxa and genomes stay in the
  // cache and the requests would only cost instructions.
  static constexpr std::uint32_t kFetchAheadFrom = 8192;
  bool fetches_ahead = false;
  int tournament_size = 0;
  int sovel_resolution = 0;
  int filter_length = 0;
  double sharing_alpha = 0.0;
  double sharing_threshold = 0.0;
  std::vector<NKLandscape> landscapes;
  // By landscape, the generator as it was before the landscape's draws, from
  // which a restored run draws it again.
  std::vector<kiv::Random> landscape_sources;
  int cur_landscape = 0;
  std::uint64_t environment_number = 0;
  SkeletonMethod skeleton_method;
  std::filesystem::path directory;
  NKSkeletonizer skeletonizer;
  std::unique_ptr<FitnessMemo> fitness_memo;  // none with plain tournaments
  // Scratch of NKFitnesses: the hashes of a batch, and the genomes that the
  // memo misses, by their index in the batch, with their fitness.
  std::vector<std::uint64_t> memo_hashes;
  std::vector<std::size_t> memo_miss_index;
  std::vector<const kiv::BitVector*> memo_miss_genomes;
  std::vector<double> memo_miss_fitness;
  // The plan of BreedPlannedBatch, kept to spare allocations each update: by
  // birth its parent and the end of its offspring's re-draws in one list.
  struct PlannedBirth {
    std::size_t parent;
    std::size_t redraws_end;
  };
  static constexpr std::size_t kPlannedBirths = 256;
  static constexpr std::size_t kPlannedRedraws = 4096;
  std::array<PlannedBirth, kPlannedBirths> planned_births{};
  // The entrants of a batch's tournaments, drawn before their winners are
  // decided: with plain tournaments of at most kPlannedEntrantsEach entrants.
  static constexpr std::size_t kPlannedEntrantsEach = 64;
  static constexpr std::size_t kPlannedEntrants = 1024;
  std::array<std::size_t, kPlannedEntrants> planned_entrants{};
  bool plans_entrants = false;
  std::vector<Redraw> planned_redraws;
  kiv::Ptr<systematics_t> phylogeny;
  std::unique_ptr<tracker_t> oee;
  std::unique_ptr<kiv::DataFile> oee_file;
};
