#include "metrics/oee_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/log2_pow.hpp"
#include "core/random.hpp"
#include "phylogeny/systematics.hpp"

namespace {

using Manager = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
using Tracker = kiv::OEETracker<Manager>;

kiv::BitVector Bits(const std::string& text) {  // bit 0 first
  kiv::BitVector bits(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bits.WriteBit(i, text[i] == '1');
  return bits;
}

// Skeletons that are readable in tests: a genome's skeleton keeps its ones
// and nulls its zeros (the skeleton of the "count the ones" fitness).
kiv::SkeletonSource OnesSkeletons(int* computed = nullptr) {
  kiv::SkeletonSource source;
  source.compute = [computed](const kiv::BitVector& genome) {
    if (computed) ++*computed;
    kiv::SkeletonRecord record;
    for (std::size_t i = 0; i < genome.Length(); ++i) record.sites.push_back(genome.ReadBit(i) ? 1 : -1);
    return record;
  };
  return source;
}

// The same, in environments numbered by `*environment`.
kiv::SkeletonSource NumberedOnesSkeletons(int* computed, const std::uint64_t* environment) {
  kiv::SkeletonSource source = OnesSkeletons(computed);
  source.environment = [environment]() { return *environment; };
  return source;
}

struct Metrics {
  double change, novelty, ecology, complexity;
  bool operator==(const Metrics&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Metrics& m) {
  return os << m.change << "," << m.novelty << "," << m.ecology << "," << m.complexity;
}

Metrics Read(Tracker& tracker) {
  return {tracker.GetNode("change").GetCurrent(), tracker.GetNode("novelty").GetCurrent(),
          tracker.GetNode("diversity").GetCurrent(), tracker.GetNode("complexity").GetCurrent()};
}

class OEETrackerTest : public testing::Test {
 protected:
  Manager manager{[](const kiv::BitVector& genome) { return genome; }};
  int next_position = 0;

  // Root organisms placed now; returns their positions.
  int Add(const std::string& genome, int count) {
    kiv::BitVector org = Bits(genome);
    const int first = next_position;
    for (int i = 0; i < count; ++i) manager.AddOrg(org, next_position++, nullptr, 0, false);
    return first;
  }
};

TEST_F(OEETrackerTest, GivesZerosUntilTheWindowIsFull) {
  Add("110", 2);
  Tracker tracker(manager, OnesSkeletons(), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  tracker.SetFilterLength(2);
  for (std::uint64_t update = 0; update < 2; ++update) {
    tracker.ProcessUpdate(update);
    EXPECT_EQ(Read(tracker), (Metrics{0, 0, 0, 0})) << update;
  }
  tracker.ProcessUpdate(2);
  EXPECT_EQ(tracker.GetWindowSize(), 3u);
  // The first full calculation counts every persistent skeleton as change and novelty.
  EXPECT_EQ(Read(tracker), (Metrics{1, 1, 0, 2}));
  tracker.ProcessUpdate(3);
  EXPECT_EQ(tracker.GetWindowSize(), 3u);
  EXPECT_EQ(tracker.GetSnapshotUpdates().front(), 1u);
  // Nothing changed: no change, no novelty; ecology and complexity stay.
  EXPECT_EQ(Read(tracker), (Metrics{0, 0, 0, 2}));
}

TEST_F(OEETrackerTest, MergesEqualSkeletonsAndMeasuresTheirEntropy) {
  // Two taxa with equal skeletons (different genomes, same ones) and 3 and 5
  // organisms merge into one entry; a third skeleton with 8 organisms makes
  // two equal counts, an entropy of one bit.
  Add("101", 3);
  Add("101", 5);  // a second root: an equal genome on another line is another taxon
  Tracker tracker(manager, OnesSkeletons(), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  tracker.SetFilterLength(0);
  tracker.ProcessUpdate(0);
  EXPECT_EQ(tracker.GetPreviousCoalescence().size(), 1u);
  EXPECT_EQ(tracker.GetPreviousCoalescence().begin()->second, 8);
  EXPECT_EQ(Read(tracker).ecology, 0.0);
  EXPECT_FALSE(std::signbit(Read(tracker).ecology));

  Add("011", 8);
  tracker.ProcessUpdate(1);
  EXPECT_EQ(Read(tracker), (Metrics{1, 1, 1, 2}));
}

TEST_F(OEETrackerTest, AResolutionAboveTheFilterKeepsOnlyTheNewestSnapshot) {
  Add("1", 1);
  Tracker tracker(manager, OnesSkeletons(), kiv::SkeletonComplexity);
  tracker.SetResolution(5);
  tracker.SetFilterLength(3);
  tracker.ProcessUpdate(0);
  EXPECT_EQ(tracker.GetWindowSize(), 1u);
  EXPECT_EQ(Read(tracker), (Metrics{1, 1, 0, 1}));
  tracker.ProcessUpdate(5);
  EXPECT_EQ(tracker.GetWindowSize(), 1u);
  EXPECT_EQ(tracker.GetSnapshotUpdates().front(), 5u);
}

TEST_F(OEETrackerTest, PersistenceFollowsTheLineToTheTaxonAliveAtTheOldestSnapshot) {
  // The root lives at update 0; its child is born at update 1 and the root
  // dies at update 2.  With a window of two snapshots (updates 1 and 2 at
  // the second calculation) the root is still the persistent taxon of the
  // child's line at update 1, with the organism count it had then.
  const int root = Add("100", 2);
  Tracker tracker(manager, OnesSkeletons(), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  tracker.SetFilterLength(1);
  tracker.ProcessUpdate(0);
  kiv::BitVector child = Bits("110");
  manager.AddOrg(child, 10, manager.GetTaxonAt(root), 1, false);
  tracker.ProcessUpdate(1);
  EXPECT_EQ(Read(tracker), (Metrics{1, 1, 0, 1}));  // oldest update 0: the root alone
  manager.RemoveOrg(root, 2);
  manager.RemoveOrg(root + 1, 2);
  tracker.ProcessUpdate(2);
  // Oldest update 1: the child (born at 1) and, for nothing else, itself.
  EXPECT_EQ(Read(tracker), (Metrics{1, 1, 0, 2}));
  EXPECT_EQ(tracker.GetSeenSkeletons().size(), 2u);
}

TEST_F(OEETrackerTest, ComputesASkeletonOncePerEnvironmentAndOnlyWhenItIsOwed) {
  Add("10", 1);
  Add("01", 1);
  int computed = 0;
  std::uint64_t environment = 0;
  Tracker tracker(manager, NumberedOnesSkeletons(&computed, &environment), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  tracker.SetFilterLength(4);
  for (std::uint64_t update = 0; update < 3; ++update) tracker.ProcessUpdate(update);
  EXPECT_EQ(computed, 0);  // no calculation yet
  tracker.SettleSkeletons();
  EXPECT_EQ(computed, 2);  // owed for the environment about to go
  environment = 1;
  for (std::uint64_t update = 3; update < 7; ++update) tracker.ProcessUpdate(update);
  EXPECT_EQ(computed, 2);  // the oldest snapshots are still from environment 0
  EXPECT_EQ(Read(tracker), (Metrics{0, 0, 1, 1}));
  tracker.ProcessUpdate(7);
  tracker.ProcessUpdate(8);
  EXPECT_EQ(computed, 4);  // once per taxon for environment 1
}

// A skeleton is read only at the oldest snapshot of a full window: owed
// skeletons that no full window to come can reach are left out.
TEST_F(OEETrackerTest, SkipsTheSkeletonsThatNoFullWindowCanRead) {
  Add("10", 1);
  Add("01", 1);
  // N updates hold at most N + 1 snapshots at resolution 1.
  for (const auto& [updates, expected] : {std::pair{3, 0}, std::pair{4, 2}, std::pair{8, 2}}) {
    int computed = 0;
    const std::uint64_t environment = 0;
    Tracker tracker(manager, NumberedOnesSkeletons(&computed, &environment), kiv::SkeletonComplexity);
    tracker.SetResolution(1);
    tracker.SetFilterLength(4);  // five snapshots
    tracker.ExpectUpdates(static_cast<std::uint64_t>(updates));
    for (std::uint64_t update = 0; update < 3; ++update) tracker.ProcessUpdate(update);
    tracker.SettleSkeletons();
    EXPECT_EQ(computed, expected) << updates;
  }
}

TEST_F(OEETrackerTest, WithoutAnEnvironmentNumberEverySnapshotComputesAfresh) {
  Add("10", 1);
  int computed = 0;
  Tracker tracker(manager, OnesSkeletons(&computed), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  for (std::uint64_t update = 0; update < 3; ++update) tracker.ProcessUpdate(update);
  EXPECT_EQ(computed, 3);
}

// The tracker as the definition states it: every snapshot kept whole, with
// a skeleton for every living taxon, and nothing released early.
class PlainTracker {
 public:
  PlainTracker(Manager& manager, int resolution, int filter_length)
      : manager(manager), capacity(static_cast<std::size_t>(filter_length / resolution) + 1) {}

  Metrics ProcessUpdate(std::uint64_t update,
                        const std::function<kiv::Skeleton(const kiv::BitVector&)>& skeleton) {
    std::vector<Record> snapshot;
    for (auto taxon : manager.GetActive()) {
      snapshot.push_back(
          {taxon->GetID(), skeleton(taxon->GetInfo()), static_cast<std::int32_t>(taxon->GetNumOrgs())});
    }
    window.push_back(std::move(snapshot));
    updates.push_back(update);
    if (window.size() > capacity) {
      window.pop_front();
      updates.pop_front();
    }
    Metrics metrics{0, 0, 0, 0};
    std::map<kiv::Skeleton, std::int32_t> coalescence;
    if (window.size() == capacity) {
      const double oldest = static_cast<double>(updates.front());
      std::set<std::uint64_t> persistent;
      for (auto living : manager.GetActive()) {
        for (auto taxon = living; taxon; taxon = taxon->GetParent()) {
          if (taxon->GetOriginationTime() <= oldest && taxon->GetDestructionTime() > oldest) {
            persistent.insert(taxon->GetID());
            break;
          }
        }
      }
      for (const Record& record : window.front()) {
        if (persistent.count(record.id)) coalescence[record.skeleton] += record.count;
      }
      double total = 0;
      for (const auto& entry : coalescence) total += entry.second;
      for (const auto& [sites, count] : coalescence) {
        const double p = count / total;
        metrics.ecology -= p * kiv::Log2(p);
        if (!previous.count(sites)) metrics.change += 1;
        if (seen.insert(sites).second) metrics.novelty += 1;
        metrics.complexity = std::max(metrics.complexity, kiv::SkeletonComplexity(sites));
      }
    }
    previous = std::move(coalescence);
    return metrics;
  }

 private:
  struct Record {
    std::uint64_t id;
    kiv::Skeleton skeleton;
    std::int32_t count;
  };
  Manager& manager;
  std::size_t capacity;
  std::deque<std::vector<Record>> window;
  std::deque<std::uint64_t> updates;
  std::map<kiv::Skeleton, std::int32_t> previous;
  std::set<kiv::Skeleton> seen;
};

// Long random histories of a population with mutations, extinctions and new
// roots, in a changing environment, through windows longer than the batches
// in which the tracker drops old snapshots, with enough taxa to compact its
// tracks and enough snapshots to release the lines left behind.
TEST(OEETrackerHistory, MatchesTheTrackerThatKeepsEverySnapshot) {
  struct Case {
    int resolution, filter_length, environment_period;
    bool numbered_environments;
    double mutation;
    std::uint64_t cut_lines_at = 0;  // when the dead ancestors are discarded, if ever
  };
  const Case cases[] = {
      {1, 40, 1000000, true, 0.05},
      {1, 70, 37, true, 0.02},
      {2, 90, 50, true, 0.03},
      {3, 100, 29, false, 0.04},
      {1, 0, 13, true, 0.05},
      {5, 3, 1000000, true, 0.1},
      // Taxa that outlive the window by far.
      {1, 20, 1000000, true, 0.003},
      {2, 30, 61, true, 0.004},
      // Lines cut halfway: the persistent taxa come from walks from then on.
      {1, 40, 1000000, true, 0.05, 350},
      // Windows of two snapshots, and one longer than the history.
      {1, 1, 23, true, 0.01},
      {2, 2, 17, false, 0.01},
      {1, 2000, 41, true, 0.01},
  };
  // Each case three times: told how many updates the history makes, so that
  // it skips the skeletons near the end that no full window reads, and not
  // told; and told, with the tracker saved halfway and the history going on
  // with a tracker loaded from it.
  enum class Run { kUnlimited, kLimited, kResumed };
  for (const Run run : {Run::kUnlimited, Run::kLimited, Run::kResumed})
    for (const Case& c : cases) {
      const bool limited = run != Run::kUnlimited;
      SCOPED_TRACE(testing::Message()
                   << "resolution " << c.resolution << ", filter " << c.filter_length
                   << (limited ? ", limited" : "") << (run == Run::kResumed ? ", resumed" : ""));
      Manager manager{[](const kiv::BitVector& genome) { return genome; }};
      kiv::Random random(11);
      std::uint64_t environment = 0;
      // The environment flips which bit value counts as informative at every
      // third site, so that a change of environment changes skeletons.
      auto skeleton = [&environment](const kiv::BitVector& genome) {
        kiv::Skeleton sites;
        for (std::size_t i = 0; i < genome.Length(); ++i) {
          const bool flipped = environment % 2 == 1 && i % 3 == 0;
          sites.push_back(genome.ReadBit(i) != flipped ? static_cast<std::int32_t>(genome.ReadBit(i)) : -1);
        }
        return sites;
      };
      kiv::SkeletonSource source;
      source.compute = [&skeleton](const kiv::BitVector& genome) {
        return kiv::SkeletonRecord{skeleton(genome), true};
      };
      source.derive = [&skeleton](const kiv::BitVector& genome, const kiv::BitVector&,
                                  const kiv::SkeletonRecord&) {
        return kiv::SkeletonRecord{skeleton(genome), true};
      };
      if (c.numbered_environments) source.environment = [&environment]() { return environment; };
      auto make_tracker = [&]() {
        auto made = std::make_unique<Tracker>(manager, source, kiv::SkeletonComplexity);
        made->SetResolution(c.resolution);
        made->SetFilterLength(c.filter_length);
        return made;
      };
      std::unique_ptr<Tracker> tracker = make_tracker();
      PlainTracker plain(manager, c.resolution, c.filter_length);
      // The tightest count that covers the snapshots of updates 1 to 700:
      // the tracker counts N updates as up to N / resolution + 1 snapshots.
      if (limited) tracker->ExpectUpdates(699);

      std::vector<kiv::Ptr<Manager::taxon_t>> population;
      for (int i = 0; i < 30; ++i) {
        kiv::BitVector genome(10);
        for (std::size_t bit = 0; bit < genome.Length(); ++bit) genome.WriteBit(bit, random.DrawChance(0.5));
        population.push_back(manager.AddOrg(genome, -1, nullptr, 0, false));
      }
      Metrics sums{0, 0, 0, 0};
      for (std::uint64_t update = 1; update <= 700; ++update) {
        if (run == Run::kResumed && update == 333) {
          kiv::CheckpointWriter out;
          tracker->SaveState(out);
          tracker = make_tracker();
          // The limit is the run's, declared again as a restored world does.
          if (limited) tracker->ExpectUpdates(699);
          kiv::CheckpointReader in(out.Bytes(), "test");
          tracker->LoadState(in);
          ASSERT_TRUE(in.AtEnd());
        }
        if (update % static_cast<std::uint64_t>(c.environment_period) == 0) {
          tracker->SettleSkeletons();
          ++environment;
        }
        std::vector<kiv::Ptr<Manager::taxon_t>> next;
        for (std::size_t i = 0; i < population.size(); ++i) {
          // Three demes that never mix keep lines apart for longer than any
          // window; within a deme, drift ends most lines.
          const std::size_t pick =
              i % 3 + 3 * random.DrawBelow(static_cast<std::uint32_t>(population.size() / 3));
          const kiv::Ptr<Manager::taxon_t> parent = population[pick];
          kiv::BitVector genome = parent->GetInfo();
          for (std::size_t bit = 0; bit < genome.Length(); ++bit) {
            if (random.DrawChance(c.mutation)) genome.FlipBit(bit);
          }
          const bool new_root = random.DrawChance(0.002);
          next.push_back(manager.AddOrg(genome, -1, new_root ? nullptr : parent, update, false));
        }
        for (const auto taxon : population) manager.RemoveOrg(taxon, update);
        population = std::move(next);
        if (update == c.cut_lines_at) manager.RemoveBefore(update - 30);
        if (update % static_cast<std::uint64_t>(c.resolution) != 0) continue;
        tracker->ProcessUpdate(update);
        const Metrics expected = plain.ProcessUpdate(update, skeleton);
        ASSERT_EQ(Read(*tracker), expected) << "update " << update;
        sums.change += expected.change;
        sums.novelty += expected.novelty;
        sums.ecology += expected.ecology;
        sums.complexity += expected.complexity;
      }
      // The histories are not trivial: lines persist, change and diversify
      // (where the window fills at all).
      if (c.filter_length / c.resolution < 350) {
        EXPECT_GT(sums.change, 20);
        EXPECT_GT(sums.novelty, 20);
        EXPECT_GT(sums.ecology, 1);
        EXPECT_GT(sums.complexity, 0);
      }
      EXPECT_EQ(tracker->FindsPersistenceByFrontier(), c.cut_lines_at == 0);
    }
}

}  // namespace
