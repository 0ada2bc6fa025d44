#pragma once
// SnapshotWindow: the last snapshots of the living taxa, each taxon's
// organism count and skeleton in every snapshot of the window, kept so that
// the results are those of keeping every snapshot whole.
//
// - A snapshot is stored by taxon, not by snapshot: each taxon still in the
//   tree keeps its organism counts for the consecutive snapshots it appeared
//   in (a taxon is alive over one interval of updates) and the skeletons it
//   had in them.  Taxa are referred to by id, never by pointers that could
//   outlive them.
// - A taxon that is pruned has no organisms and no child taxa and can never
//   gain either, so it can never be persistent again: what the window keeps
//   for it is released at the next snapshot after it is pruned.  Dead
//   ancestors still in the tree keep theirs until the window has moved past
//   their death.
// - A skeleton depends only on the genome and the environment, and only the
//   skeletons of persistent taxa at the oldest snapshot are ever read.  With
//   a source that numbers its environments, a snapshot therefore records
//   which environment each taxon was seen in, and the skeleton is computed
//   only when it is read, once per taxon and environment.  The owner of the
//   environment calls Settle just before it changes the environment: every
//   skeleton still owed for the old one is computed then, while it can be
//   (from a parent's skeleton where the source can derive one).  Without an
//   environment number every snapshot computes every skeleton at once, as a
//   plain snapshot would.
// - Update numbers are the unsigned 64-bit counts they are and never wrap.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory_resource>
#include <optional>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "core/ptr.hpp"
#include "metrics/skeleton_source.hpp"
#include "signals/signal_key.hpp"

namespace kiv {

template <typename SYSTEMATICS>
class SnapshotWindow {
 public:
  using taxon_t = typename SYSTEMATICS::taxon_t;

  SnapshotWindow(SYSTEMATICS& systematics, SkeletonSource source)
      : systematics_(systematics), source_(std::move(source)) {
    prune_key_ = systematics_.prune_signal.AddAction(
        [this](Ptr<taxon_t> taxon) { pruned_ids_.push_back(taxon->GetID()); });
  }
  SnapshotWindow(const SnapshotWindow&) = delete;
  SnapshotWindow& operator=(const SnapshotWindow&) = delete;
  ~SnapshotWindow() { systematics_.prune_signal.Remove(prune_key_); }

  // What the window holds for a taxon that it has seen once, in an
  // environment that then changed: its track, with room to grow, the first
  // count and span in the pool, its entry in the list of the living, and the
  // skeleton of `sites` sites settled for that environment (none when no
  // skeleton is read).
  static std::uint64_t BytesPerTaxon(std::uint64_t sites) {
    return kVectorSlack * sizeof(Track) + HeapBlockBytes(sizeof(std::int32_t)) +
           HeapBlockBytes(sizeof(Span)) + sizeof(Living) +
           (sites > 0 ? HeapBlockBytes(sites * sizeof(Skeleton::value_type)) : 0);
  }

  // How many snapshots the window holds at most; at least 1.
  void SetCapacity(std::size_t value) {
    KIV_ASSERT(value >= 1);
    capacity_ = value;
  }
  std::size_t GetCapacity() const noexcept { return capacity_; }
  // How many snapshots have been taken.
  std::uint64_t GetTaken() const noexcept { return next_seq_; }
  // Declares that no more than `limit` snapshots will ever be taken, counting
  // those taken already.  A skeleton is read only for the oldest snapshot of
  // a full window, so Settle leaves out the skeletons that no full window to
  // come can reach: a run that ends before its window fills computes none.
  void SetSnapshotLimit(std::uint64_t limit) noexcept { snapshot_limit_ = limit; }
  std::size_t GetSize() const noexcept { return updates_.size(); }
  bool IsFull() const noexcept { return updates_.size() == capacity_; }
  const std::deque<std::uint64_t>& GetUpdates() const noexcept { return updates_; }

  // Everything the window keeps between snapshots, tracks, spans and
  // skeletons included (the skeletons of environments gone by cannot be
  // computed again); Load fills a window that has taken no snapshot.
  void SaveState(CheckpointWriter& out) const {
    out.U64(capacity_);
    out.U64(updates_.size());
    for (const std::uint64_t update : updates_) out.U64(update);
    out.U64(tracks_.size());
    for (const Track& track : tracks_) {
      out.Plain(SavedTrack{track.id, track.live, track.first_seq, track.last_environment, track.counts.size(),
                           track.spans.size()});
      out.Raw(track.counts.data(), track.counts.size() * sizeof(std::int32_t));
      for (const Span& span : track.spans) {
        out.Plain(SavedSpan{span.first_seq, span.environment, span.skeleton.has_value()});
        if (!span.skeleton) continue;
        out.Values(span.skeleton->sites.data(), span.skeleton->sites.size());
        out.Bool(span.skeleton->derivable);
      }
    }
    out.U64(dead_tracks_);
    out.Values(pruned_ids_.data(), pruned_ids_.size());
    out.U64(next_seq_);
    out.U64(snapshot_limit_);
  }
  void LoadState(CheckpointReader& in) {
    KIV_ASSERT(next_seq_ == 0 && tracks_.empty());
    if (in.U64() != capacity_) throw Refusal(in.Label() + " holds a window of another capacity");
    updates_.resize(in.Count(sizeof(std::uint64_t)));
    for (std::uint64_t& update : updates_) update = in.U64();
    const std::size_t track_count = in.Count(sizeof(SavedTrack));
    tracks_.reserve(track_count);
    for (std::size_t i = 0; i < track_count; ++i) {
      const auto saved = in.Plain<SavedTrack>();
      if (saved.counts > in.Left() / sizeof(std::int32_t) || saved.spans > in.Left() / sizeof(SavedSpan)) {
        throw Refusal(in.Label() + " is cut short");
      }
      Track& track = tracks_.emplace_back(saved.id, saved.first_seq, &pool_);
      track.live = saved.live;
      track.last_environment = saved.last_environment;
      track.counts.resize(saved.counts);
      in.Raw(track.counts.data(), track.counts.size() * sizeof(std::int32_t));
      track.spans.resize(saved.spans);
      for (Span& span : track.spans) {
        const auto saved_span = in.Plain<SavedSpan>();
        span.first_seq = saved_span.first_seq;
        span.environment = saved_span.environment;
        if (!saved_span.has_skeleton) continue;
        SkeletonRecord record;
        record.sites = in.Values<Skeleton::value_type>();
        record.derivable = in.Bool();
        span.skeleton = std::move(record);
      }
    }
    dead_tracks_ = in.U64();
    pruned_ids_ = in.Values<std::uint64_t>();
    next_seq_ = in.U64();
    snapshot_limit_ = in.U64();
  }

  // Records the living taxa at update `update`; the oldest snapshot leaves
  // when the window is over its capacity_.
  void Take(std::uint64_t update) {
    const std::uint64_t seq = next_seq_++;
    const bool lazy = static_cast<bool>(source_.environment);
    const std::uint64_t environment = lazy ? source_.environment() : seq;
    DropPruned();
    CompactTracks();
    // The living taxa lie scattered over the heap: their counts are read in
    // a pass of its own, short enough that the processor fetches many taxa
    // at once.
    living_.clear();
    for (Ptr<taxon_t> taxon : systematics_.GetActive()) {
      living_.push_back({taxon->GetID(), static_cast<std::int32_t>(taxon->GetNumOrgs()), taxon});
    }
    // Both the living taxa and the tracks_ come in ascending id, and a taxon
    // without a track yet is newer than every tracked one.
    std::size_t at = 0;
    for (const Living& taxon : living_) {
      at = SeekTrack(at, taxon.id);
      if (at == tracks_.size() || tracks_[at].id != taxon.id) {
        tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), Track(taxon.id, seq, &pool_));
      }
      Track& track = tracks_[at];
      KIV_ASSERT(track.live);
      track.Append(seq, OldestKeptSeq(seq), taxon.count, environment);
      if (!lazy) track.spans.back().skeleton = source_.compute(taxon.taxon->GetInfo());
    }
    updates_.push_back(update);
    if (updates_.size() > capacity_) updates_.pop_front();
    if (seq % 64 == 0) ReleaseLeftBehind();
  }

  // Computes every skeleton still owed for the environment in use; called by
  // the owner of the environment right before it changes it.
  void Settle() {
    if (!source_.environment) return;
    const std::uint64_t environment = source_.environment();
    // Ascending id: parents before children, so that children can derive
    // from them.
    for (Track& track : tracks_) {
      if (!track.live) continue;
      if (!systematics_.GetTaxon(track.id)) {
        Drop(track);  // discarded other than by pruning: never persistent again
        continue;
      }
      Span& last = track.spans.back();
      if (last.environment == environment && !last.skeleton && CanBeRead(last)) SettleSpan(track.id, last);
    }
  }

  // What taxon `taxon` was at the oldest snapshot: its skeleton and its
  // organism count there.  Nothing for a taxon that the window does not
  // hold, which never happens to one that was alive at the oldest snapshot.
  struct Seen {
    const Skeleton* skeleton;
    std::int32_t count;
  };
  std::optional<Seen> AtOldest(Ptr<taxon_t> taxon) {
    Track* track = FindTrack(taxon->GetID());
    KIV_ASSERT(track);
    if (!track) return std::nullopt;
    const std::uint64_t seq = OldestSeq();
    Span& span = track->SpanAt(seq);
    // A skeleton owed for an environment that is gone was settled when the
    // environment changed, so what is owed here is for the one in use.
    if (!span.skeleton) SettleSpan(track->id, span);
    return Seen{&span.skeleton->sites, track->CountAt(seq)};
  }

 private:
  // The snapshots of one environment that a taxon appeared in, from
  // `first_seq` on, and its skeleton there once it has been computed.
  struct Span {
    std::uint64_t first_seq;
    std::uint64_t environment;
    std::optional<SkeletonRecord> skeleton;
  };

  // What the window keeps of one taxon: its organism count in each snapshot
  // from `first_seq` on (a taxon appears in consecutive snapshots), and its
  // spans of environments.
  struct Track {
    Track(std::uint64_t id, std::uint64_t first_seq, std::pmr::memory_resource* pool_)
        : id(id), first_seq(first_seq), counts(pool_), spans(pool_) {}

    std::uint64_t id;
    bool live = true;
    std::uint64_t first_seq;
    // The environment of the last span, kept here so that a snapshot in the
    // same environment does not read the spans.
    std::uint64_t last_environment = 0;
    std::pmr::vector<std::int32_t> counts;
    std::pmr::vector<Span> spans;

    void Append(std::uint64_t seq, std::uint64_t oldest_kept, std::int32_t count, std::uint64_t environment) {
      KIV_ASSERT(first_seq + counts.size() == seq);
      if (spans.empty() || last_environment != environment) {
        spans.push_back({seq, environment, {}});
        last_environment = environment;
      }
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
      KIV_ASSERT(seq >= first_seq && seq - first_seq < counts.size());
      return counts[seq - first_seq];
    }
    Span& SpanAt(std::uint64_t seq) {
      auto it = spans.rbegin();
      while (it->first_seq > seq) ++it;
      return *it;
    }
  };

  // What a checkpoint keeps of a track and of a span besides their lists,
  // each written as one block.
  struct SavedTrack {
    std::uint64_t id;
    std::uint64_t live;
    std::uint64_t first_seq;
    std::uint64_t last_environment;
    std::uint64_t counts;
    std::uint64_t spans;
  };
  struct SavedSpan {
    std::uint64_t first_seq;
    std::uint64_t environment;
    std::uint64_t has_skeleton;
  };

  std::uint64_t OldestSeq() const { return next_seq_ - updates_.size(); }

  // The live track of taxon `id`, if there is one.
  Track* FindTrack(std::uint64_t id) {
    const std::size_t at = SeekTrack(0, id);
    return at < tracks_.size() && tracks_[at].id == id && tracks_[at].live ? &tracks_[at] : nullptr;
  }
  // The first track from `from` on whose id is not below `id`.  The living
  // taxa are a sparse part of the tracks (which also hold the dead ancestors
  // of the window), so the search gallops ahead and then bisects.
  std::size_t SeekTrack(std::size_t from, std::uint64_t id) const {
    std::size_t step = 1;
    std::size_t low = from;
    while (low + step <= tracks_.size() && tracks_[low + step - 1].id < id) {
      low += step;
      step *= 2;
    }
    const std::size_t high = std::min(tracks_.size(), low + step - 1);
    const auto found =
        std::lower_bound(tracks_.begin() + static_cast<std::ptrdiff_t>(low),
                         tracks_.begin() + static_cast<std::ptrdiff_t>(high), id,
                         [](const Track& track, std::uint64_t value) { return track.id < value; });
    return static_cast<std::size_t>(found - tracks_.begin());
  }
  // Releases what a track keeps; the emptied track is squeezed out later.
  void Drop(Track& track) {
    track.live = false;
    std::pmr::vector<std::int32_t>(&pool_).swap(track.counts);
    std::pmr::vector<Span>(&pool_).swap(track.spans);
    ++dead_tracks_;
  }
  // Drops the tracks_ of the taxa pruned since the last snapshot, in one pass:
  // both lists are in ascending id once the pruned ids are sorted.
  void DropPruned() {
    std::sort(pruned_ids_.begin(), pruned_ids_.end());
    std::size_t at = 0;
    for (const std::uint64_t id : pruned_ids_) {
      at = SeekTrack(at, id);
      if (at == tracks_.size()) break;
      if (tracks_[at].id == id && tracks_[at].live) Drop(tracks_[at]);
    }
    pruned_ids_.clear();
  }
  void CompactTracks() {
    if (tracks_.size() < 64 || dead_tracks_ * 2 < tracks_.size()) return;
    std::erase_if(tracks_, [](const Track& track) { return !track.live; });
    dead_tracks_ = 0;
  }

  // A taxon last seen before the oldest snapshot died before it, and so can
  // never again be alive at the oldest snapshot: what is kept for it goes.
  void ReleaseLeftBehind() {
    const std::uint64_t oldest_seq = OldestSeq();
    for (Track& track : tracks_) {
      if (track.live && track.first_seq + track.counts.size() <= oldest_seq) Drop(track);
    }
  }

  // Computes the skeleton that taxon `id` owes for `span`, whose environment
  // is the one in use; from the parent's when it has one for it.
  void SettleSpan(std::uint64_t id, Span& span) {
    KIV_ASSERT(source_.environment && source_.environment() == span.environment);
    Ptr<taxon_t> taxon = systematics_.GetTaxon(id);
    KIV_ASSERT(taxon);
    Ptr<taxon_t> parent = taxon->GetParent();
    if (source_.derive && parent) {
      if (const Track* parent_track = FindTrack(parent->GetID())) {
        const Span& last = parent_track->spans.back();
        if (last.environment == span.environment && last.skeleton) {
          span.skeleton = source_.derive(taxon->GetInfo(), parent->GetInfo(), *last.skeleton);
          return;
        }
      }
    }
    span.skeleton = source_.compute(taxon->GetInfo());
  }

  // Whether a full window can still have its oldest snapshot in `span`:
  // the first that can is the one `capacity_` - 1 snapshots after its start.
  bool CanBeRead(const Span& span) const noexcept {
    return span.first_seq < snapshot_limit_ && snapshot_limit_ - span.first_seq >= capacity_;
  }

  // The oldest snapshot the window will hold once snapshot `seq` is in.
  std::uint64_t OldestKeptSeq(std::uint64_t seq) const {
    return seq + 1 >= capacity_ ? seq + 1 - capacity_ : 0;
  }

  SYSTEMATICS& systematics_;
  SkeletonSource source_;
  std::size_t capacity_ = 1;
  std::deque<std::uint64_t> updates_;
  // The pool_ serves the tracks_' small, short-lived lists; the tracks_
  // themselves are kept in ascending taxon id.
  std::pmr::unsynchronized_pool_resource pool_;
  std::vector<Track> tracks_;
  std::size_t dead_tracks_ = 0;
  std::vector<std::uint64_t> pruned_ids_;  // pruned since the last snapshot
  struct Living {
    std::uint64_t id;
    std::int32_t count;
    Ptr<taxon_t> taxon;
  };
  std::vector<Living> living_;  // scratch of Take
  std::uint64_t next_seq_ = 0;
  std::uint64_t snapshot_limit_ = std::numeric_limits<std::uint64_t>::max();
  SignalKey prune_key_;
};

}  // namespace kiv
