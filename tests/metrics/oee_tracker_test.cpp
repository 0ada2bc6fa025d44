#include "metrics/oee_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
  kiv::SkeletonSource source = OnesSkeletons(&computed);
  source.generation = [&environment]() { return environment; };
  Tracker tracker(manager, source, kiv::SkeletonComplexity);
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

TEST_F(OEETrackerTest, WithoutAnEnvironmentNumberEverySnapshotComputesAfresh) {
  Add("10", 1);
  int computed = 0;
  Tracker tracker(manager, OnesSkeletons(&computed), kiv::SkeletonComplexity);
  tracker.SetResolution(1);
  for (std::uint64_t update = 0; update < 3; ++update) tracker.ProcessUpdate(update);
  EXPECT_EQ(computed, 3);
}

}  // namespace
