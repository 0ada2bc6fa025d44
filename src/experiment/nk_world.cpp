#include "experiment/nk_world.hpp"

#include <string>

#include "core/failure.hpp"
#include "core/memory_size.hpp"

NKWorld::NKWorld(kiv::Random& random, SkeletonMethod skeleton_method)
    : World(random, ""), skeleton_method(skeleton_method), oee_file("oee.csv", "", ",", "\n") {}

NKWorld::~NKWorld() {
  // The tracker goes before its file and before the organisms, whose
  // removal prunes the taxa it watches.
  oee.reset();
}

namespace {

// A code the settings check let through names a choice; one that names
// none means the check was skipped.
template <typename CHOICE>
CHOICE Checked(std::optional<CHOICE> choice, const char* setting, std::uint32_t code) {
  if (!choice) {
    throw kiv::InternalError(std::string(setting) + " " + std::to_string(code) +
                             " reached the world set-up unchecked");
  }
  return *choice;
}

}  // namespace

// The steps in this order: the landscapes are the first draws of the world's
// generator and the initial genomes the next; the data files are created in
// the order in which they are listed here.
void NKWorld::Setup(NKConfig& config) {
  CopySettings(config);
  DrawLandscapes();
  InstallFitness();
  AttachPhylogeny();
  on_update_signal.AddAction([this](std::size_t update) { RunUpdatePhases(update); });
  OpenWorldFiles();
  SetPopStruct_Mixed(true);
  MarkSystematicsSynchronous();
  if (selection == Selection::kTournament) EnableFitnessCache();
  OpenOeeFile();
  InjectInitialPopulation();
  SetMutFun([this](kiv::BitVector& genome, kiv::Random&) { return Mutate(genome); });
  SetAutoMutate();
}

void NKWorld::RunUpdatePhases(std::uint64_t update) {
  for (const UpdatePhase phase : kUpdatePhases) {
    on_phase_signal.Fire(phase, update);
    switch (phase) {
      case UpdatePhase::kOpenEndedness:
        if (update % static_cast<std::uint64_t>(sovel_resolution) == 0) oee->ProcessUpdate(update);
        oee_file.Update(update);
        break;
      case UpdatePhase::kEnvironment:
        fitness_memo->NextUpdate();
        ChangeEnvironment(update);
        break;
      case UpdatePhase::kFitnessStatistics:
        RefreshFitnessNode(update);
        break;
    }
  }
}

void NKWorld::CopySettings(const NKConfig& config) {
  n = config.N();
  k = config.K();
  pop_size = config.POP_SIZE();
  max_gens = config.MAX_GENS();
  selection = Checked(SelectionFromCode(config.SELECTION()), "SELECTION", config.SELECTION());
  change_type = Checked(ChangeTypeFromCode(config.CHANGE_TYPE()), "CHANGE_TYPE", config.CHANGE_TYPE());
  change_rate = config.CHANGE_RATE();
  mut_rate = config.MUT_RATE();
  tournament_size = config.TOURNAMENT_SIZE();
  sovel_resolution = config.SOVEL_RESOLUTION();
  filter_length = config.FILTER_LENGTH();
  sharing_alpha = config.SHARING_ALPHA();
  sharing_threshold = config.SHARING_THRESHOLD();
}

// Two landscapes, drawn one after the other, when they are to alternate.
void NKWorld::DrawLandscapes() {
  landscapes.emplace_back(n, k, random);
  if (change_type == ChangeType::kAlternate) landscapes.emplace_back(n, k, random);
}

void NKWorld::InstallFitness() {
  fitness_memo = std::make_unique<FitnessMemo>(n, FitnessMemo::EntriesFor(n, pop_size));
  auto nk_fitness = [this](kiv::BitVector& genome) { return NKFitness(genome); };
  if (selection == Selection::kSharedTournament) {
    SetSharedFitFun(
        nk_fitness,
        [](kiv::BitVector& a, kiv::BitVector& b) {
          return static_cast<double>(kiv::calc_hamming_distance(a, b, 0));
        },
        sharing_threshold, sharing_alpha);
  } else {
    SetFitFun(nk_fitness);
  }
}

// Taxa group organisms by their exact genome.
void NKWorld::AttachPhylogeny() {
  auto manager = std::make_unique<systematics_t>([](const kiv::BitVector& genome) { return genome; },
                                                 kiv::SystematicsOptions{});
  phylogeny = manager.get();
  oee = std::make_unique<tracker_t>(*phylogeny, MakeSkeletonSource(), kiv::SkeletonComplexity);
  oee->SetResolution(sovel_resolution);
  oee->SetFilterLength(filter_length);
  AttachSystematics(std::move(manager), "systematics");
}

// The fitness statistics are refilled as a phase of the update, in its
// place among the others, not by an action of their own.
void NKWorld::OpenWorldFiles() {
  refresh_fitness_on_update = false;
  SetupFitnessFile("fitness.csv", true).SetTimingRepeat(10);
  SetupSystematicsFile(0, "systematics.csv", true).SetTimingRepeat(10);
  SetupPopulationFile("population.csv", true).SetTimingRepeat(10);
}

void NKWorld::OpenOeeFile() {
  oee_file.AddVar(update_count, "generation", "Generation");
  oee_file.AddCurrent(oee->GetNode("change"), "change", "change potential");
  oee_file.AddCurrent(oee->GetNode("novelty"), "novelty", "novelty potential");
  oee_file.AddCurrent(oee->GetNode("diversity"), "ecology", "ecology potential");
  oee_file.AddCurrent(oee->GetNode("complexity"), "complexity", "complexity potential");
  oee_file.PrintHeaderKeys();
  oee_file.SetTimingRepeat(static_cast<std::size_t>(static_cast<std::int64_t>(sovel_resolution)));
}

// One draw per bit of every genome, bit 0 first; the initial genomes are
// not mutated.
void NKWorld::InjectInitialPopulation() {
  for (std::uint32_t i = 0; i < pop_size; ++i) {
    kiv::BitVector genome(n);
    for (std::uint32_t j = 0; j < n; ++j) genome.WriteBit(j, random.DrawChance(0.5));
    InjectOrg(genome);
  }
}

std::uint64_t NKWorld::HeldBytes(std::uint32_t n, std::uint32_t k, std::uint32_t pop_size,
                                 ChangeType change_type) {
  using kiv::SaturatingAdd;
  using kiv::SaturatingMul;
  const std::uint64_t genome_heap = kiv::BitVector::HeapBytes(n);
  const std::uint64_t organism = World::BytesPerOrganism(genome_heap) + systematics_t::kBytesPerPosition;
  const std::uint64_t taxon = systematics_t::BytesPerTaxon(genome_heap) + tracker_t::BytesPerTaxon(n);
  const std::uint64_t landscapes = SaturatingMul(change_type == ChangeType::kAlternate ? 2 : 1, NKLandscape::TableBytes(n, k));
  const std::uint64_t memo = FitnessMemo::TableBytes(n, FitnessMemo::EntriesFor(n, pop_size));
  return SaturatingAdd(SaturatingAdd(landscapes, memo),
                       SaturatingMul(2 * std::uint64_t{pop_size}, organism + taxon));
}

double NKWorld::NKFitness(const kiv::BitVector& genome) {
  std::uint64_t hash = 0;
  double fitness = 0.0;
  if (fitness_memo->Find(genome, hash, fitness)) return fitness;
  fitness = landscapes[cur_landscape].GenomeFitness(genome);
  fitness_memo->Remember(genome, hash, fitness);
  return fitness;
}

kiv::SkeletonSource NKWorld::MakeSkeletonSource() {
  kiv::SkeletonSource source;
  if (skeleton_method == SkeletonMethod::kEvaluated) {
    source.compute = [this](const kiv::BitVector& genome) {
      return kiv::SkeletonRecord{
          Skeletonize(genome, [this](kiv::BitVector& g) { return NKFitness(g); }), false};
    };
    return source;
  }
  source.compute = [this](const kiv::BitVector& genome) {
    return skeletonizer.Compute(landscapes[cur_landscape], genome);
  };
  source.derive = [this](const kiv::BitVector& genome, const kiv::BitVector& relative_genome,
                         const kiv::SkeletonRecord& relative) {
    return skeletonizer.Derive(landscapes[cur_landscape], genome, relative_genome, relative);
  };
  source.environment = [this]() { return environment_number; };
  return source;
}

// A re-draw, not a flip: each site is re-drawn with probability mut_rate and
// then keeps its old value half of the time.
std::size_t NKWorld::Mutate(kiv::BitVector& genome) {
  // Locals, so that the generator's stores cannot force the loop to reload
  // its bounds: this loop makes most of the run's draws.
  kiv::Random& generator = random;
  const std::uint32_t sites = n;
  const double rate = mut_rate;
  std::size_t count = 0;
  for (std::uint32_t i = 0; i < sites; ++i) {
    if (generator.DrawChance(rate)) {
      genome.WriteBit(i, generator.DrawChance(0.5));
      ++count;
    }
  }
  return count;
}

void NKWorld::ChangeEnvironment(std::uint64_t update) {
  // Unsigned arithmetic: a rate above 2^31 - 1 means "rarely", never a
  // negative rate.
  if (update % change_rate != 0) return;
  oee->SettleSkeletons();
  ClearCache();
  fitness_memo->Forget();
  switch (change_type) {
    case ChangeType::kReplace:
      landscapes[0].Redraw(random);
      break;
    case ChangeType::kAlternate:
      if (++cur_landscape >= static_cast<int>(landscapes.size())) cur_landscape = 0;
      break;
  }
  ++environment_number;
}
