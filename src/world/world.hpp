#pragma once
// World<ORG>: the population container.
//
// The world owns its organisms (both generations), its phylogeny managers,
// its data files and its data nodes, and lends the generator it was given.
// Its organisms live in a pool of its own, which owns every organism object
// it ever made; the generations hold handles to them, and the objects of dead
// organisms wait in the pool to be copied over by later births.
// Other parts react to what happens in it through its nine signals.  The
// population structure (where injected and newborn organisms go) is a set
// of installed callables; SetPopStruct_Mixed installs the well-mixed one.
//
// - Reproduce with more than one copy works from a copy of the parent's
//   genome: with asynchronous placement an earlier copy may replace, and so
//   delete, the parent itself.
// - SetupSystematicsFile with an id that names no attached manager is a
//   programming error and ends the run; the list of managers is never read
//   past its end.
// - Positions name population 0 or 1 only (checked in the test build).
//
// Fitness sharing is in fitness_sharing.hpp, the world's standard files in
// world_files.hpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/failure.hpp"
#include "core/huge_page_vector.hpp"
#include "core/memory_size.hpp"
#include "core/prefetch.hpp"
#include "core/ptr.hpp"
#include "core/put_at.hpp"
#include "core/random.hpp"
#include "data/data_file.hpp"
#include "data/data_manager.hpp"
#include "data/data_node.hpp"
#include "phylogeny/slot_pool.hpp"
#include "phylogeny/systematics_base.hpp"
#include "signals/signal.hpp"
#include "signals/signal_control.hpp"
#include "world/fitness_sharing.hpp"
#include "world/member.hpp"
#include "world/world_position.hpp"

namespace kiv {

template <typename ORG>
class World {
 public:
  using fun_calc_fitness_t = std::function<double(ORG&)>;
  using fun_calc_dist_t = std::function<double(ORG&, ORG&)>;
  using fun_do_mutations_t = std::function<std::size_t(ORG&, Random&)>;
  using fun_print_org_t = std::function<void(ORG&, std::ostream&)>;
  using fun_get_genome_t = std::function<const ORG&(ORG&)>;
  using fun_find_inject_pos_t = std::function<WorldPosition(Ptr<ORG>)>;
  using fun_find_birth_pos_t = std::function<WorldPosition(Ptr<ORG>, WorldPosition)>;
  using fun_kill_org_t = std::function<WorldPosition()>;
  using fun_get_neighbor_t = std::function<WorldPosition(WorldPosition)>;
  using fitness_node_t = DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments>;
  using data_manager_t =
      DataManager<double, data::CurrentValue, data::Description, data::Range, data::Moments>;
  using systematics_t = SystematicsBase<ORG>;

  World(Random& random, const std::string& name = "") : random(random), name(name) {
    SetPopStruct_Mixed(false);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  virtual ~World() {
    TearDownInDestructor();
    for (auto& manager : systematics) manager.reset();
    for (auto& file : files) file.reset();
  }

  // What the world holds for each organism of a generation: the organism's
  // slot in the pool, `org_heap_bytes` of its own on the heap, and its
  // member slot in the population, with room to grow.
  static std::uint64_t BytesPerOrganism(std::uint64_t org_heap_bytes) {
    return sizeof(OrganismSlot) + org_heap_bytes + kVectorSlack * sizeof(Member<ORG>);
  }

  // ---- state -----------------------------------------------------------------

  std::uint64_t GetUpdate() const noexcept { return update_count; }
  std::uint64_t GetNumOrgs() const noexcept { return num_orgs; }
  // Slots of the active population, empty ones included.
  std::size_t GetSize() const noexcept { return pops[0].size(); }
  std::size_t GetNextSize() const noexcept { return pops[1].size(); }
  bool IsOccupied(WorldPosition pos) const {
    return pos.GetIndex() < pops[pos.GetPopID()].size() && pops[pos.GetPopID()][pos.GetIndex()].org;
  }
  const ORG& GetOrg(std::size_t index) const { return *pops[0][index].org; }
  // Changes the member at `index` in place with `change`; its fitness is
  // computed again when it is next asked for.
  template <typename CHANGE>
  void ChangeOrgAt(std::size_t index, CHANGE&& change) {
    change(*pops[0][index].org);
    pops[0][index].fitness = 0.0;
    PopulationChanged();
  }
  ORG& GetNextOrg(std::size_t index) { return *pops[1][index].org; }
  Random& GetRandom() noexcept { return random; }
  bool IsSynchronous() const noexcept { return is_synchronous; }
  bool IsCacheOn() const noexcept { return cache_fitness; }
  const std::map<std::string, std::string>& GetAttributes() const noexcept { return attributes; }
  const std::string& GetName() const noexcept { return name; }
  std::size_t GetNumSystematics() const noexcept { return systematics.size(); }
  systematics_t& GetSystematics(std::size_t id) { return *systematics[id]; }
  // Position of a manager by label; -1 if no manager has that label.
  int GetSystematicsID(const std::string& label) const {
    auto it = systematics_labels.find(label);
    return it == systematics_labels.end() ? -1 : it->second;
  }
  data_manager_t& GetDataNodes() noexcept { return data_nodes; }
  internal::SignalManager& GetSignalManager() noexcept { return control.GetSignalManager(); }

  void SetFitFun(fun_calc_fitness_t fun) {
    fit_fun = std::move(fun);
    batch_fit_fun = nullptr;
    sharing.reset();
  }
  // The same fitness for many organisms at once: fitness[i] of genomes[i],
  // each the value the function of SetFitFun gives it, however many are
  // asked for together.  It serves the fitness node, which reads every
  // member, and fills the fitness cache (CacheUncachedFitness).
  using fun_calc_fitnesses_t =
      std::function<void(const ORG* const* genomes, std::size_t count, double* fitness)>;
  void SetFitFun(fun_calc_fitness_t fun, fun_calc_fitnesses_t batch) {
    SetFitFun(std::move(fun));
    batch_fit_fun = std::move(batch);
  }
  void SetMutFun(fun_do_mutations_t fun) { mut_fun = std::move(fun); }
  const fun_calc_fitness_t& GetFitFun() const noexcept { return fit_fun; }
  void EnableFitnessCache() noexcept { cache_fitness = true; }
  // Fitness values no longer hold (the environment changed): the cache,
  // what the newborns of the next generation bring, and what fitness sharing
  // keeps, go.
  void ClearCache() noexcept {
    for (auto& pop : pops) {
      for (Member<ORG>& member : pop) member.fitness = 0.0;
    }
    PopulationChanged();
  }

  // ---- placement ---------------------------------------------------------------

  // Places a copy of `org` at `pos`; whatever lived there is removed first.
  void AddOrgAt(std::unique_ptr<ORG> org, WorldPosition pos, WorldPosition parent_pos = WorldPosition()) {
    PlaceAt(NewOrg(std::move(*org)), pos, parent_pos);
  }

  // Deletes the organism at `pos`, if there is one.
  void RemoveOrgAt(WorldPosition pos) {
    KIV_ASSERT(pos.GetPopID() < 2);
    auto& pop = pops[pos.GetPopID()];
    const std::size_t index = pos.GetIndex();
    if (index >= pop.size() || !pop[index].org) return;
    if (pos.GetPopID() != 0) {
      Recycle(std::exchange(pop[index].org, nullptr));
      pop[index].fitness = 0.0;
      for (auto& manager : systematics) manager->RemoveNextOrg(static_cast<int>(index), update_count);
      return;
    }
    on_death_signal.Fire(index);
    if (pop[index].org) Recycle(std::exchange(pop[index].org, nullptr));
    --num_orgs;
    PopulationChanged();
    pop[index].fitness = 0.0;
    for (auto& manager : systematics) manager->RemoveOrg(static_cast<int>(index), update_count);
  }

  // Fitness of the organism at `id` of the active population (0.0 for an
  // empty slot).  With caching on, the member's fitness is the cache, and
  // 0.0 there means nothing is cached.  Only an occupied slot holds a cached
  // value (every removal empties its slot's), so a cached value answers
  // without a look at the organism.
  double CalcFitnessID(std::size_t id) {
    if (cache_fitness && pops[0][id].fitness != 0.0) return pops[0][id].fitness;
    if (!pops[0][id].org) return 0.0;
    if (!cache_fitness) return MemberFitness(id);
    const double fitness = MemberFitness(id);
    pops[0][id].fitness = fitness;
    return fitness;
  }

  // Adds a copy of `genome`, without parent, where the structure says.
  void InjectOrg(const ORG& genome) {
    const Ptr<ORG> org = NewOrg(genome);
    inject_ready_signal.Fire(*org);
    PlaceOrRecycle(org, inject_pos_fun(org));
  }

  // Adds `copies` offspring of the organism at `parent_index`.
  void Reproduce(std::size_t parent_index, std::size_t copies) {
    std::unique_ptr<ORG> parent_copy;
    const ORG* genome = &get_genome_fun(*pops[0][parent_index].org);
    if (copies > 1) {
      parent_copy = std::make_unique<ORG>(*genome);
      genome = parent_copy.get();
    }
    before_repro_signal.Fire(parent_index);
    for (std::size_t copy = 0; copy < copies; ++copy) {
      const Ptr<ORG> offspring = NewOrg(*genome);
      offspring_ready_signal.Fire(*offspring, parent_index);
      PlaceOffspring(offspring, parent_index);
    }
  }

  // ---- phylogeny managers ----------------------------------------------------

  void AttachSystematics(std::unique_ptr<systematics_t> manager, std::string label) {
    if (systematics_labels.count(label)) label += std::to_string(systematics.size());
    systematics_labels[label] = static_cast<int>(systematics.size());
    if (is_synchronous) manager->SetTrackSynchronous(true);
    systematics.push_back(std::move(manager));
  }
  // ---- generations -------------------------------------------------------------

  // Ends one update: the update actions, the fitness statistics, the
  // generation swap, the managers' and the files' updates, then the count
  // moves on.
  void Update() {
    EndUpdate([](std::uint64_t) {}, [](std::size_t) {});
  }

  // Every offspring is mutated with the current `mut_fun` when it is made.
  void SetAutoMutate() {
    offspring_ready_signal.AddAction([this](ORG& org, std::size_t) { mut_fun(org, random); });
  }

  // ---- population structure -----------------------------------------------

  // The well-mixed structure: every organism neighbours every other.  With
  // `synchronous` on, offspring collect in the next generation until Update.
  void SetPopStruct_Mixed(bool synchronous) {
    is_synchronous = synchronous;
    inject_pos_fun = [this](Ptr<ORG>) { return WorldPosition(pops[0].size(), 0); };
    neighbor_fun = [this](WorldPosition pos) {
      return WorldPosition(random.DrawBelow(pops[0].size()), pos.GetPopID());
    };
    kill_pos_fun = [this]() {
      const WorldPosition pos(random.DrawBelow(pops[0].size()), 0);
      RemoveOrgAt(pos);
      return pos;
    };
    if (synchronous) {
      birth_pos_fun = [this](Ptr<ORG>, WorldPosition) { return WorldPosition(pops[1].size(), 1); };
    } else {
      birth_pos_fun = [this](Ptr<ORG>, WorldPosition parent) { return neighbor_fun(parent); };
    }
    attributes["SynchronousGen"] = synchronous ? "True" : "False";
    attributes["PopStruct"] = "Mixed";
    for (auto& manager : systematics) manager->SetTrackSynchronous(synchronous);
  }
  WorldPosition GetRandomNeighborPos(WorldPosition pos) { return neighbor_fun(pos); }
  WorldPosition KillRandomOrg() { return kill_pos_fun(); }

  // ---- fitness sharing -------------------------------------------------------

  // Installs fit(x) / niche(x) as the fitness function, where the niche sums
  // max(0, 1 - (dist(x, y) / threshold)^alpha) over the active population
  // (see FitnessSharing).
  void SetSharedFitFun(fun_calc_fitness_t fit, fun_calc_dist_t dist, double sharing_threshold, double alpha) {
    InstallSharing(
        std::make_shared<FitnessSharing<ORG>>(std::move(fit), std::move(dist), sharing_threshold, alpha));
  }
  // The same with the Hamming distance of genomes, whose niches are computed in bulk.
  void SetSharedFitFun(fun_calc_fitness_t fit, HammingDistance, double sharing_threshold,
                       double alpha) requires std::same_as<ORG, BitVector> {
    InstallSharing(FitnessSharing<ORG>::Hamming(std::move(fit), sharing_threshold, alpha));
  }

  // ---- checkpoints -------------------------------------------------------------

  // The world's state between two updates (world_checkpoint.hpp): the update
  // count, both generations slot by slot and the data nodes' values.  The
  // fitness cache is left out: it only holds values that evaluating the same
  // genome again gives, to the bit.
  void SaveState(CheckpointWriter& out) const;
  void LoadState(CheckpointReader& in);

  // ---- output files ------------------------------------------------------------

  DataFile& SetupFile(const std::string& filename) {
    files.push_back(std::make_unique<DataFile>(filename, "", ",", "\n", file_opening));
    return *files.back();
  }
  // The files made by SetupFile, in the order they were made.
  const std::vector<std::unique_ptr<DataFile>>& GetFiles() const noexcept { return files; }

  // The node "fitness", refreshed with the fitness of every organism in
  // every update, after the update actions; created on the first call.
  fitness_node_t& GetFitnessDataNode() {
    fitness_node_handed_out = true;
    return FitnessNode();
  }

  // The world's standard files (world_files.hpp): each a data file with the
  // update and its columns, and a header line unless `print_header` is off.
  DataFile& SetupFitnessFile(const std::string& filename, bool print_header = true);
  DataFile& SetupSystematicsFile(std::size_t id, const std::string& filename, bool print_header = true);
  DataFile& SetupPopulationFile(const std::string& filename, bool print_header = true);

 protected:
  // A new organism of the pool, copied from `genome`, not yet placed.  The
  // objects of dead organisms are kept and copied over (a whole generation
  // dies in every update, and the next one is made of as many), so that a
  // birth allocates nothing.
  template <typename GENOME>
  Ptr<ORG> NewOrg(GENOME&& genome) {
    if (spare_orgs.empty()) return &organisms.Emplace(std::forward<GENOME>(genome)).second->org;
    const Ptr<ORG> org = spare_orgs.back();
    spare_orgs.pop_back();
    *org = std::forward<GENOME>(genome);
    return org;
  }
  // Gives back an organism of the pool that no generation holds.
  void Recycle(Ptr<ORG> org) { spare_orgs.push_back(org); }

  // PlaceAt where the structure found a place (a valid `pos`); otherwise
  // `org` goes back to the spares.
  void PlaceOrRecycle(Ptr<ORG> org, WorldPosition pos, WorldPosition parent_pos = WorldPosition()) {
    if (pos.IsValid())
      PlaceAt(org, pos, parent_pos);
    else
      Recycle(org);
  }

  // Places `org`, an organism of the pool (NewOrg) that no generation holds,
  // at `pos`; whatever lived there is removed first.
  void PlaceAt(Ptr<ORG> org, WorldPosition pos, WorldPosition parent_pos = WorldPosition()) {
    KIV_ASSERT(pos.GetPopID() < 2);
    const bool active = pos.GetPopID() == 0;
    if (active) before_placement_signal.Fire(*org, pos.GetIndex());
    const int parent = parent_pos.IsValid() ? static_cast<int>(parent_pos.GetIndex()) : -1;
    for (auto& manager : systematics) manager->SetNextParent(parent);
    RemoveOrgAt(pos);
    PutAt(pops[pos.GetPopID()], pos.GetIndex(), Member<ORG>{org});
    if (active) {
      ++num_orgs;
      PopulationChanged();
    }
    for (auto& manager : systematics) {
      manager->AddOrg(*org, static_cast<int>(pos.GetIndex()), update_count, !active);
    }
    if (active) on_placement_signal.Fire(pos.GetIndex());
  }

  // The end of the world's life: the destruction is announced, then every
  // organism of both generations is removed as RemoveOrgAt removes it.  Once
  // only; a derived world calls it from its own destructor, while the
  // actions can still reach all of it.
  void TearDown() {
    TearDown([](std::size_t) {});
  }
  // The same, with `before_death(index)` called before the death at each
  // index of the active generation, as ReplaceGeneration calls it.
  template <typename BEFORE_DEATH>
  void TearDown(BEFORE_DEATH&& before_death) {
    if (torn_down) return;
    torn_down = true;
    world_destruct_signal.Fire();
    for (std::uint32_t pop_id = 0; pop_id < 2; ++pop_id) {
      for (std::size_t i = 0; i < pops[pop_id].size(); ++i) {
        if (pop_id == 0) before_death(i);
        RemoveOrgAt(WorldPosition(i, pop_id));
      }
      pops[pop_id].clear();
    }
  }
  // TearDown for a destructor, which cannot pass a failure on: one that
  // reaches it is reported and ends the process with its status.
  template <typename... BEFORE_DEATH>
  void TearDownInDestructor(BEFORE_DEATH&&... before_death) noexcept {
    try {
      TearDown(std::forward<BEFORE_DEATH>(before_death)...);
    } catch (...) {
      internal::EndInDestructor(std::current_exception());
    }
  }

  // Places a finished offspring of the member at `parent_index` where the
  // population structure puts newborns; gives the position (an invalid one
  // when the structure has no place for it).
  WorldPosition PlaceOffspring(Ptr<ORG> offspring, std::size_t parent_index) {
    const WorldPosition parent_pos(parent_index, 0);
    const WorldPosition pos = birth_pos_fun(offspring, parent_pos);
    PlaceOrRecycle(offspring, pos, parent_pos);
    return pos;
  }

  // The generation boundary: when a next generation is waiting, each of its
  // members is announced, the active generation dies, and the next one moves
  // in and is announced.  Nothing happens without a next generation.
  // `before_death(index)` is called before the death at each
  // index of the active generation, in ascending order, whether a member
  // lives there or not: a hook that asks the cache ahead for what the
  // deaths will read, and changes nothing.
  template <typename BEFORE_DEATH>
  void ReplaceGeneration(BEFORE_DEATH&& before_death) {
    if (pops[1].empty()) return;
    for (std::size_t i = 0; i < pops[1].size(); ++i) {
      if (pops[1][i].org) before_placement_signal.Fire(*pops[1][i].org, i);
    }
    for (std::size_t i = 0; i < pops[0].size(); ++i) {
      before_death(i);
      if (pops[0][i].org) RemoveOrgAt(WorldPosition(i, 0));
    }
    pops[0].clear();
    std::swap(pops[0], pops[1]);
    PopulationChanged();
    num_orgs = 0;
    for (std::size_t i = 0; i < pops[0].size(); ++i) {
      if (!pops[0][i].org) continue;
      ++num_orgs;
      on_placement_signal.Fire(i);
    }
  }
  // The end of every update, whoever runs it: a derived world's update is
  // its own phases followed by this, so the two cannot drift apart.
  // `before_statistics(update)` runs just before the fitness statistics, and
  // `before_death(index)` before each death, as ReplaceGeneration calls it.
  template <typename BEFORE_STATISTICS, typename BEFORE_DEATH>
  void EndUpdate(BEFORE_STATISTICS&& before_statistics, BEFORE_DEATH&& before_death) {
    const std::uint64_t update = update_count;
    on_update_signal.Fire(update);
    before_statistics(update);
    RefreshFitnessNode(update);
    ReplaceGeneration(before_death);
    UpdateSystematics();
    WriteRows();
    ++update_count;
  }
  void UpdateSystematics() {
    for (auto& manager : systematics) manager->Update();
  }
  // Each data file writes the row of this update if its timing says so.
  void WriteRows() {
    for (auto& file : files) file->Update(update_count);
  }

  // The fitness of the member at `id` by the installed fitness function.
  double MemberFitness(std::size_t id) {
    if (sharing) return sharing->OfMember(id, pops[0], active_stamp);
    return fit_fun(*pops[0][id].org);
  }

  // What fitness sharing keeps of the active population no longer holds:
  // the population, or the plain fitness of its members, changed.
  void PopulationChanged() noexcept { ++active_stamp; }

  void InstallSharing(std::shared_ptr<FitnessSharing<ORG>> shared) {
    fit_fun = [this, shared](ORG& org) { return shared->Of(org, pops[0]); };
    sharing = std::move(shared);
  }

  // The fitness node, made on the first call.
  fitness_node_t& FitnessNode();

  // With the cache on and a batch function (and no sharing, whose values
  // the batch does not give): every active member whose fitness is not
  // cached gets it from the batch function into the cache, the value
  // CalcFitnessID would cache; otherwise nothing.  A value of exactly 0.0
  // reads as not cached, and CalcFitnessID computes it again, to the same
  // value.
  void CacheUncachedFitness();

  // Refills the fitness node with the fitness of every active organism.
  // Its values are refilled only when something can read them: in every
  // update once the node has been handed out (GetFitnessDataNode), otherwise
  // only in the updates in which a fitness file writes a row.  The values
  // such a row prints are the same; the other refills, which the fitness of
  // every organism costs, would be thrown away unread.
  void RefreshFitnessNode(std::uint64_t update);

 private:
  // Gives take(slot, fitness) the batch function's value for each occupied
  // slot of the active generation for which wanted(slot) holds, in
  // ascending slot, a chunk of members at a time.
  template <typename WANTED, typename TAKE>
  void BatchMemberFitness(WANTED wanted, TAKE take);

 protected:
  std::uint64_t update_count = 0;
  Random& random;
  bool owns_random = false;  // the generator always belongs to the caller here
  // Each organism on a cache line of its own: a birth reads its parent's at
  // random, and an organism split over two lines would cost two misses.
  struct alignas(kCacheLineBytes) OrganismSlot {
    template <typename GENOME>
    explicit OrganismSlot(GENOME&& genome) : org(std::forward<GENOME>(genome)) {}
    ORG org;
  };
  // Every organism object the world has made; on huge pages once it is
  // large, for the same reason as the taxa's pool.
  SlotPool<OrganismSlot> organisms;
  std::array<HugePageVector<Member<ORG>>, 2> pops;
  HugePageVector<Ptr<ORG>> spare_orgs;  // dead organisms' objects, for NewOrg
  std::uint64_t num_orgs = 0;
  std::string name;
  bool cache_fitness = false;
  std::vector<std::unique_ptr<DataFile>> files;
  // How SetupFile opens its files: a resumed run continues them.
  DataFile::Opening file_opening = DataFile::Opening::kCreate;
  bool is_synchronous = false;
  data_manager_t data_nodes;
  fun_calc_fitness_t fit_fun = [](ORG&) { return 0.0; };
  fun_calc_fitnesses_t batch_fit_fun;  // none: one call of fit_fun a member
  fun_do_mutations_t mut_fun = [](ORG&, Random&) -> std::size_t { return 0; };
  fun_print_org_t print_fun = [](ORG& org, std::ostream& os) { os << org; };
  fun_get_genome_t get_genome_fun = [](ORG& org) -> const ORG& { return org; };
  fun_find_inject_pos_t inject_pos_fun;
  fun_find_birth_pos_t birth_pos_fun;
  fun_kill_org_t kill_pos_fun;
  fun_get_neighbor_t neighbor_fun;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<systematics_t>> systematics;
  std::unordered_map<std::string, int> systematics_labels;
  SignalControl control;
  std::vector<const DataFile*> fitness_readers;  // the fitness files, which read the fitness node
  // Fitness sharing, when installed: it serves CalcFitnessID, and `fit_fun`
  // holds it too.  `active_stamp` changes with every change of pops[0] and
  // with ClearCache, through PopulationChanged.
  std::shared_ptr<FitnessSharing<ORG>> sharing;
  std::uint64_t active_stamp = 0;
  bool fitness_node_handed_out = false;
  bool torn_down = false;

 public:
  Signal<void(std::size_t)> before_repro_signal{name + "::before-repro", &control.GetSignalManager()};
  Signal<void(ORG&, std::size_t)> offspring_ready_signal{name + "::offspring-ready",
                                                         &control.GetSignalManager()};
  Signal<void(ORG&)> inject_ready_signal{name + "::inject-ready", &control.GetSignalManager()};
  Signal<void(ORG&, std::size_t)> before_placement_signal{name + "::before-placement",
                                                          &control.GetSignalManager()};
  Signal<void(std::size_t)> on_placement_signal{name + "::on-placement", &control.GetSignalManager()};
  Signal<void(std::size_t)> on_update_signal{name + "::on-update", &control.GetSignalManager()};
  Signal<void(std::size_t)> on_death_signal{name + "::on-death", &control.GetSignalManager()};
  Signal<void(WorldPosition, WorldPosition)> on_swap_signal{name + "::on-swap", &control.GetSignalManager()};
  Signal<void()> world_destruct_signal{name + "::wolrd-destruct", &control.GetSignalManager()};
};

}  // namespace kiv

#include "world/world_checkpoint.hpp"
#include "world/world_files.hpp"
