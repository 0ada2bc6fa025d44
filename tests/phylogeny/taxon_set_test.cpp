#include "phylogeny/taxon_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace kiv {
namespace {

struct Node {
  std::uint64_t id;
  std::uint32_t set_slot_ = TaxonSet<Node>::kNoSlot;
  std::uint64_t GetID() const { return id; }
};

// Owns nodes 0 to count - 1, so that the set can refer to them by Ptr.
class Nodes {
 public:
  explicit Nodes(std::size_t count) {
    for (std::uint64_t id = 0; id < count; ++id) nodes_.push_back(std::make_unique<Node>(Node{id}));
  }
  Ptr<Node> operator[](std::size_t id) const { return nodes_[id].get(); }

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
};

std::vector<std::uint64_t> Ids(const TaxonSet<Node>& set) {
  std::vector<std::uint64_t> ids;
  for (Ptr<Node> node : set) ids.push_back(node->GetID());
  return ids;
}

TEST(TaxonSet, IteratesInAscendingIdWhateverTheInsertionOrder) {
  const Nodes nodes(10);
  TaxonSet<Node> set;
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.begin(), set.end());
  for (std::size_t id : {5, 1, 9, 3, 7, 2}) set.Insert(nodes[id]);
  EXPECT_EQ(Ids(set), (std::vector<std::uint64_t>{1, 2, 3, 5, 7, 9}));
  EXPECT_EQ(set.Size(), 6u);
  set.Insert(nodes[3]);
  EXPECT_EQ(set.Size(), 6u) << "inserting a member again changes nothing";
  EXPECT_TRUE(set.Contains(nodes[7]));
  EXPECT_FALSE(set.Contains(nodes[4]));
  EXPECT_FALSE(set.Contains(nodes[0]));
}

TEST(TaxonSet, ErasedMembersLeaveHolesThatIterationSkipsAndReinsertionFills) {
  const Nodes nodes(6);
  TaxonSet<Node> set;
  for (std::size_t id = 0; id < 6; ++id) set.Insert(nodes[id]);
  set.Erase(nodes[0]);
  set.Erase(nodes[3]);
  set.Erase(nodes[5]);
  set.Erase(nodes[3]);
  EXPECT_EQ(Ids(set), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(set.Size(), 3u) << "erasing a non-member changes nothing";
  EXPECT_FALSE(set.Contains(nodes[3]));
  set.Insert(nodes[3]);
  set.Insert(nodes[0]);
  EXPECT_EQ(Ids(set), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(set.Size(), 5u);
  for (std::size_t id = 0; id < 6; ++id) set.Erase(nodes[id]);
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.begin(), set.end());
}

TEST(TaxonSet, CompactionKeepsTheMembersAndTheirOrder) {
  const Nodes nodes(200);
  TaxonSet<Node> set;
  for (std::size_t id = 0; id < 200; ++id) set.Insert(nodes[id]);
  std::vector<std::uint64_t> kept;
  for (std::size_t id = 0; id < 200; ++id) {
    if (id % 7 == 0)
      kept.push_back(id);
    else
      set.Erase(nodes[id]);
  }
  EXPECT_EQ(Ids(set), kept);
  // Ids that were squeezed out go back between the survivors.
  set.Insert(nodes[100]);
  set.Insert(nodes[1]);
  kept.insert(kept.begin() + 1, 1);
  kept.insert(std::lower_bound(kept.begin(), kept.end(), 100u), 100);
  EXPECT_EQ(Ids(set), kept);
  EXPECT_EQ(set.Size(), kept.size());
}

// Two sets, as the phylogeny's active taxa and ancestors, each taxon in one
// at a time: a taxon that leaves one set and joins the other keeps the
// number of a slot that is not its own there, which must never pass for
// the slot it left.
TEST(TaxonSet, AgreesWithAnOrderedSetOverRandomInsertsAndErasures) {
  const Nodes nodes(300);
  std::array<TaxonSet<Node>, 2> sets;
  std::array<std::set<std::uint64_t>, 2> models;
  std::mt19937 rng(12345);
  for (int step = 0; step < 40000; ++step) {
    // Mostly the newest ids, as the phylogeny makes them, sometimes any id.
    const std::size_t id = rng() % 4 == 0 ? rng() % 300 : std::min<std::size_t>(299, step / 120 + rng() % 20);
    const std::size_t which = rng() % 2;
    TaxonSet<Node>& set = sets[which];
    std::set<std::uint64_t>& model = models[which];
    if (rng() % 2 == 0) {
      if (models[1 - which].count(id) == 1) continue;
      set.Insert(nodes[id]);
      model.insert(id);
    } else {
      set.Erase(nodes[id]);
      model.erase(id);
    }
    ASSERT_EQ(set.Size(), model.size()) << step;
    ASSERT_EQ(set.Contains(nodes[id]), model.count(id) == 1) << step;
    if (step % 97 == 0) {
      for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(Ids(sets[k]), std::vector<std::uint64_t>(models[k].begin(), models[k].end())) << step;
      }
    }
  }
}

}  // namespace
}  // namespace kiv
