#pragma once
// SnapshotWindow: the last snapshots of the living taxa, each taxon's
// organism count and skeleton in every snapshot of the window, kept so that
// the results are those of keeping every snapshot whole.
//
// - A snapshot is stored by taxon, not by snapshot: each taxon still in the
//   tree keeps its organism counts for the consecutive snapshots it appeared
//   in (a taxon is alive over one interval of updates).  Taxa are referred
//   to by id, never by pointers that could outlive them.
// - Most taxa appear in one or two snapshots, so a track is small and holds
//   up to two counts in place; a longer one moves its counts to a block of a
//   shared arena, blocks of each size being reused once released.  Nothing
//   is allocated for the common track but its place in one vector.
// - Every snapshot sees one environment, so the runs of snapshots in one
//   environment (epochs) are the same for every taxon: a taxon's spans of
//   environments are its snapshots cut where the epochs change, and are not
//   stored.  Skeletons are held apart, in slots reused once released, each
//   track leading to its own from the newest epoch back.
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
// - Update numbers, snapshot numbers and taxon ids are the unsigned 64-bit
//   counts they are and never wrap; a track's number of counts is 32-bit by
//   the bound proven at Append, and the skeletons' slots are numbered in 32
//   bits, which TakeSlot checks.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/failure.hpp"
#include "core/huge_page_vector.hpp"
#include "core/memory_size.hpp"
#include "core/ptr.hpp"
#include "metrics/skeleton_source.hpp"
#include "metrics/sorted_ids.hpp"
#include "signals/signal_key.hpp"

namespace kiv {

template <typename SYSTEMATICS>
class SnapshotWindow {
 public:
  using taxon_t = typename SYSTEMATICS::taxon_t;

  // The largest capacity: with it a track holds fewer than 2^32 counts.
  static constexpr std::uint64_t kMaxCapacity = std::uint64_t{1} << 31;

  SnapshotWindow(SYSTEMATICS& systematics, SkeletonSource source)
      : systematics_(systematics), source_(std::move(source)) {
    prune_key_ = systematics_.prune_signal.AddAction(
        [this](Ptr<taxon_t> taxon) { pruned_ids_.push_back(taxon->GetID()); });
  }
  SnapshotWindow(const SnapshotWindow&) = delete;
  SnapshotWindow& operator=(const SnapshotWindow&) = delete;
  ~SnapshotWindow() { systematics_.prune_signal.Remove(prune_key_); }

  // What the window holds for a taxon that it has seen once, in an
  // environment that then changed: its track, with room to grow by a
  // quarter and dropped ones up to an eighth of all, and the skeleton
  // of `sites` sites settled for that environment (none when no skeleton is
  // read), a slot with a block of its own.
  static std::uint64_t BytesPerTaxon(std::uint64_t sites) {
    return sizeof(Track) * 5 / 4 * 8 / 7 +
           (sites > 0 ? sizeof(SkeletonSlot) + HeapBlockBytes(sites * sizeof(Skeleton::value_type)) : 0);
  }

  // How many snapshots the window holds at most; from 1 to kMaxCapacity.
  void SetCapacity(std::size_t value) {
    KIV_ASSERT(value >= 1 && value <= kMaxCapacity);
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

  // Everything the window keeps between snapshots, tracks, epochs and
  // skeletons included (the skeletons of environments gone by cannot be
  // computed again); Load fills a window that has taken no snapshot.
  void SaveState(CheckpointWriter& out) const {
    out.U64(capacity_);
    out.U64(updates_.size());
    for (const std::uint64_t update : updates_) out.U64(update);
    out.U64(tracks_.size() - dead_tracks_);
    for (const Track& track : tracks_) {
      if (!Live(track)) continue;
      std::uint64_t skeletons = 0;
      for (std::uint32_t at = track.skeletons; at != kNoSlot; at = slots_[at].next) ++skeletons;
      out.Plain(SavedTrack{track.id, track.first_seq, track.length, skeletons});
      for (std::uint64_t i = 0; i < track.length; ++i) out.I32(CountAt(track, track.first_seq + i));
      for (std::uint32_t at = track.skeletons; at != kNoSlot; at = slots_[at].next) {
        const SkeletonSlot& slot = slots_[at];
        out.U64(slot.epoch_seq);
        out.Values(slot.record.sites.data(), slot.record.sites.size());
        out.Bool(slot.record.derivable);
      }
    }
    out.U64(epochs_.size());
    for (const Epoch& epoch : epochs_) out.Plain(epoch);
    out.Values(pruned_ids_.data(), pruned_ids_.size());
    out.U64(next_seq_);
  }
  // Skeletons of `sites` sites (any length when it is 0).  The window read
  // is checked whole against itself and against the loaded phylogeny that
  // it watches, in passes over its tracks and the taxa: every state that
  // Take, Settle and AtOldest rely on holds, or the checkpoint is refused.
  void LoadState(CheckpointReader& in, std::size_t sites = 0) {
    KIV_ASSERT(next_seq_ == 0 && tracks_.empty());
    const auto refused = [&in](const char* what) {
      return Refusal(in.Label() + " holds a window of snapshots " + what);
    };
    if (in.U64() != capacity_) throw Refusal(in.Label() + " holds a window of another capacity");
    updates_.resize(in.Count(sizeof(std::uint64_t)));
    for (std::uint64_t& update : updates_) update = in.U64();
    if (updates_.size() > capacity_ || !std::is_sorted(updates_.begin(), updates_.end()) ||
        std::adjacent_find(updates_.begin(), updates_.end()) != updates_.end()) {
      throw refused("whose updates are not those of a window");
    }
    const std::size_t track_count = in.Count(sizeof(SavedTrack));
    tracks_.reserve(track_count);
    for (std::size_t i = 0; i < track_count; ++i) {
      const auto saved = in.Plain<SavedTrack>();
      if (saved.length == 0 || saved.length > std::numeric_limits<std::uint32_t>::max() ||
          saved.length > in.Left() / sizeof(std::int32_t)) {
        throw Refusal(in.Label() + " holds a track of an impossible length");
      }
      if (saved.skeletons > in.Left() / (2 * sizeof(std::uint64_t)))
        throw Refusal(in.Label() + " is cut short");
      if (saved.id == 0 || saved.id > systematics_.GetNextID() || (i > 0 && saved.id <= tracks_.back().id)) {
        throw refused("whose tracks are not of taxa in ascending id");
      }
      Track& track = tracks_.emplace_back(saved.id, saved.first_seq);
      for (std::uint64_t j = 0; j < saved.length; ++j) {
        // A snapshot records living taxa only.
        const std::int32_t count = in.I32();
        if (count < 1) throw refused("with a track of no organisms");
        Append(track, count);
      }
      // Newest first: each one read goes behind those read before it.
      std::uint32_t* last = &track.skeletons;
      for (std::uint64_t j = 0; j < saved.skeletons; ++j) {
        const std::uint64_t epoch_seq = in.U64();
        SkeletonRecord record;
        record.sites = in.Values<Skeleton::value_type>();
        record.derivable = in.Bool();
        if (sites > 0 && record.sites.size() != sites) throw refused("with a skeleton of another length");
        *last = TakeSlot(epoch_seq, std::move(record), kNoSlot);
        last = &slots_[*last].next;
      }
    }
    epochs_.resize(in.Count(sizeof(Epoch)));
    for (Epoch& epoch : epochs_) epoch = in.Plain<Epoch>();
    pruned_ids_ = in.Values<std::uint64_t>();
    next_seq_ = in.U64();
    if (next_seq_ < updates_.size()) throw refused("that holds more snapshots than were taken");
    CheckEpochs(refused);
    // A pruned taxon is gone from the tree, or kept among the outside taxa.
    for (const std::uint64_t id : pruned_ids_) {
      if (id == 0 || id > systematics_.GetNextID()) throw refused("that names a pruned taxon never born");
      const Ptr<taxon_t> kept = systematics_.GetTaxon(id);
      if (kept && !systematics_.GetOutside().Contains(kept))
        throw refused("that names a taxon still in the tree as pruned");
    }
    const bool lazy = static_cast<bool>(source_.environment);
    const std::uint64_t environment = lazy ? source_.environment() : 0;
    for (const Track& track : tracks_) {
      if (track.first_seq > next_seq_ || LastSeq(track) >= next_seq_ ||
          track.first_seq < epochs_.front().first_seq)
        throw refused("with a track outside the snapshots taken");
      if (!HoldsTheSkeletonsItOwes(track, lazy, environment))
        throw refused("with a track whose skeletons are not those it owes");
    }
    // The snapshots' updates as the taxa's times, searched for every taxon.
    const std::vector<double> times(updates_.begin(), updates_.end());
    CheckTracksOfTaxa(systematics_.GetActive(), times, refused);
    CheckTracksOfTaxa(systematics_.GetAncestors(), times, refused);
  }

  // Records the living taxa at update `update`; the oldest snapshot leaves
  // when the window is over its capacity_.
  void Take(std::uint64_t update) {
    const std::uint64_t seq = next_seq_++;
    const bool lazy = static_cast<bool>(source_.environment);
    const std::uint64_t environment = lazy ? source_.environment() : seq;
    if (epochs_.empty() || epochs_.back().environment != environment) epochs_.push_back({seq, environment});
    DropPruned();
    CompactTracks();
    // The living taxa lie scattered over the heap: each is asked for a few
    // taxa before it is read, so that the processor fetches many at once.
    const std::uint64_t oldest_kept = OldestKeptSeq(seq);
    std::array<Ptr<taxon_t>, kFetchAhead> fetched;
    std::size_t seen = 0;
    std::size_t at = 0;
    auto record = [&](Ptr<taxon_t> taxon) {
      const std::uint64_t id = taxon->GetID();
      at = SeekTrack(at, id);
      // Both the living taxa and the tracks_ come in ascending id, and a
      // taxon without a track yet is newer than every tracked one.
      if (at == tracks_.size() || tracks_[at].id != id) {
        // Grown by a quarter, not doubled: the tracks are most of what the
        // window holds.
        if (tracks_.size() == tracks_.capacity()) tracks_.reserve(tracks_.size() + tracks_.size() / 4 + 64);
        tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), Track(id, seq));
      }
      Track& track = tracks_[at];
      KIV_ASSERT(track.first_seq + track.length == seq);
      Append(track, static_cast<std::int32_t>(taxon->GetNumOrgs()), oldest_kept);
      if (!lazy) StoreSkeleton(track, seq, source_.compute(taxon->GetInfo()));
    };
    for (Ptr<taxon_t> taxon : systematics_.GetActive()) {
      taxon->PrefetchCountAndId();
      if (seen >= kFetchAhead) record(fetched[seen % kFetchAhead]);
      fetched[seen % kFetchAhead] = taxon;
      ++seen;
    }
    for (std::size_t i = seen > kFetchAhead ? seen - kFetchAhead : 0; i < seen; ++i) {
      record(fetched[i % kFetchAhead]);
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
      if (!Live(track)) continue;
      if (!systematics_.GetTaxon(track.id)) {
        Drop(track);  // discarded other than by pruning: never persistent again
        continue;
      }
      const Epoch& last = EpochAt(LastSeq(track));
      if (last.environment == environment && !FindSkeleton(track, last) &&
          CanBeRead(std::max(track.first_seq, last.first_seq))) {
        SettleSpan(track, last);
      }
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
    const Epoch& epoch = EpochAt(seq);
    const SkeletonRecord* skeleton = FindSkeleton(*track, epoch);
    // A skeleton owed for an environment that is gone was settled when the
    // environment changed, so what is owed here is for the one in use.
    if (!skeleton) skeleton = &SettleSpan(*track, epoch);
    return Seen{&skeleton->sites, CountAt(*track, seq)};
  }

 private:
  // How many taxa Take asks for ahead of the one it reads.
  static constexpr std::size_t kFetchAhead = 16;
  // How many counts a track holds in place.
  static constexpr std::uint32_t kInPlace = 2;

  // The snapshots from `first_seq` on, up to the next epoch, were all taken
  // in environment `environment`.
  struct Epoch {
    std::uint64_t first_seq;
    std::uint64_t environment;
  };

  static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

  // What the window keeps of one taxon: its organism count in each of the
  // `length` snapshots from `first_seq` on (a taxon appears in consecutive
  // snapshots), and its first skeleton slot.  Up to kInPlace counts are
  // held in place; more, in the arena's block at `offset`, of
  // BlockClass(length) counts.  A track of no counts is one dropped.
  struct Track {
    Track(std::uint64_t id, std::uint64_t first_seq) : id(id), first_seq(first_seq) {}

    std::uint64_t id;
    std::uint64_t first_seq;
    union {
      std::array<std::int32_t, kInPlace> in_place{};
      std::uint64_t offset;
    };
    std::uint32_t length = 0;
    std::uint32_t skeletons = kNoSlot;
  };
  static_assert(sizeof(Track) == 32);
  static bool Live(const Track& track) noexcept { return track.length > 0; }

  // The skeleton that a taxon has in the epoch that begins at `epoch_seq`;
  // `next` is its skeleton of an earlier epoch, or the next free slot.
  struct SkeletonSlot {
    std::uint64_t epoch_seq;
    std::uint32_t next;
    SkeletonRecord record;
  };

  // What a checkpoint keeps of a track besides its counts and skeletons,
  // written as one block.
  struct SavedTrack {
    std::uint64_t id;
    std::uint64_t first_seq;
    std::uint64_t length;
    std::uint64_t skeletons;
  };

  // The epochs of a loaded window: none before the first snapshot, else in
  // ascending snapshot and environment, the last begun by a snapshot taken
  // in an environment no later than the one in use.
  template <typename REFUSED>
  void CheckEpochs(const REFUSED& refused) const {
    if (epochs_.empty() != (next_seq_ == 0)) throw refused("whose environments are missing");
    if (epochs_.empty()) return;
    for (std::size_t i = 1; i < epochs_.size(); ++i) {
      if (epochs_[i].first_seq <= epochs_[i - 1].first_seq ||
          epochs_[i].environment <= epochs_[i - 1].environment)
        throw refused("whose environments are not in the order they came");
    }
    if (epochs_.back().first_seq >= next_seq_ ||
        (source_.environment && epochs_.back().environment > source_.environment())) {
      throw refused("with an environment that has not come yet");
    }
  }

  // Whether `track` holds a skeleton for exactly the epochs it reaches that
  // it has been given one for, and for each that it owes one: every epoch
  // but the one in use that a full window can still read (every epoch, when
  // each snapshot computes its skeletons), whose skeleton cannot be
  // computed any more.
  bool HoldsTheSkeletonsItOwes(const Track& track, bool lazy, std::uint64_t environment) const {
    std::uint32_t at = track.skeletons;
    auto epoch = EpochIteratorAt(LastSeq(track));
    for (;; --epoch) {
      if (at != kNoSlot && slots_[at].epoch_seq > epoch->first_seq) return false;
      const bool held = at != kNoSlot && slots_[at].epoch_seq == epoch->first_seq;
      if (held) at = slots_[at].next;
      const bool owed = !lazy || (epoch->environment != environment &&
                                  CanBeRead(std::max(track.first_seq, epoch->first_seq)));
      if (owed && !held) return false;
      if (epoch->first_seq <= track.first_seq || epoch == epochs_.begin()) break;
    }
    return at == kNoSlot;
  }

  // Every taxon of `taxa`, which come in ascending id, alive at a snapshot
  // of the window (whose updates are `times`) has a track that holds it
  // there; one with organisms and a track was seen at the last snapshot
  // (Take appends to it, AtOldest reads it).
  template <typename TAXA, typename REFUSED>
  void CheckTracksOfTaxa(const TAXA& taxa, const std::vector<double>& times, const REFUSED& refused) const {
    if (times.empty()) return;
    std::size_t at = 0;
    // Taxa in id order are born in order: the first snapshot at or after a
    // birth is mostly the one of the taxon before.
    std::size_t first = 0;
    const std::uint64_t oldest = OldestSeq();
    for (Ptr<taxon_t> taxon : taxa) {
      at = SeekTrack(at, taxon->GetID());
      const Track* track = at < tracks_.size() && tracks_[at].id == taxon->GetID() ? &tracks_[at] : nullptr;
      if (track && taxon->GetNumOrgs() > 0 && LastSeq(*track) + 1 != next_seq_) {
        throw refused("with a track that ends before the last snapshot of its living taxon");
      }
      const double born = taxon->GetOriginationTime();
      const double died = taxon->GetDestructionTime();
      first = FirstTimeFrom(times, born, first);
      if (first == times.size() || !(times[first] < died)) continue;
      // A living taxon lives to the end of the window.
      const std::size_t last = times.back() < died ? times.size() : FirstTimeFrom(times, died, first);
      const std::uint64_t from = oldest + first;
      const std::uint64_t to = oldest + last - 1;
      if (!track || track->first_seq > from || LastSeq(*track) < to) {
        throw refused("without the track of a taxon alive in it");
      }
    }
  }
  // The index of the first of the ascending `times` at or after `time`,
  // searched from `hint`.
  static std::size_t FirstTimeFrom(const std::vector<double>& times, double time, std::size_t hint) {
    if (hint > 0 && !(times[hint - 1] < time)) {
      return static_cast<std::size_t>(std::lower_bound(times.begin(), times.begin() + hint, time) -
                                      times.begin());
    }
    if (hint == times.size() || !(times[hint] < time)) return hint;
    if (hint + 1 == times.size() || !(times[hint + 1] < time)) return hint + 1;
    return static_cast<std::size_t>(std::lower_bound(times.begin() + hint + 2, times.end(), time) -
                                    times.begin());
  }

  std::uint64_t OldestSeq() const { return next_seq_ - updates_.size(); }
  static std::uint64_t LastSeq(const Track& track) { return track.first_seq + track.length - 1; }

  // The epoch that snapshot `seq` was taken in; most tracks end in the
  // newest one.
  const Epoch& EpochAt(std::uint64_t seq) const { return *EpochIteratorAt(seq); }
  typename std::deque<Epoch>::const_iterator EpochIteratorAt(std::uint64_t seq) const {
    KIV_ASSERT(!epochs_.empty() && epochs_.front().first_seq <= seq);
    if (epochs_.back().first_seq <= seq) return epochs_.end() - 1;
    return std::upper_bound(epochs_.begin(), epochs_.end(), seq,
                            [](std::uint64_t value, const Epoch& e) { return value < e.first_seq; }) -
           1;
  }

  std::int32_t CountAt(const Track& track, std::uint64_t seq) const {
    KIV_ASSERT(seq >= track.first_seq && seq - track.first_seq < track.length);
    const std::uint64_t i = seq - track.first_seq;
    return track.length <= kInPlace ? track.in_place[i] : arena_[track.offset + i];
  }
  // The arena's blocks of class c hold 2^c counts; a track of more than
  // kInPlace counts holds the smallest block that they fit in.
  static int BlockClass(std::uint64_t length) noexcept { return std::bit_width(length - 1); }

  // Appends the count of the track's next snapshot; the snapshots before
  // `oldest_kept` have left the window and are dropped in batches.
  //
  // A track of a live taxon grows by one count a snapshot and drops its
  // stale ones once there are at least 32 of them and at least half of its
  // counts, so it keeps fewer than max(2 x capacity_, capacity_ + 32)
  // counts: with capacity_ at most 2^31, fewer than 2^32.
  void Append(Track& track, std::int32_t count,
              std::uint64_t oldest_kept = std::numeric_limits<std::uint64_t>::min()) {
    // The common cases first.  A track has no more stale counts than counts
    // (its snapshots are consecutive and end at the newest), so one of fewer
    // than 32 drops none; its block is full only at a power of two.
    if (track.length < 32) {
      if (track.length < kInPlace) {
        track.in_place[track.length++] = count;
        return;
      }
      if (track.length > kInPlace && !std::has_single_bit(track.length)) {
        arena_[track.offset + track.length++] = count;
        return;
      }
    }
    const std::uint64_t length = std::uint64_t{track.length} + 1;
    const std::uint64_t stale = oldest_kept > track.first_seq ? oldest_kept - track.first_seq : 0;
    const bool trims = stale >= 32 && stale * 2 >= length;
    // The counts that stay are the last `kept`; only a track in the arena is
    // long enough to drop any.
    const std::uint64_t kept = trims ? track.length - stale : track.length;
    KIV_ASSERT(kept + 1 <= std::numeric_limits<std::uint32_t>::max());
    const bool in_arena = track.length > kInPlace;
    if (in_arena && !trims && BlockClass(kept + 1) == BlockClass(track.length)) {
      arena_[track.offset + kept] = count;
    } else {
      std::array<std::int32_t, kInPlace> moved{};
      std::int32_t* to = moved.data();
      std::uint64_t offset = 0;
      if (kept + 1 > kInPlace) {
        offset = TakeBlock(BlockClass(kept + 1));
        to = &arena_[offset];
      }
      if (in_arena) {
        const std::int32_t* from = &arena_[track.offset + track.length - kept];
        std::copy(from, from + kept, to);
        free_blocks_[BlockClass(track.length)].push_back(track.offset);
      } else {
        std::copy(track.in_place.begin(), track.in_place.begin() + static_cast<std::ptrdiff_t>(kept), to);
      }
      to[kept] = count;
      if (kept + 1 > kInPlace) {
        track.offset = offset;
      } else {
        track.in_place = moved;
      }
    }
    if (trims) {
      track.first_seq += stale;
      EraseSkeletonsBefore(track, EpochAt(track.first_seq).first_seq);
    }
    track.length = static_cast<std::uint32_t>(kept + 1);
  }
  std::uint64_t TakeBlock(int block_class) {
    std::vector<std::uint64_t>& free = free_blocks_[block_class];
    if (!free.empty()) {
      const std::uint64_t offset = free.back();
      free.pop_back();
      return offset;
    }
    const std::uint64_t offset = arena_.size();
    const std::uint64_t size = offset + (std::uint64_t{1} << block_class);
    // Grown by a quarter, like the tracks_.
    if (size > arena_.capacity()) arena_.reserve(std::max(size, offset + offset / 4 + 64));
    arena_.resize(size);
    return offset;
  }

  // The skeleton of `track` in `epoch`, if it has one.
  const SkeletonRecord* FindSkeleton(const Track& track, const Epoch& epoch) const {
    for (std::uint32_t at = track.skeletons; at != kNoSlot; at = slots_[at].next) {
      if (slots_[at].epoch_seq <= epoch.first_seq) {
        return slots_[at].epoch_seq == epoch.first_seq ? &slots_[at].record : nullptr;
      }
    }
    return nullptr;
  }
  // Stores the skeleton of `track` in the epoch that begins at `epoch_seq`,
  // which it has none for: mostly the newest.
  const SkeletonRecord& StoreSkeleton(Track& track, std::uint64_t epoch_seq, SkeletonRecord record) {
    std::uint32_t* link = &track.skeletons;
    while (*link != kNoSlot && slots_[*link].epoch_seq > epoch_seq) link = &slots_[*link].next;
    KIV_ASSERT(*link == kNoSlot || slots_[*link].epoch_seq < epoch_seq);
    *link = TakeSlot(epoch_seq, std::move(record), *link);
    return slots_[*link].record;
  }
  std::uint32_t TakeSlot(std::uint64_t epoch_seq, SkeletonRecord record, std::uint32_t next) {
    std::uint32_t at = free_slot_;
    if (at != kNoSlot) {
      free_slot_ = slots_[at].next;
      slots_[at] = {epoch_seq, next, std::move(record)};
      return at;
    }
    if (slots_.size() >= kNoSlot) throw OutOfMemory("keeping the skeletons of the window");
    slots_.push_back({epoch_seq, next, std::move(record)});
    return static_cast<std::uint32_t>(slots_.size() - 1);
  }
  // Releases the track's skeletons of the epochs that began before snapshot
  // `seq`: the last of its list.
  void EraseSkeletonsBefore(Track& track, std::uint64_t seq) {
    std::uint32_t* link = &track.skeletons;
    while (*link != kNoSlot && slots_[*link].epoch_seq >= seq) link = &slots_[*link].next;
    for (std::uint32_t at = *link; at != kNoSlot;) {
      SkeletonSlot& slot = slots_[at];
      const std::uint32_t next = slot.next;
      slot.record = {};
      slot.next = free_slot_;
      free_slot_ = at;
      at = next;
    }
    *link = kNoSlot;
  }

  // The live track of taxon `id`, if there is one.
  Track* FindTrack(std::uint64_t id) {
    const std::size_t at = SeekTrack(0, id);
    return at < tracks_.size() && tracks_[at].id == id && Live(tracks_[at]) ? &tracks_[at] : nullptr;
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
    if (track.length > kInPlace) free_blocks_[BlockClass(track.length)].push_back(track.offset);
    EraseSkeletonsBefore(track, std::numeric_limits<std::uint64_t>::max());
    track.length = 0;
    ++dead_tracks_;
  }
  // Drops the tracks_ of the taxa pruned since the last snapshot, in one pass:
  // both lists are in ascending id once the pruned ids are sorted (a repeat,
  // were there one, would find its track dropped already).
  void DropPruned() {
    SortDistinctIds(pruned_ids_, pruned_bits_);
    std::size_t at = 0;
    for (const std::uint64_t id : pruned_ids_) {
      at = SeekTrack(at, id);
      if (at == tracks_.size()) break;
      if (tracks_[at].id == id && Live(tracks_[at])) Drop(tracks_[at]);
    }
    pruned_ids_.clear();
  }
  // Squeezes the dropped tracks out once they are an eighth of the tracks_,
  // before a snapshot adds to them.
  void CompactTracks() {
    if (tracks_.size() < 64 || dead_tracks_ * 8 < tracks_.size()) return;
    erase_if(tracks_, [](const Track& track) { return !Live(track); });
    dead_tracks_ = 0;
  }

  // A taxon last seen before the oldest snapshot died before it, and so can
  // never again be alive at the oldest snapshot: what is kept for it goes.
  // So do the epochs that no track reaches.
  void ReleaseLeftBehind() {
    const std::uint64_t oldest_seq = OldestSeq();
    std::uint64_t first_kept = next_seq_ - 1;
    for (Track& track : tracks_) {
      if (!Live(track)) continue;
      if (track.first_seq + track.length <= oldest_seq) {
        Drop(track);
      } else {
        first_kept = std::min(first_kept, track.first_seq);
      }
    }
    while (epochs_.size() > 1 && epochs_[1].first_seq <= first_kept) epochs_.pop_front();
  }

  // Computes the skeleton that `track` owes for `epoch`, the one in use;
  // from the parent's when it has one for it.
  const SkeletonRecord& SettleSpan(Track& track, const Epoch& epoch) {
    KIV_ASSERT(source_.environment && source_.environment() == epoch.environment);
    Ptr<taxon_t> taxon = systematics_.GetTaxon(track.id);
    KIV_ASSERT(taxon);
    Ptr<taxon_t> parent = taxon->GetParent();
    if (source_.derive && parent) {
      if (const Track* parent_track = FindTrack(parent->GetID())) {
        const Epoch& last = EpochAt(LastSeq(*parent_track));
        const SkeletonRecord* relative =
            last.environment == epoch.environment ? FindSkeleton(*parent_track, last) : nullptr;
        if (relative) {
          return StoreSkeleton(track, epoch.first_seq,
                               source_.derive(taxon->GetInfo(), parent->GetInfo(), *relative));
        }
      }
    }
    return StoreSkeleton(track, epoch.first_seq, source_.compute(taxon->GetInfo()));
  }

  // Whether a full window can still have its oldest snapshot in a span that
  // begins at snapshot `first_seq`: the first that can is the one
  // `capacity_` - 1 snapshots after its start.
  bool CanBeRead(std::uint64_t first_seq) const noexcept {
    return first_seq < snapshot_limit_ && snapshot_limit_ - first_seq >= capacity_;
  }

  // The oldest snapshot the window will hold once snapshot `seq` is in.
  std::uint64_t OldestKeptSeq(std::uint64_t seq) const {
    return seq + 1 >= capacity_ ? seq + 1 - capacity_ : 0;
  }

  SYSTEMATICS& systematics_;
  SkeletonSource source_;
  std::size_t capacity_ = 1;
  std::deque<std::uint64_t> updates_;
  std::deque<Epoch> epochs_;      // from the one of the oldest track on
  HugePageVector<Track> tracks_;  // in ascending taxon id
  std::size_t dead_tracks_ = 0;
  // The counts of the longer tracks, in blocks of 2^c counts; the released
  // blocks of each class c, to be taken again first.
  HugePageVector<std::int32_t> arena_;
  std::array<std::vector<std::uint64_t>, 33> free_blocks_;
  // The skeletons, in slots that stay where they are; the released ones are
  // chained from free_slot_.
  std::deque<SkeletonSlot> slots_;
  std::uint32_t free_slot_ = kNoSlot;
  std::vector<std::uint64_t> pruned_ids_;   // pruned since the last snapshot
  std::vector<std::uint64_t> pruned_bits_;  // scratch of DropPruned
  std::uint64_t next_seq_ = 0;
  std::uint64_t snapshot_limit_ = std::numeric_limits<std::uint64_t>::max();
  SignalKey prune_key_;
};

}  // namespace kiv
