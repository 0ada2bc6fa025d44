#include "experiment/nk_world.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "core/prefetch.hpp"
#include "experiment/mutation.hpp"
#include "experiment/run_directory.hpp"
#include "world/fitness_sharing.hpp"
#include "world/hamming_niches.hpp"
#include "world/selection.hpp"

NKWorld::NKWorld(kiv::Random& random, SkeletonMethod skeleton_method, const std::filesystem::path& directory)
    : World(random, ""), skeleton_method(skeleton_method), directory(directory) {}

NKWorld::~NKWorld() {
  // The tracker goes before its file and before the organisms, whose
  // removal prunes the taxa it watches; the organisms go while the
  // landscapes and the rest of the world are still there for the actions
  // that their removal fires.  The deaths ask ahead as a generation's do.
  oee.reset();
  if (fetches_ahead)
    TearDownInDestructor([this](std::size_t index) { PrefetchForDeaths(index); });
  else
    TearDownInDestructor();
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
void NKWorld::Setup(NKConfig& config) { Wire(config, nullptr); }

void NKWorld::Restore(NKConfig& config, kiv::CheckpointReader& in) { Wire(config, &in); }

// A restored world reads its state in the order SaveState writes it.
void NKWorld::Wire(NKConfig& config, kiv::CheckpointReader* restore) {
  CopySettings(config);
  if (restore)
    LoadLandscapes(*restore);
  else
    DrawLandscapes();
  InstallFitness();
  AttachPhylogeny(restore);
  if (restore) file_opening = kiv::DataFile::Opening::kContinue;
  OpenWorldFiles();
  SetPopStruct_Mixed(true);
  if (SchemeOf(selection).caches_fitness) EnableFitnessCache();
  OpenOeeFile();
  if (restore) {
    LoadState(*restore);
    CheckRestoredCounters(restore->Label());
  } else {
    InjectInitialPopulation();
  }
}

// Every organism equals its taxon's genome (World::LoadState checks it), so
// the taxa's genomes are theirs too.  The tracker made next walks every id
// up to next_id: a tree of update U has had at most POP_SIZE taxa at its
// start and one a birth since, and a world of these settings runs updates 0
// to MAX_GENS (the update itself is checked against the world's once it is
// read).
void NKWorld::CheckRestoredTree(const std::string& label) const {
  const std::uint64_t update = phylogeny->GetUpdate();
  if (update > std::uint64_t{max_gens} + 1) {
    throw kiv::Refusal(label + " holds a phylogeny of update " + std::to_string(update) + ", but MAX_GENS " +
                       std::to_string(max_gens) + " ends at update " + std::to_string(max_gens));
  }
  const std::uint64_t most_taxa = std::uint64_t{pop_size} * (update + 1);
  if (phylogeny->GetNextID() > most_taxa) {
    throw kiv::Refusal(label + " holds a phylogeny whose next_id " + std::to_string(phylogeny->GetNextID()) +
                       " is more than the " + std::to_string(most_taxa) + " taxa that POP_SIZE " +
                       std::to_string(pop_size) + " makes by update " + std::to_string(update));
  }
  for (const auto* taxa : {&phylogeny->GetActive(), &phylogeny->GetAncestors(), &phylogeny->GetOutside()}) {
    for (const kiv::Ptr<systematics_t::taxon_t> taxon : *taxa) {
      const std::size_t sites = taxon->GetInfo().Length();
      if (sites != n) {
        throw kiv::Refusal(label + " holds a genome of " + std::to_string(sites) + " sites, but N is " +
                           std::to_string(n));
      }
    }
  }
}

// Update 0 changes the environment too, so the first U updates changed it
// once for each multiple of CHANGE_RATE below U; they took a snapshot at
// each multiple of SOVEL_RESOLUTION below U, and the window holds the last
// of them.
void NKWorld::CheckRestoredCounters(const std::string& label) const {
  const std::uint64_t update = GetUpdate();
  const auto multiples_below = [update](std::uint64_t step) {
    return update == 0 ? 0 : (update - 1) / step + 1;
  };
  const std::string at = " at update " + std::to_string(update);
  if (phylogeny->GetUpdate() != update) {
    throw kiv::Refusal(label + " holds a phylogeny of update " + std::to_string(phylogeny->GetUpdate()) + at);
  }
  const std::uint64_t changes = multiples_below(change_rate);
  const std::uint64_t in_use = change_type == ChangeType::kAlternate ? changes % 2 : 0;
  if (environment_number != changes || static_cast<std::uint64_t>(cur_landscape) != in_use) {
    throw kiv::Refusal(label + " holds environment number " + std::to_string(environment_number) + at +
                       ", but CHANGE_RATE " + std::to_string(change_rate) + " makes it " +
                       std::to_string(changes));
  }
  const auto resolution = static_cast<std::uint64_t>(sovel_resolution);
  const std::uint64_t snapshots = multiples_below(resolution);
  const std::deque<std::uint64_t>& updates = oee->GetSnapshotUpdates();
  bool taken =
      oee->GetSnapshotsTaken() == snapshots &&
      oee->GetSnapshotLimit() == tracker_t::SnapshotsWithin(std::uint64_t{max_gens} + 1, sovel_resolution) &&
      updates.size() == std::min(snapshots, tracker_t::WindowCapacity(filter_length, sovel_resolution));
  for (std::size_t i = 0; i < updates.size() && taken; ++i) {
    taken = updates[i] == (snapshots - updates.size() + i) * resolution;
  }
  if (!taken) {
    throw kiv::Refusal(label + " holds snapshots that SOVEL_RESOLUTION " + std::to_string(sovel_resolution) +
                       " does not take" + at);
  }
}

// A generation dies in ascending position, so what the deaths ahead will
// touch of the phylogeny is known (Systematics::PrefetchForRemovals).
// Always inlined: a call of it changes nothing, and the compiler drops such
// calls, prefetches and all.
[[gnu::always_inline]] inline void NKWorld::PrefetchForDeaths(std::size_t index) const {
  phylogeny->PrefetchForRemovals(static_cast<int>(index));
}

// The update.  Every random draw of an update is taken here, in this order:
// each parent's selection followed by its offspring's mutation, then the
// landscape of a change of environment.
void NKWorld::Step() {
  const std::uint64_t update = update_count;
  BreedNextGeneration();
  MeasureOpenEndedness(update);
  ChangeEnvironment(update);
  if (fetches_ahead)
    EndUpdate(AnnounceFitnessStatistics(), [this](std::size_t index) { PrefetchForDeaths(index); });
  else
    EndUpdate(AnnounceFitnessStatistics(), [](std::size_t) {});
}

// The end of every birth: the offspring's inherited fitness and its place.
inline void NKWorld::PlaceFinishedOffspring(kiv::Ptr<kiv::BitVector> offspring, std::size_t parent_index) {
  const double inherited = IsCacheOn() ? InheritedFitness(*offspring, parent_index) : 0.0;
  const kiv::WorldPosition pos = PlaceOffspring(offspring, parent_index);
  if (inherited != 0.0 && pos.IsValid() && pos.GetPopID() == 1) pops[1][pos.GetIndex()].fitness = inherited;
}

// POP_SIZE parents, one after the other, each making one offspring.  With
// no action on the signals that a birth fires, the births are planned a
// batch at a time (BreedPlannedBatch); actions see each birth made right
// after its draws, as Breed makes it.  So do births into the active
// generation itself (a world made asynchronous after its set-up), which
// change what the next selection reads.
void NKWorld::BreedNextGeneration() {
  // Plain tournaments read the fitness of nearly every member (all but about
  // e^-TOURNAMENT_SIZE of them), each a pure function of the genome on the
  // landscape in use: evaluated together before the tournaments, in
  // batches, they are the very values the tournaments would compute one at
  // a time, and the draws do not depend on when a fitness is computed.
  CacheUncachedFitness();
  if (!IsSynchronous() || before_repro_signal.GetNumActions() > 0 ||
      offspring_ready_signal.GetNumActions() > 0) {
    for (std::uint32_t birth = 0; birth < pop_size; ++birth) Breed(SelectParent());
    return;
  }
  for (std::size_t birth = 0; birth < pop_size;) birth += BreedPlannedBatch(pop_size - birth);
}

// Up to `births` births, their draws first: each parent's selection and its
// offspring's re-draws, in the order Breed takes them, and then the births
// in the same order, which draw nothing.  The draws read only the active
// generation (its occupancy, its fitness and what fitness sharing and the
// memo keep of it), which births into the next generation leave as they
// are, and the re-draws read only the genome's length, N for every genome
// of the world; so every draw and every change of state is the one Breed
// would make.  Meanwhile the cache is asked for what each birth will read
// (the parent's genome and taxon) and write (the recycled organism), so
// that the births no longer wait for the memory one miss at a time (in a
// population large enough for its taxa to miss the cache).  A batch ends at
// kPlannedBirths births or once kPlannedRedraws sites are re-drawn, which
// bounds the lists at any MUT_RATE.
//
// Plain tournaments go one step further (plans_entrants): their draws do
// not depend on any fitness, and fitness draws nothing, so each
// tournament's entrants are drawn with the re-draws, their cached fitness
// asked for, and the winners decided only after the batch's draws, from
// the same values in the same order.  Such a batch also ends before its
// entrants overflow their list.
std::size_t NKWorld::BreedPlannedBatch(std::size_t births) {
  planned_redraws.clear();
  const std::size_t spares = spare_orgs.size();
  const std::size_t batch = std::min(births, kPlannedBirths);
  const auto entrant_count = static_cast<std::size_t>(static_cast<std::int64_t>(tournament_size));
  const auto fetch_slot = [this](std::size_t parent) __attribute__((always_inline)) {
    __builtin_prefetch(&pops[0][parent]);
    phylogeny->PrefetchTaxonAt(static_cast<int>(parent));
  };
  std::size_t planned = 0;
  std::size_t entrants = 0;
  while (planned < batch && planned_redraws.size() < kPlannedRedraws &&
         (!plans_entrants || entrants + entrant_count <= kPlannedEntrants)) {
    std::size_t parent = 0;
    if (plans_entrants) {
      kiv::DrawEntrants(*this, entrant_count, &planned_entrants[entrants]);
      for (std::size_t k = 0; fetches_ahead && k < entrant_count; ++k) {
        __builtin_prefetch(pops[0].data() + planned_entrants[entrants + k]);
      }
      entrants += entrant_count;
    } else {
      parent = SelectParent();
      if (fetches_ahead) fetch_slot(parent);
    }
    if (fetches_ahead && planned < spares) kiv::PrefetchObject(spare_orgs[spares - 1 - planned].Raw());
    DrawRedraws(n, random, redraw_bounds, planned_redraws);
    planned_births[planned++] = PlannedBirth{parent, planned_redraws.size()};
  }
  // The births then run as a pipeline: the winner of the tournament
  // kWinnersAhead births on is decided and its slot and position asked for,
  // what they lead to (the genome and the taxon) kBirthsAhead births on,
  // for a birth with re-draws (it may make a new taxon) what the taxon
  // leads to kLinksAhead births on, and the birth itself made, so that each
  // stage finds what the one before asked for, however large the batch.
  // Deciding a winner among births changes no value it reads: a birth
  // writes only into the next generation (and its taxa), never the active
  // one or the cached fitness.
  constexpr std::size_t kWinnersAhead = 16;
  constexpr std::size_t kBirthsAhead = 8;
  constexpr std::size_t kLinksAhead = 4;
  const auto decide_winner = [&](std::size_t i) __attribute__((always_inline)) {
    planned_births[i].parent =
        kiv::FittestEntrant(*this, &planned_entrants[i * entrant_count], entrant_count);
    if (fetches_ahead) fetch_slot(planned_births[i].parent);
  };
  const auto fetch_birth = [this](std::size_t parent) __attribute__((always_inline)) {
    kiv::PrefetchObject(pops[0][parent].org.Raw());
    kiv::PrefetchObject(phylogeny->GetTaxonAt(static_cast<int>(parent)).Raw());
  };
  const auto fetch_links = [this](std::size_t i) __attribute__((always_inline)) {
    const std::size_t redraws_from = i == 0 ? 0 : planned_births[i - 1].redraws_end;
    if (planned_births[i].redraws_end != redraws_from)
      phylogeny->PrefetchNewChildLinks(static_cast<int>(planned_births[i].parent));
  };
  const std::size_t winners_ahead = plans_entrants ? std::min(planned, kWinnersAhead) : 0;
  for (std::size_t i = 0; i < winners_ahead; ++i) decide_winner(i);
  if (fetches_ahead) {
    for (std::size_t i = 0; i < std::min(planned, kBirthsAhead); ++i) fetch_birth(planned_births[i].parent);
  }
  const Redraw* redraw = planned_redraws.data();
  for (std::size_t i = 0; i < planned; ++i) {
    if (plans_entrants && i + kWinnersAhead < planned) decide_winner(i + kWinnersAhead);
    if (fetches_ahead && i + kBirthsAhead < planned) fetch_birth(planned_births[i + kBirthsAhead].parent);
    if (fetches_ahead && i + kLinksAhead < planned) fetch_links(i + kLinksAhead);
    const PlannedBirth birth = planned_births[i];
    const kiv::BitVector& parent = *pops[0][birth.parent].org;
    if (parent.Length() != n) throw kiv::InternalError("a genome of the population does not have N sites");
    const kiv::Ptr<kiv::BitVector> offspring = NewOrg(parent);
    const Redraw* end = planned_redraws.data() + birth.redraws_end;
    ApplyRedraws(*offspring, redraw, end);
    redraw = end;
    PlaceFinishedOffspring(offspring, birth.parent);
  }
  return planned;
}

std::size_t NKWorld::SelectParent() {
  if (!runs_tournaments) return kiv::RandomOccupiedIndex(*this);
  return kiv::TournamentWinner(*this, static_cast<std::size_t>(static_cast<std::int64_t>(tournament_size)));
}

// The offspring is final once the offspring-ready actions have seen it, and
// only then is its fitness inherited.
void NKWorld::Breed(std::size_t parent_index) {
  before_repro_signal.Fire(parent_index);
  const kiv::Ptr<kiv::BitVector> offspring = NewOrg(*pops[0][parent_index].org);
  MutateInBlocks(*offspring, random, mut_rate);
  offspring_ready_signal.Fire(*offspring, parent_index);
  PlaceFinishedOffspring(offspring, parent_index);
}

// The tracker's snapshot and metrics when the update is a multiple of
// SOVEL_RESOLUTION, then the row of oee.csv when due; both see the
// generation that lived in this update, before the landscape changes.
void NKWorld::MeasureOpenEndedness(std::uint64_t update) {
  on_phase_signal.Fire(UpdatePhase::kOpenEndedness, update);
  if (update % static_cast<std::uint64_t>(sovel_resolution) == 0) oee->ProcessUpdate(update);
  oee_file->Update(update);
}

void NKWorld::CopySettings(const NKConfig& config) {
  n = config.N();
  k = config.K();
  pop_size = config.POP_SIZE();
  max_gens = config.MAX_GENS();
  selection = Checked(SelectionFromCode(config.SELECTION()), "SELECTION", config.SELECTION());
  runs_tournaments = SchemeOf(selection).runs_tournaments;
  change_type = Checked(ChangeTypeFromCode(config.CHANGE_TYPE()), "CHANGE_TYPE", config.CHANGE_TYPE());
  change_rate = config.CHANGE_RATE();
  mut_rate = config.MUT_RATE();
  redraw_bounds = RedrawBounds(mut_rate);
  fetches_ahead = pop_size >= kFetchAheadFrom;
  tournament_size = config.TOURNAMENT_SIZE();
  sovel_resolution = config.SOVEL_RESOLUTION();
  filter_length = config.FILTER_LENGTH();
  sharing_alpha = config.SHARING_ALPHA();
  sharing_threshold = config.SHARING_THRESHOLD();
  plans_entrants = runs_tournaments && SchemeOf(selection).caches_fitness && tournament_size >= 1 &&
                   static_cast<std::size_t>(tournament_size) <= kPlannedEntrantsEach;
}

// Two landscapes, drawn one after the other, when they are to alternate.
void NKWorld::DrawLandscapes() {
  const std::size_t count = change_type == ChangeType::kAlternate ? 2 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    landscape_sources.push_back(random);
    landscapes.emplace_back(n, k, random);
  }
}

// Each landscape is drawn again from the generator as it was before its
// draws: the same draws make the same table, to the bit, and a checkpoint
// holds a few hundred bytes instead of N x 2^(K+1) draws.
void NKWorld::LoadLandscapes(kiv::CheckpointReader& in) {
  const std::size_t count = change_type == ChangeType::kAlternate ? 2 : 1;
  if (in.U64() != count) throw kiv::Refusal(in.Label() + " holds another number of landscapes");
  for (std::size_t i = 0; i < count; ++i) {
    kiv::Random source(1);
    source.Load(in);
    landscape_sources.push_back(source);
    landscapes.emplace_back(n, k, source);
  }
  const std::uint64_t current = in.U64();
  if (current >= count) throw kiv::Refusal(in.Label() + " holds another number of landscapes");
  cur_landscape = static_cast<int>(current);
  environment_number = in.U64();
}

void NKWorld::SaveState(kiv::CheckpointWriter& out) const {
  out.U64(landscape_sources.size());
  for (const kiv::Random& source : landscape_sources) source.Save(out);
  out.U64(static_cast<std::uint64_t>(cur_landscape));
  out.U64(environment_number);
  phylogeny->SaveState(out);
  oee->SaveState(out);
  World::SaveState(out);
}

std::vector<const kiv::DataFile*> NKWorld::GetDataFiles() const {
  std::vector<const kiv::DataFile*> data_files;
  for (kiv::DataFile* file : const_cast<NKWorld*>(this)->GetDataFiles()) data_files.push_back(file);
  return data_files;
}

std::vector<kiv::DataFile*> NKWorld::GetDataFiles() {
  std::vector<kiv::DataFile*> data_files;
  for (const auto& file : GetFiles()) data_files.push_back(file.get());
  data_files.push_back(oee_file.get());
  return data_files;
}

// Plain tournaments cache fitness by slot, and their copies inherit it
// (InheritedFitness): what they ask for is almost always a new genome, which no
// memo holds, so they go without one.
void NKWorld::InstallFitness() {
  const SelectionScheme& scheme = SchemeOf(selection);
  if (scheme.memoises_fitness) {
    fitness_memo = std::make_unique<FitnessMemo>(n, FitnessMemo::EntriesFor(n, pop_size));
  }
  auto nk_fitness = [this](kiv::BitVector& genome) { return NKFitness(genome); };
  auto nk_fitnesses = [this](const kiv::BitVector* const* genomes, std::size_t count, double* fitness) {
    NKFitnesses(genomes, count, fitness);
  };
  if (scheme.shares_fitness) {
    SetSharedFitFun(nk_fitness, kiv::HammingDistance{}, sharing_threshold, sharing_alpha);
    sharing->SetBatchFitness(nk_fitnesses);
  } else {
    SetFitFun(nk_fitness, nk_fitnesses);
  }
}

// Taxa group organisms by their exact genome.  A restored phylogeny is
// loaded before the tracker is made over it, so that the tracker's frontier
// starts from the loaded tree.  The world owns the manager before anything
// is loaded into it: a refused checkpoint then leaves the tracker and the
// manager to the world's teardown, which ends the tracker first, instead of
// a local that frees the manager while the tracker still points at it.
void NKWorld::AttachPhylogeny(kiv::CheckpointReader* restore) {
  auto manager = std::make_unique<systematics_t>(kiv::SystematicsOptions{});
  manager->SetFetchesAhead(fetches_ahead);
  phylogeny = manager.get();
  AttachSystematics(std::move(manager), "systematics");
  if (restore) {
    phylogeny->LoadState(*restore);
    CheckRestoredTree(restore->Label());
  }
  oee = std::make_unique<tracker_t>(*phylogeny, MakeSkeletonSource(), kiv::SkeletonComplexity);
  oee->SetResolution(sovel_resolution);
  oee->SetFilterLength(filter_length);
  oee->ExpectUpdates(std::uint64_t{max_gens} + 1);
  if (restore) oee->LoadState(*restore, n);
}

void NKWorld::OpenWorldFiles() {
  SetupFitnessFile(InRunDirectory(directory, kDataFileNames[0]), true).SetTimingRepeat(10);
  SetupSystematicsFile(0, InRunDirectory(directory, kDataFileNames[1]), true).SetTimingRepeat(10);
  SetupPopulationFile(InRunDirectory(directory, kDataFileNames[2]), true).SetTimingRepeat(10);
}

void NKWorld::OpenOeeFile() {
  oee_file = std::make_unique<kiv::DataFile>(InRunDirectory(directory, kDataFileNames[3]), "", ",", "\n",
                                             file_opening);
  kiv::DataFile& file = *oee_file;
  file.AddVar(update_count, "generation", "Generation");
  file.AddCurrent(oee->GetNode("change"), "change", "change potential");
  file.AddCurrent(oee->GetNode("novelty"), "novelty", "novelty potential");
  file.AddCurrent(oee->GetNode("diversity"), "ecology", "ecology potential");
  file.AddCurrent(oee->GetNode("complexity"), "complexity", "complexity potential");
  file.PrintHeaderKeys();
  file.SetTimingRepeat(static_cast<std::size_t>(static_cast<std::int64_t>(sovel_resolution)));
}

// One draw per bit of every genome, bit 0 first; the initial genomes are
// not mutated.  A genome's draws are taken as one block of bits
// (DrawChanceBits) before it is injected.
void NKWorld::InjectInitialPopulation() {
  kiv::BitVector genome(n);
  std::vector<kiv::BitVector::word_t> words(genome.NumWords());
  for (std::uint32_t i = 0; i < pop_size; ++i) {
    random.DrawChanceBits(0.5, words.data(), n);
    genome.AssignWords(words.data());
    InjectOrg(genome);
  }
}

std::uint64_t NKWorld::HeldBytes(std::uint32_t n, std::uint32_t k, std::uint32_t pop_size,
                                 Selection selection, ChangeType change_type, bool reads_skeletons) {
  using kiv::kVectorSlack;
  using kiv::SaturatingAdd;
  using kiv::SaturatingMul;
  const std::uint64_t genome_heap = kiv::BitVector::HeapBytes(n);
  const std::uint64_t organism = World::BytesPerOrganism(genome_heap) + systematics_t::kBytesPerPosition;
  const std::uint64_t taxon =
      systematics_t::BytesPerTaxon(genome_heap) + tracker_t::BytesPerTaxon(reads_skeletons ? n : 0);
  const std::uint64_t landscapes =
      SaturatingMul(change_type == ChangeType::kAlternate ? 2 : 1, NKLandscape::TableBytes(n, k));
  const SelectionScheme& scheme = SchemeOf(selection);
  const std::uint64_t memo =
      scheme.memoises_fitness ? FitnessMemo::TableBytes(n, FitnessMemo::EntriesFor(n, pop_size)) : 0;
  // The niches, and the plain fitness by genotype with the scratch of its
  // batch (NKFitnesses).
  const std::uint64_t niches =
      scheme.shares_fitness
          ? SaturatingAdd(kiv::HammingNiches::BytesFor(pop_size),
                          SaturatingMul(pop_size, kiv::FitnessSharing<kiv::BitVector>::kBatchBytesPerMember +
                                                      sizeof(std::size_t) + sizeof(void*) +
                                                      sizeof(std::uint64_t) + sizeof(double)))
          : 0;
  // The re-draws planned for a batch of births: at most a genome's sites
  // beyond the batch's bound.
  const std::uint64_t plan = kVectorSlack * (kPlannedRedraws + n) * sizeof(Redraw);
  // With a window that fills, each place's taxon at the oldest snapshot may
  // be persistent with a skeleton of its own.
  const std::uint64_t metrics =
      reads_skeletons ? SaturatingMul(pop_size, tracker_t::BytesPerCoalescedTaxon(n)) : 0;
  return SaturatingAdd(
      SaturatingAdd(SaturatingAdd(SaturatingAdd(SaturatingAdd(landscapes, memo), niches), plan), metrics),
      SaturatingMul(2 * std::uint64_t{pop_size}, organism + taxon));
}

// Most offspring are exact copies of their parent, whose fitness a tournament
// has just cached: the copy's fitness is that same value (the same genome on
// the same landscape), which it brings into the next generation, and which
// is cached as that generation moves in instead of being looked up again.
// 0.0 when there is none.
double NKWorld::InheritedFitness(const kiv::BitVector& offspring, std::size_t parent_index) const {
  const kiv::Member<kiv::BitVector>& parent = pops[0][parent_index];
  return parent.fitness != 0.0 && offspring == *parent.org ? parent.fitness : 0.0;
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

// A genome the memo holds gets its remembered value, the others are
// evaluated together and remembered: each gets the value that NKFitness
// gives it, since every evaluation of a genome on one landscape gives the
// same double (GenomeFitnesses sums as GenomeFitness does) and the memo only
// returns such values.
void NKWorld::NKFitnesses(const kiv::BitVector* const* genomes, std::size_t count, double* fitness) {
  const NKLandscape& landscape = landscapes[cur_landscape];
  if (!fitness_memo) {
    landscape.GenomeFitnesses(genomes, count, fitness);
    return;
  }
  // The hashes first, and each lookup a few genomes after the fetch of its
  // slot began: the memo's slots are scattered over a table larger than the
  // nearest caches.
  constexpr std::size_t kAhead = 8;
  memo_hashes.resize(count);
  for (std::size_t i = 0; i < count; ++i) memo_hashes[i] = genomes[i]->Hash();
  for (std::size_t i = 0; i < count && i < kAhead; ++i) fitness_memo->Prefetch(memo_hashes[i]);
  memo_miss_index.clear();
  memo_miss_genomes.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) fitness_memo->Prefetch(memo_hashes[i + kAhead]);
    if (fitness_memo->FindHashed(*genomes[i], memo_hashes[i], fitness[i])) continue;
    memo_miss_index.push_back(i);
    memo_miss_genomes.push_back(genomes[i]);
  }
  if (memo_miss_index.empty()) return;
  memo_miss_fitness.resize(memo_miss_index.size());
  landscape.GenomeFitnesses(memo_miss_genomes.data(), memo_miss_genomes.size(), memo_miss_fitness.data());
  for (std::size_t m = 0; m < memo_miss_index.size(); ++m) {
    fitness[memo_miss_index[m]] = memo_miss_fitness[m];
    fitness_memo->Remember(*memo_miss_genomes[m], memo_hashes[memo_miss_index[m]], memo_miss_fitness[m]);
  }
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

bool NKWorld::ReadsSkeletons(std::uint32_t max_gens, int filter_length, int resolution) {
  return tracker_t::SnapshotsWithin(std::uint64_t{max_gens} + 1, resolution) >=
         tracker_t::WindowCapacity(filter_length, resolution);
}

// The fitness memo moves on, and the landscape changes when the update is a
// multiple of CHANGE_RATE: the tracker first computes every skeleton still
// owed for the old landscape.
void NKWorld::ChangeEnvironment(std::uint64_t update) {
  on_phase_signal.Fire(UpdatePhase::kEnvironment, update);
  if (fitness_memo) fitness_memo->NextUpdate();
  // Unsigned arithmetic: a rate above 2^31 - 1 means "rarely", never a
  // negative rate.
  if (update % change_rate != 0) return;
  oee->SettleSkeletons();
  ClearCache();
  if (fitness_memo) fitness_memo->Forget();
  switch (change_type) {
    case ChangeType::kReplace:
      landscape_sources[0] = random;
      landscapes[0].Redraw(random);
      break;
    case ChangeType::kAlternate:
      if (++cur_landscape >= static_cast<int>(landscapes.size())) cur_landscape = 0;
      break;
  }
  ++environment_number;
}

std::vector<std::string> NKWorld::DataFileNames() const {
  std::vector<std::string> names;
  for (const kiv::DataFile* file : GetDataFiles()) names.push_back(file->GetFilename());
  return names;
}
