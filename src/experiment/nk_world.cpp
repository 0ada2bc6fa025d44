#include "experiment/nk_world.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "world/hamming_niches.hpp"

NKWorld::NKWorld(kiv::Random& random, SkeletonMethod skeleton_method, const std::filesystem::path& directory)
    : World(random, ""),
      skeleton_method(skeleton_method),
      directory(directory),
      oee_file(FilePath("oee.csv"), "", ",", "\n") {}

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
  if (IsCacheOn()) {
    offspring_ready_signal.AddAction(
        [this](kiv::BitVector& offspring, std::size_t parent) { InheritFitness(offspring, parent); });
    on_placement_signal.AddAction([this](std::size_t index) { PlaceInheritedFitness(index); });
  }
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
        if (fitness_memo) fitness_memo->NextUpdate();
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

// Plain tournaments cache fitness by slot, and their copies inherit it
// (InheritFitness): what they ask for is almost always a new genome, which no
// memo holds, so they go without one.
void NKWorld::InstallFitness() {
  if (selection != Selection::kTournament) {
    fitness_memo = std::make_unique<FitnessMemo>(n, FitnessMemo::EntriesFor(n, pop_size));
  }
  auto nk_fitness = [this](kiv::BitVector& genome) { return NKFitness(genome); };
  if (selection == Selection::kSharedTournament) {
    SetSharedFitFun(nk_fitness, kiv::HammingDistance{}, sharing_threshold, sharing_alpha);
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
  SetupFitnessFile(FilePath("fitness.csv"), true).SetTimingRepeat(10);
  SetupSystematicsFile(0, FilePath("systematics.csv"), true).SetTimingRepeat(10);
  SetupPopulationFile(FilePath("population.csv"), true).SetTimingRepeat(10);
}

std::string NKWorld::FilePath(const std::string& name) const {
  return directory.empty() ? name : (directory / name).string();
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
                                 Selection selection, ChangeType change_type, bool reads_skeletons) {
  using kiv::SaturatingAdd;
  using kiv::SaturatingMul;
  const std::uint64_t genome_heap = kiv::BitVector::HeapBytes(n);
  const std::uint64_t organism = World::BytesPerOrganism(genome_heap) + systematics_t::kBytesPerPosition;
  const std::uint64_t taxon =
      systematics_t::BytesPerTaxon(genome_heap) + tracker_t::BytesPerTaxon(reads_skeletons ? n : 0);
  const std::uint64_t landscapes =
      SaturatingMul(change_type == ChangeType::kAlternate ? 2 : 1, NKLandscape::TableBytes(n, k));
  const std::uint64_t memo = selection == Selection::kTournament
                                 ? 0
                                 : FitnessMemo::TableBytes(n, FitnessMemo::EntriesFor(n, pop_size));
  const std::uint64_t niches =
      selection == Selection::kSharedTournament ? kiv::HammingNiches::BytesFor(pop_size) : 0;
  // With a window that fills, each place's taxon at the oldest snapshot may
  // be persistent with a skeleton of its own.
  const std::uint64_t metrics =
      reads_skeletons ? SaturatingMul(pop_size, tracker_t::BytesPerCoalescedTaxon(n)) : 0;
  return SaturatingAdd(SaturatingAdd(SaturatingAdd(SaturatingAdd(landscapes, memo), niches), metrics),
                       SaturatingMul(2 * std::uint64_t{pop_size}, organism + taxon));
}

// Most offspring are exact copies of their parent, whose fitness a tournament
// has just cached: the copy's fitness is that same value (the same genome on
// the same landscape), so it goes straight into the cache when the next
// generation moves in, instead of being looked up again.  Runs after the
// mutation, when the offspring is final; the synchronous structure puts it at
// the end of the next generation.
void NKWorld::InheritFitness(const kiv::BitVector& offspring, std::size_t parent_index) {
  const std::size_t slot = GetNextSize();
  if (inherited_fitness.size() <= slot) inherited_fitness.resize(slot + 1, 0.0);
  const bool cached = parent_index < fitness_cache.size() && fitness_cache[parent_index] != 0.0;
  inherited_fitness[slot] = cached && offspring == *pops[0][parent_index] ? fitness_cache[parent_index] : 0.0;
}

// Called as each member of a new generation is announced; the cache of its
// slot was emptied when the old generation died.
void NKWorld::PlaceInheritedFitness(std::size_t index) {
  if (index >= inherited_fitness.size() || inherited_fitness[index] == 0.0) return;
  if (fitness_cache.size() <= index) fitness_cache.resize(index + 1, 0.0);
  fitness_cache[index] = inherited_fitness[index];
}

double NKWorld::NKFitness(const kiv::BitVector& genome) {
  if (!fitness_memo) return landscapes[cur_landscape].GenomeFitness(genome);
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
      return kiv::SkeletonRecord{Skeletonize(genome, [this](kiv::BitVector& g) { return NKFitness(g); }),
                                 false};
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

namespace {

// Whether any of the sixteen draws at `draws` is below `bound`: four
// comparisons of four draws each, side by side.
inline bool AnyBelow16(const std::int32_t* draws, std::int32_t bound) {
  using Four = std::int32_t __attribute__((vector_size(16)));
  Four parts[4];
  std::memcpy(parts, draws, sizeof parts);
  const Four below = (parts[0] < bound) | (parts[1] < bound) | (parts[2] < bound) | (parts[3] < bound);
  std::uint64_t halves[2];
  std::memcpy(halves, &below, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

// A re-draw, not a flip: each site is re-drawn with probability mut_rate and
// then keeps its old value half of the time.  Site by site that is one
// DrawChance(mut_rate) and, when it is true, one DrawChance(0.5); here the
// same draws come in blocks, and the bounds of Random::ChanceBound decide
// them as DrawChance would.  A block never holds more draws than there are
// sites left, each of which takes at least one, so no draw is taken beyond
// the ones the sites consume.
std::size_t NKWorld::Mutate(kiv::BitVector& genome) {
  constexpr std::size_t kBlock = 256;
  kiv::Random& generator = random;
  const std::size_t sites = n;
  const std::int32_t redraw_bound = kiv::Random::ChanceBound(mut_rate);
  const std::int32_t one_bound = kiv::Random::ChanceBound(0.5);
  std::int32_t draws[kBlock];
  std::size_t count = 0;
  std::size_t site = 0;
  while (site < sites) {
    const std::size_t block = std::min(sites - site, kBlock);
    generator.DrawRawBlock(draws, block);
    for (std::size_t j = 0; j < block; ++j, ++site) {
      // Most draws re-draw nothing: skip them sixteen at a time.
      while (j + 16 <= block && !AnyBelow16(draws + j, redraw_bound)) {
        j += 16;
        site += 16;
      }
      if (j == block) break;
      if (draws[j] >= redraw_bound) continue;
      const std::int32_t bit_draw = j + 1 < block ? draws[++j] : generator.DrawRaw();
      genome.WriteBit(site, bit_draw < one_bound);
      ++count;
    }
  }
  return count;
}

void NKWorld::ExpectUpdates(std::uint64_t count) { oee->ExpectUpdates(count); }

bool NKWorld::ReadsSkeletons(std::uint32_t max_gens, int filter_length, int resolution) {
  return tracker_t::SnapshotsWithin(std::uint64_t{max_gens} + 1, resolution) >=
         tracker_t::WindowCapacity(filter_length, resolution);
}

void NKWorld::ChangeEnvironment(std::uint64_t update) {
  // Unsigned arithmetic: a rate above 2^31 - 1 means "rarely", never a
  // negative rate.
  if (update % change_rate != 0) return;
  oee->SettleSkeletons();
  ClearCache();
  if (fitness_memo) fitness_memo->Forget();
  std::fill(inherited_fitness.begin(), inherited_fitness.end(), 0.0);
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
