#pragma once
// OEETracker: change, novelty, ecology and complexity of the lineages that
// persist through a filter window of snapshots.
//
// Every `resolution` updates a snapshot records, for each living taxon, its
// skeleton and its number of organisms; the window keeps the last
// filter_length / resolution + 1 snapshots (SnapshotWindow keeps them).
// Once the window is full, the persistent taxa are the ancestors (or selves)
// of the living taxa that were alive at the oldest snapshot; their skeletons
// at that snapshot, merged by equality, give the four metrics.  The node
// that holds ecology is named "diversity"; oee.csv prints it as "ecology".

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/entropy.hpp"
#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "core/ptr.hpp"
#include "data/data_manager.hpp"
#include "data/data_node.hpp"
#include "metrics/persistence_frontier.hpp"
#include "metrics/skeleton.hpp"
#include "metrics/skeleton_source.hpp"
#include "metrics/snapshot_window.hpp"
#include "phylogeny/taxon_set.hpp"

namespace kiv {

template <typename SYSTEMATICS>
class OEETracker {
 public:
  using taxon_t = typename SYSTEMATICS::taxon_t;
  using node_t = DataNode<double, data::CurrentValue, data::Description>;
  using complexity_fun_t = std::function<double(const Skeleton&)>;

  OEETracker(SYSTEMATICS& systematics, SkeletonSource source, complexity_fun_t complexity_fun)
      : systematics(systematics),
        window(systematics, std::move(source)),
        complexity_fun(std::move(complexity_fun)) {
    for (const char* name : {"change", "novelty", "diversity", "complexity"}) metric_nodes.New(name);
    SetWindowCapacity();
  }
  OEETracker(const OEETracker&) = delete;
  OEETracker& operator=(const OEETracker&) = delete;

  // What the tracker holds for a taxon seen in the window, whose skeletons
  // have `sites` sites: what its window and its persistence frontier hold.
  static std::uint64_t BytesPerTaxon(std::uint64_t sites) {
    return SnapshotWindow<SYSTEMATICS>::BytesPerTaxon(sites) +
           PersistenceFrontier<SYSTEMATICS>::BytesPerTaxon();
  }

  void SetResolution(int value) {
    KIV_ASSERT(value >= 1);
    resolution = value;
    SetWindowCapacity();
  }
  void SetFilterLength(int value) {
    KIV_ASSERT(value >= 0);
    filter_length = value;
    SetWindowCapacity();
  }
  int GetResolution() const noexcept { return resolution; }
  int GetFilterLength() const noexcept { return filter_length; }
  std::size_t GetWindowSize() const noexcept { return window.GetSize(); }
  const std::deque<std::uint64_t>& GetSnapshotUpdates() const noexcept { return window.GetUpdates(); }
  // Whether the persistent taxa come from the frontier rather than a walk.
  bool FindsPersistenceByFrontier() const noexcept { return frontier.Answers(); }
  node_t& GetNode(const std::string& name) { return metric_nodes.Get(name); }
  const std::set<Skeleton>& GetSeenSkeletons() const noexcept { return seen_skeletons; }
  const std::map<Skeleton, std::int32_t>& GetPreviousCoalescence() const noexcept {
    return previous_coalescence;
  }

  // The window, the previous coalescence, the skeletons seen and the
  // metrics' values.  The persistence frontier is not kept: it is made
  // afresh over the phylogeny the tracker is made with, and it finds the
  // taxa that the walk (the definition) finds, as long as it answers at all.
  // Load fills a tracker made over a loaded phylogeny that has taken no
  // snapshot yet.
  void SaveState(CheckpointWriter& out) const {
    window.SaveState(out);
    out.U64(previous_coalescence.size());
    for (const auto& [skeleton, count] : previous_coalescence) {
      out.Values(skeleton.data(), skeleton.size());
      out.I32(count);
    }
    out.U64(seen_skeletons.size());
    for (const Skeleton& skeleton : seen_skeletons) out.Values(skeleton.data(), skeleton.size());
    metric_nodes.SaveState(out);
  }
  // Skeletons of `sites` sites, any length when it is 0; each list in the
  // order its set gives, since an out-of-order hint would put it in order
  // without a word.
  void LoadState(CheckpointReader& in, std::size_t sites = 0) {
    window.LoadState(in, sites);
    const auto skeleton_of = [&in, sites]() {
      Skeleton skeleton = in.Values<Skeleton::value_type>();
      if (sites > 0 && skeleton.size() != sites) {
        throw Refusal(in.Label() + " holds a skeleton of " + std::to_string(skeleton.size()) +
                      " sites, but the genomes have " + std::to_string(sites));
      }
      return skeleton;
    };
    const auto unordered = [&in]() { return Refusal(in.Label() + " holds skeletons out of their order"); };
    previous_coalescence.clear();
    for (std::size_t i = in.Count(1); i > 0; --i) {
      Skeleton skeleton = skeleton_of();
      if (!previous_coalescence.empty() && !(previous_coalescence.rbegin()->first < skeleton))
        throw unordered();
      const std::int32_t count = in.I32();
      if (count < 1) throw Refusal(in.Label() + " holds a coalescence of no organisms");
      previous_coalescence.emplace_hint(previous_coalescence.end(), std::move(skeleton), count);
    }
    seen_skeletons.clear();
    for (std::size_t i = in.Count(1); i > 0; --i) {
      Skeleton skeleton = skeleton_of();
      if (!seen_skeletons.empty() && !(*seen_skeletons.rbegin() < skeleton)) throw unordered();
      seen_skeletons.emplace_hint(seen_skeletons.end(), std::move(skeleton));
    }
    metric_nodes.LoadState(in);
  }
  // The snapshot limit that a loaded window holds.
  std::uint64_t GetSnapshotLimit() const noexcept { return window.GetSnapshotLimit(); }
  std::uint64_t GetSnapshotsTaken() const noexcept { return window.GetTaken(); }

  // Takes a snapshot of the living taxa at update `update`, then recomputes
  // the metrics.
  void ProcessUpdate(std::uint64_t update) {
    window.Take(update);
    CalcStats();
  }

  // What the metrics hold for a persistent taxon whose skeleton of `sites`
  // sites is its own: its place in the list of persistent taxa, an entry in
  // the coalescence and in the previous one, and two among the skeletons
  // seen (its own and, new too, its parent's at the calculation before),
  // each a tree node (a header of four words) with a copy of the skeleton.
  static std::uint64_t BytesPerCoalescedTaxon(std::uint64_t sites) {
    constexpr std::uint64_t kNodeHeader = 32;
    const std::uint64_t copy = sites > 0 ? HeapBlockBytes(sites * sizeof(Skeleton::value_type)) : 0;
    return kVectorSlack * sizeof(Ptr<taxon_t>) +
           2 * (HeapBlockBytes(kNodeHeader + sizeof(std::pair<const Skeleton, std::int32_t>)) + copy) +
           2 * (HeapBlockBytes(kNodeHeader + sizeof(Skeleton)) + copy);
  }

  // How many snapshots `updates` consecutive updates hold at most, one every
  // `resolution` updates, and how many the window keeps: a run whose
  // snapshots cannot fill the window never reads a skeleton.
  static std::uint64_t SnapshotsWithin(std::uint64_t updates, int resolution) {
    KIV_ASSERT(resolution >= 1);
    return updates / static_cast<std::uint64_t>(resolution) + 1;
  }
  static std::uint64_t WindowCapacity(int filter_length, int resolution) {
    KIV_ASSERT(resolution >= 1 && filter_length >= 0);
    return static_cast<std::uint64_t>(filter_length / resolution) + 1;
  }
  // The update in which the window of a run is first full, its snapshots
  // taken in updates 0, resolution, 2 resolution, ...: that of its last
  // place.  From there on every snapshot's calculation has metrics.
  static std::uint64_t FirstFullUpdate(int filter_length, int resolution) {
    return (WindowCapacity(filter_length, resolution) - 1) * static_cast<std::uint64_t>(resolution);
  }

  // Declares that at most `count` more updates will come, so that no
  // skeleton is computed that no full window can read.
  void ExpectUpdates(std::uint64_t count) {
    window.SetSnapshotLimit(SaturatingAdd(window.GetTaken(), SnapshotsWithin(count, resolution)));
  }

  // Computes every skeleton still owed for the environment in use; called by
  // the owner of the environment right before it changes it.
  void SettleSkeletons() { window.Settle(); }

 private:
  // The metrics of the window as it is.  Not callable from outside: each
  // call replaces the previous coalescence and grows the seen skeletons, so
  // a second call on the same window would report no change and no novelty.
  void CalcStats() {
    std::map<Skeleton, std::int32_t> coalescence;
    double change = 0;
    double novelty = 0;
    double ecology = 0;
    double complexity = 0.0;
    if (window.IsFull()) {
      const double oldest = static_cast<double>(window.GetUpdates().front());
      for (Ptr<taxon_t> taxon : PersistentTaxa(oldest)) {
        if (const auto seen = window.AtOldest(taxon)) coalescence[*seen->skeleton] += seen->count;
      }
      if (!coalescence.empty()) {
        ecology = Entropy(coalescence, [](const auto& entry) { return static_cast<double>(entry.second); });
      }
      for (const auto& [skeleton, count] : coalescence) {
        if (!previous_coalescence.count(skeleton)) change += 1;
        if (seen_skeletons.insert(skeleton).second) novelty += 1;
        complexity = std::max(complexity, complexity_fun(skeleton));
      }
    }
    metric_nodes.Get("change").Add(change);
    metric_nodes.Get("novelty").Add(novelty);
    metric_nodes.Get("diversity").Add(ecology);
    metric_nodes.Get("complexity").Add(complexity);
    previous_coalescence = std::move(coalescence);
  }

  void SetWindowCapacity() {
    window.SetCapacity(static_cast<std::size_t>(WindowCapacity(filter_length, resolution)));
  }

  // For each living taxon, the first taxon up its line (itself included)
  // that was alive at update `oldest`; each such taxon once, by id, in a
  // list kept for the next calculation, so that its room is reused.
  //
  // The persistence frontier gives the same taxa without the walk, in runs
  // whose phylogeny allows it (all that the program makes); the walk is the
  // definition, and what is left where it does not.
  const std::vector<Ptr<taxon_t>>& PersistentTaxa(double oldest) {
    if (frontier.Find(oldest, persistent)) return persistent;
    persistent.clear();
    // What each taxon passed leads to, so that no taxon is passed twice.
    walk_found.clear();
    for (Ptr<taxon_t> living : systematics.GetActive()) {
      walk_path.clear();
      Ptr<taxon_t> found;
      for (Ptr<taxon_t> taxon = living; taxon; taxon = taxon->GetParent()) {
        if (const auto visited = walk_found.find(taxon->GetID()); visited != walk_found.end()) {
          found = visited->second;
          break;
        }
        walk_path.push_back(taxon);
        if (taxon->GetOriginationTime() <= oldest && taxon->GetDestructionTime() > oldest) {
          found = taxon;
          break;
        }
      }
      for (Ptr<taxon_t> taxon : walk_path) walk_found.emplace(taxon->GetID(), found);
      if (found) persistent.push_back(found);
    }
    std::sort(persistent.begin(), persistent.end(), ById());
    persistent.erase(std::unique(persistent.begin(), persistent.end()), persistent.end());
    return persistent;
  }

  SYSTEMATICS& systematics;
  SnapshotWindow<SYSTEMATICS> window;
  PersistenceFrontier<SYSTEMATICS> frontier{systematics};
  std::map<Skeleton, std::int32_t> previous_coalescence;
  complexity_fun_t complexity_fun;
  int filter_length = 10;
  int resolution = 10;
  DataManager<double, data::CurrentValue, data::Description> metric_nodes;
  std::set<Skeleton> seen_skeletons;
  std::vector<Ptr<taxon_t>> persistent;                        // what PersistentTaxa gives
  std::vector<Ptr<taxon_t>> walk_path;                         // scratch of PersistentTaxa
  std::unordered_map<std::uint64_t, Ptr<taxon_t>> walk_found;  // scratch of PersistentTaxa
};

}  // namespace kiv
