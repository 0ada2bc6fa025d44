#pragma once
// OEETracker: change, novelty, ecology and complexity of the lineages that
// persist through a filter window of snapshots.
//
// Every `resolution` updates a snapshot records, for each living taxon, its
// skeleton and its number of organisms; the window keeps the last
// filter_length / resolution + 1 snapshots.  Once the window is full, the
// persistent taxa are the ancestors (or selves) of the living taxa that were
// alive at the oldest snapshot; their skeletons at that snapshot, merged by
// equality, give the four metrics.
//
// How the window is kept, with results identical to keeping full snapshots:
// - A snapshot is stored by taxon, not by snapshot: each taxon still in the
//   tree keeps its organism counts for the consecutive snapshots it appeared
//   in (a taxon is alive over one interval of updates) and the skeletons it
//   had in them.  Taxa are referred to by id, never by pointers that could
//   outlive them.
// - A taxon that is pruned has no organisms and no child taxa and can never
//   gain either, so it can never be persistent again: what the window keeps
//   for it is released at the next snapshot after it is pruned.  Dead ancestors still in the tree
//   keep theirs until the window has moved past their death.
// - A skeleton depends only on the genome and the environment, and only the
//   skeletons of persistent taxa at the oldest snapshot are ever read.  With
//   a source that numbers its environments, a snapshot therefore records
//   which environment each taxon was seen in, and the skeleton is computed
//   only when a calculation needs it, once per taxon and environment.  The
//   owner of the environment calls SettleSkeletons just before it changes
//   the environment: every skeleton still owed for the old one is computed
//   then, while it can be (from a parent's skeleton where the source can
//   derive one).  Without an environment number every snapshot computes
//   every skeleton at once, as a plain snapshot would.
// - Update numbers are the unsigned 64-bit counts they are and never wrap.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/entropy.hpp"
#include "core/log2_pow.hpp"
#include "core/ptr.hpp"
#include "data/data_manager.hpp"
#include "data/data_node.hpp"
#include "metrics/skeleton.hpp"
#include "metrics/skeleton_source.hpp"
#include "phylogeny/taxon_set.hpp"
#include "signals/signal_key.hpp"

namespace kiv {

template <typename SYSTEMATICS>
class OEETracker {
 public:
  using taxon_t = typename SYSTEMATICS::taxon_t;
  using node_t = DataNode<double, data::CurrentValue, data::Description>;
  using complexity_fun_t = std::function<double(const Skeleton&)>;

  OEETracker(SYSTEMATICS& systematics, SkeletonSource source, complexity_fun_t complexity_fun)
      : systematics(systematics), source(std::move(source)), complexity_fun(std::move(complexity_fun)) {
    for (const char* name : {"change", "novelty", "diversity", "complexity"}) metric_nodes.New(name);
    prune_key = systematics.prune_signal.AddAction(
        [this](Ptr<taxon_t> taxon) { pruned_ids.push_back(taxon->GetID()); });
  }
  OEETracker(const OEETracker&) = delete;
  OEETracker& operator=(const OEETracker&) = delete;
  ~OEETracker() { systematics.prune_signal.Remove(prune_key); }

  void SetResolution(int value) {
    assert(value >= 1);
    resolution = value;
  }
  void SetFilterLength(int value) {
    assert(value >= 0);
    filter_length = value;
  }
  int GetResolution() const noexcept { return resolution; }
  int GetFilterLength() const noexcept { return filter_length; }
  std::size_t GetWindowSize() const noexcept { return snapshot_updates.size(); }
  const std::deque<std::uint64_t>& GetSnapshotUpdates() const noexcept { return snapshot_updates; }
  node_t& GetNode(const std::string& name) { return metric_nodes.Get(name); }
  const std::set<Skeleton>& GetSeenSkeletons() const noexcept { return seen_skeletons; }
  const std::map<Skeleton, std::int32_t>& GetPreviousCoalescence() const noexcept {
    return previous_coalescence;
  }

  // Takes a snapshot of the living taxa at update `update`, then recomputes
  // the metrics.
  void ProcessUpdate(std::uint64_t update) {
    const std::uint64_t seq = next_seq++;
    const bool lazy = static_cast<bool>(source.generation);
    const std::uint64_t generation = lazy ? source.generation() : seq;
    DropPruned();
    CompactTracks();
    // Both the living taxa and the tracks come in ascending id, and a taxon
    // without a track yet is newer than every tracked one.
    std::size_t at = 0;
    for (Ptr<taxon_t> taxon : systematics.GetActive()) {
      const std::uint64_t id = taxon->GetID();
      while (at < tracks.size() && tracks[at].id < id) ++at;
      if (at == tracks.size() || tracks[at].id != id) {
        tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(at), Track(id, seq, &pool));
      }
      Track& track = tracks[at];
      assert(track.live);
      track.Append(seq, OldestKeptSeq(seq), static_cast<std::int32_t>(taxon->GetNumOrgs()), generation);
      if (!lazy) track.spans.back().skeleton = source.compute(taxon->GetInfo());
    }
    snapshot_updates.push_back(update);
    if (snapshot_updates.size() > WindowCapacity()) snapshot_updates.pop_front();
    if (seq % 64 == 0) ReleaseLeftBehind();
    CalcStats();
  }

  // Computes every skeleton still owed for the environment in use; called by
  // the owner of the environment right before it changes it.
  void SettleSkeletons() {
    if (!source.generation) return;
    const std::uint64_t generation = source.generation();
    // Ascending id: parents before children, so that children can derive
    // from them.
    for (Track& track : tracks) {
      if (!track.live) continue;
      if (!systematics.GetTaxon(track.id)) {
        Drop(track);  // discarded other than by pruning: never persistent again
        continue;
      }
      Span& last = track.spans.back();
      if (last.generation == generation && !last.skeleton) Settle(track.id, last);
    }
  }

  void CalcStats() {
    std::map<Skeleton, std::int32_t> coalescence;
    double change = 0;
    double novelty = 0;
    double ecology = 0;
    double complexity = 0.0;
    if (snapshot_updates.size() > WindowCapacity() - 1) {
      const double oldest = static_cast<double>(snapshot_updates.front());
      const std::uint64_t oldest_seq = next_seq - snapshot_updates.size();
      for (Ptr<taxon_t> taxon : PersistentTaxa(oldest)) {
        Track* found = FindTrack(taxon->GetID());
        assert(found);
        if (!found) continue;
        Track& track = *found;
        coalescence[SkeletonAt(taxon->GetID(), track, oldest_seq).sites] += track.CountAt(oldest_seq);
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

 private:
  // The snapshots of one environment that a taxon appeared in, from
  // `first_seq` on, and its skeleton there once it has been computed.
  struct Span {
    std::uint64_t first_seq;
    std::uint64_t generation;
    std::optional<SkeletonRecord> skeleton;
  };

  // What the window keeps of one taxon: its organism count in each snapshot
  // from `first_seq` on (a taxon appears in consecutive snapshots), and its
  // spans of environments.
  struct Track {
    Track(std::uint64_t id, std::uint64_t first_seq, std::pmr::memory_resource* pool)
        : id(id), first_seq(first_seq), counts(pool), spans(pool) {}

    std::uint64_t id;
    bool live = true;
    std::uint64_t first_seq;
    std::pmr::vector<std::int32_t> counts;
    std::pmr::vector<Span> spans;

    void Append(std::uint64_t seq, std::uint64_t oldest_kept, std::int32_t count, std::uint64_t generation) {
      assert(first_seq + counts.size() == seq);
      if (spans.empty() || spans.back().generation != generation) spans.push_back({seq, generation, {}});
      counts.push_back(count);
      // Snapshots that have left the window are dropped in batches.
      const std::uint64_t stale = oldest_kept > first_seq ? oldest_kept - first_seq : 0;
      if (stale >= 32 && stale * 2 >= counts.size()) {
        counts.erase(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(stale));
        first_seq += stale;
        std::size_t keep = 0;
        while (keep + 1 < spans.size() && spans[keep + 1].first_seq <= first_seq) ++keep;
        spans.erase(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(keep));
      }
    }
    std::int32_t CountAt(std::uint64_t seq) const {
      assert(seq >= first_seq && seq - first_seq < counts.size());
      return counts[seq - first_seq];
    }
    Span& SpanAt(std::uint64_t seq) {
      auto it = spans.rbegin();
      while (it->first_seq > seq) ++it;
      return *it;
    }
  };

  // The live track of taxon `id`, if there is one.
  Track* FindTrack(std::uint64_t id) {
    auto it = std::lower_bound(tracks.begin(), tracks.end(), id,
                               [](const Track& track, std::uint64_t value) { return track.id < value; });
    return it != tracks.end() && it->id == id && it->live ? &*it : nullptr;
  }

  // Releases what a track keeps; the emptied track is squeezed out later.
  void Drop(Track& track) {
    track.live = false;
    std::pmr::vector<std::int32_t>(&pool).swap(track.counts);
    std::pmr::vector<Span>(&pool).swap(track.spans);
    ++dead_tracks;
  }
  // Drops the tracks of the taxa pruned since the last snapshot, in one pass:
  // both lists are in ascending id once the pruned ids are sorted.
  void DropPruned() {
    std::sort(pruned_ids.begin(), pruned_ids.end());
    auto pruned = pruned_ids.begin();
    for (Track& track : tracks) {
      while (pruned != pruned_ids.end() && *pruned < track.id) ++pruned;
      if (pruned == pruned_ids.end()) break;
      if (*pruned == track.id && track.live) Drop(track);
    }
    pruned_ids.clear();
  }
  void CompactTracks() {
    if (tracks.size() < 64 || dead_tracks * 2 < tracks.size()) return;
    std::erase_if(tracks, [](const Track& track) { return !track.live; });
    dead_tracks = 0;
  }

  // A taxon last seen before the oldest snapshot died before it, and so can
  // never again be alive at the oldest snapshot: what is kept for it goes.
  void ReleaseLeftBehind() {
    const std::uint64_t oldest_seq = next_seq - snapshot_updates.size();
    for (Track& track : tracks) {
      if (track.live && track.first_seq + track.counts.size() <= oldest_seq) Drop(track);
    }
  }

  const SkeletonRecord& SkeletonAt(std::uint64_t id, Track& track, std::uint64_t seq) {
    Span& span = track.SpanAt(seq);
    // A skeleton owed for an environment that is gone was settled when the
    // environment changed, so what is owed here is for the one in use.
    if (!span.skeleton) Settle(id, span);
    return *span.skeleton;
  }

  // Computes the skeleton that taxon `id` owes for `span`, whose environment
  // is the one in use; from the parent's when it has one for it.
  void Settle(std::uint64_t id, Span& span) {
    assert(source.generation && source.generation() == span.generation);
    Ptr<taxon_t> taxon = systematics.GetTaxon(id);
    assert(taxon);
    Ptr<taxon_t> parent = taxon->GetParent();
    if (source.derive && parent) {
      if (const Track* parent_track = FindTrack(parent->GetID())) {
        const Span& last = parent_track->spans.back();
        if (last.generation == span.generation && last.skeleton) {
          span.skeleton = source.derive(taxon->GetInfo(), parent->GetInfo(), *last.skeleton);
          return;
        }
      }
    }
    span.skeleton = source.compute(taxon->GetInfo());
  }

  std::size_t WindowCapacity() const {
    return static_cast<std::size_t>(filter_length / resolution) + 1;
  }
  // The oldest snapshot the window will hold once snapshot `seq` is in.
  std::uint64_t OldestKeptSeq(std::uint64_t seq) const {
    const std::uint64_t capacity = WindowCapacity();
    return seq + 1 >= capacity ? seq + 1 - capacity : 0;
  }

  // For each living taxon, the first taxon up its line (itself included)
  // that was alive at update `oldest`; each such taxon once, by id.
  std::vector<Ptr<taxon_t>> PersistentTaxa(double oldest) {
    const std::uint64_t walk = taxon_t::NewWalk();
    std::vector<Ptr<taxon_t>> persistent;
    for (Ptr<taxon_t> living : systematics.GetActive()) {
      walk_path.clear();
      Ptr<taxon_t> found;
      for (Ptr<taxon_t> taxon = living; taxon; taxon = taxon->GetParent()) {
        if (taxon->VisitedIn(walk)) {
          found = taxon->FoundIn();
          break;
        }
        walk_path.push_back(taxon);
        if (taxon->GetOriginationTime() <= oldest && taxon->GetDestructionTime() > oldest) {
          found = taxon;
          break;
        }
      }
      for (Ptr<taxon_t> taxon : walk_path) taxon->MarkVisited(walk, found);
      if (found) persistent.push_back(found);
    }
    std::sort(persistent.begin(), persistent.end(), ById());
    persistent.erase(std::unique(persistent.begin(), persistent.end()), persistent.end());
    return persistent;
  }

  std::deque<std::uint64_t> snapshot_updates;
  SYSTEMATICS& systematics;
  std::map<Skeleton, std::int32_t> previous_coalescence;
  SkeletonSource source;
  complexity_fun_t complexity_fun;
  int filter_length = 10;
  int resolution = 10;
  DataManager<double, data::CurrentValue, data::Description> metric_nodes;
  std::set<Skeleton> seen_skeletons;

  // The pool serves the tracks' small, short-lived lists; the tracks
  // themselves are kept in ascending taxon id.
  std::pmr::unsynchronized_pool_resource pool;
  std::vector<Track> tracks;
  std::size_t dead_tracks = 0;
  std::vector<std::uint64_t> pruned_ids;  // pruned since the last snapshot
  std::uint64_t next_seq = 0;
  std::vector<Ptr<taxon_t>> walk_path;  // scratch of PersistentTaxa
  SignalKey prune_key;
};

}  // namespace kiv
