#pragma once
// SystematicsBase: what a world needs from a phylogeny manager, with the
// manager's options and counters.
//
// The world reports births, deaths and updates through the virtual
// operations; statistics are read through the others.  Update numbers are
// passed as the unsigned 64-bit counts they are, so that they never wrap.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "data/data_manager.hpp"
#include "data/data_node.hpp"

namespace kiv {

// What a phylogeny manager keeps; the defaults are the experiment's.
struct SystematicsOptions {
  bool store_active = true;     // the taxa with living organisms, as a set
  bool store_ancestors = true;  // the dead taxa with living descendants
  bool store_outside = false;   // the pruned taxa, instead of discarding them
  bool archive = true;          // dead taxa stay, with their destruction time
  bool store_position = true;   // which taxon each position holds
};

template <typename ORG>
class SystematicsBase {
 public:
  using data_node_t =
      DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments, data::Pull>;
  using data_manager_t =
      DataManager<double, data::CurrentValue, data::Description, data::Range, data::Moments, data::Pull>;

  explicit SystematicsBase(SystematicsOptions options)
      : store_active(options.store_active),
        store_ancestors(options.store_ancestors),
        store_outside(options.store_outside),
        archive(options.archive),
        store_position(options.store_position) {}
  SystematicsBase(const SystematicsBase&) = delete;
  SystematicsBase& operator=(const SystematicsBase&) = delete;
  virtual ~SystematicsBase() = default;

  virtual data_node_t& AddEvolutionaryDistinctivenessDataNode(const std::string& name) = 0;
  virtual data_node_t& AddPairwiseDistanceDataNode(const std::string& name) = 0;
  virtual data_node_t& AddPhylogeneticDiversityDataNode(const std::string& name) = 0;
  virtual data_node_t& AddDeleteriousStepDataNode(const std::string& name) = 0;
  virtual data_node_t& AddVolatilityDataNode(const std::string& name) = 0;
  virtual data_node_t& AddUniqueTaxaDataNode(const std::string& name) = 0;
  virtual data_node_t& AddMutationCountDataNode(const std::string& name, const std::string& mutation) = 0;
  virtual std::uint64_t GetNumActive() const = 0;
  virtual std::uint64_t GetNumAncestors() const = 0;
  virtual std::uint64_t GetNumOutside() const = 0;
  virtual std::uint64_t GetTreeSize() const = 0;
  virtual std::uint64_t GetNumTaxa() const = 0;
  virtual int GetPhylogeneticDiversity() const = 0;
  virtual double GetMeanPairwiseDistance(bool branch_only) const = 0;
  virtual double GetSumPairwiseDistance(bool branch_only) const = 0;
  virtual double GetVariancePairwiseDistance(bool branch_only) const = 0;
  virtual std::vector<double> GetPairwiseDistances(bool branch_only) const = 0;
  virtual int GetMRCADepth() const = 0;
  virtual void AddOrg(ORG&& org, int pos, std::uint64_t update, bool next) = 0;
  virtual void AddOrg(ORG& org, int pos, std::uint64_t update, bool next) = 0;
  virtual bool RemoveOrg(int pos, std::uint64_t update) = 0;
  virtual bool RemoveNextOrg(int pos, std::uint64_t update) = 0;
  virtual void PrintStatus(std::ostream& os) const = 0;
  virtual double CalcDiversity() const = 0;
  virtual void Update() = 0;
  virtual void SetNextParent(int pos) = 0;
  // Whether the manager, which keeps positions, records `org` (none for an
  // empty place) at `pos` of the active generation, or with `next` of the
  // next: a population read from a checkpoint must be the one its positions
  // hold.
  virtual bool Records(const ORG* org, int pos, bool next) const = 0;

  bool GetStoreActive() const noexcept { return store_active; }
  bool GetStoreAncestors() const noexcept { return store_ancestors; }
  bool GetStoreOutside() const noexcept { return store_outside; }
  bool GetArchive() const noexcept { return archive; }
  bool GetStorePosition() const noexcept { return store_position; }
  bool GetTrackSynchronous() const noexcept { return synchronous; }
  void SetTrackSynchronous(bool value) noexcept { synchronous = value; }
  std::uint64_t GetTrackedOrgs() const noexcept { return tracked_orgs; }
  std::uint64_t GetTotalDepth() const noexcept { return total_depth; }
  std::uint64_t GetNumRoots() const noexcept { return num_roots; }
  std::uint64_t GetNextID() const noexcept { return next_id; }
  std::uint64_t GetUpdate() const noexcept { return update_count; }
  data_manager_t& GetDataNodes() noexcept { return data_nodes; }

 protected:
  bool store_active;
  bool store_ancestors;
  bool store_outside;
  bool archive;
  bool store_position;
  bool synchronous = false;
  std::uint64_t tracked_orgs = 0;
  std::uint64_t total_depth = 0;
  std::uint64_t num_roots = 0;
  std::uint64_t next_id = 0;
  std::uint64_t update_count = 0;
  data_manager_t data_nodes;
};

}  // namespace kiv
