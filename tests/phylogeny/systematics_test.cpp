/*
 * Exercises a tracker that groups organisms into taxa and links those taxa into a family tree as
 * organisms are born and removed. Small hand-built trees pin down exact ids, counts, links and
 * metric values, mostly through a thin subclass that shortens births. A long random history then
 * compares the tracker's running counters with values recounted from the parent links alone. The
 * remaining tests drive the position-based calls in the order a world makes them: name a parent,
 * add the newborn, remove the old organism, update. Fixed seeds and exact comparisons keep the
 * results repeatable.
 */
#include "phylogeny/systematics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/log2_pow.hpp"
#include "support/expect_failure.hpp"

namespace kiv {
namespace {

using Sys = Systematics<BitVector, BitVector>;
using TaxonPtr = Ptr<Sys::taxon_t>;

// Bit i of `bits` lands at position i, so 0b1011 sets positions 0, 1 and 3. Bits at or above
// `length` are dropped. `length` must not exceed 32, because shifting a 32-bit value by 32 or more
// is undefined.
BitVector Genome(std::uint32_t bits, std::size_t length = 8) {
  BitVector genome(length);
  for (std::size_t i = 0; i < length; ++i) genome.WriteBit(i, (bits >> i) & 1u);
  return genome;
}

// Used as the information function, this makes a taxon's information the whole genome, so a single
// changed bit is enough to found a new taxon.
BitVector CopyGenome(const BitVector& genome) { return genome; }

// The experiment's options unless a test names others.
using Options = kiv::SystematicsOptions;

// Adds no state and changes no behaviour of the tracker. It just fills in the arguments that most
// tests leave alone.
class Manager : public Sys {
 public:
  explicit Manager(Options o = {}) : Sys(CopyGenome, o) {}

  // One organism with genome `bits` born from an organism of `parent`.
  TaxonPtr Birth(TaxonPtr parent, std::uint32_t bits, std::uint64_t update = 0, int pos = -1) {
    // The closing `false` records the organism in the current generation rather than the next one.
    // With `pos` at -1 no position is recorded, so the organism can be removed through its taxon
    // but not through a position.
    BitVector genome = Genome(bits);
    return AddOrg(genome, pos, parent, update, false);
  }
  // Another organism with the taxon's own information.
  TaxonPtr Join(TaxonPtr taxon, std::uint64_t update = 0) {
    // Information equal to the parent taxon's is what makes a newborn join it. Copying the taxon's
    // own information therefore raises its counts and founds nothing.
    BitVector genome = taxon->GetInfo();
    return AddOrg(genome, -1, taxon, update, false);
  }
};

// Keeps the set's own iteration order. Tests compare the result with ascending lists, so they
// check the order as well as the content.
std::vector<std::uint64_t> Ids(const TaxonSet<Sys::taxon_t>& taxa) {
  std::vector<std::uint64_t> ids;
  for (TaxonPtr taxon : taxa) ids.push_back(taxon->GetID());
  return ids;
}

// Ids start at 1, so 0 can stand for "no taxon" without clashing with a real one.
std::uint64_t IdOf(TaxonPtr taxon) { return taxon ? taxon->GetID() : 0; }

// A tree built in three rounds: every taxon founded with one organism (in
// list order, so parents come first), the extra organisms added, then the
// organisms of the dead taxa removed at update `death`.
struct TreeNode {
  int parent;  // index of the parent node, -1 for a root
  // Zero marks a taxon that must be dead when the build ends. It is still founded with one
  // organism, which the last round removes.
  std::uint64_t orgs;
  // Goes to the founding birth as its update and becomes the origination time. Organisms added
  // later are born at update 0 and leave it unchanged.
  std::uint64_t born = 0;
};

// Returns the taxa by node index. Node i gets the information i + 1, which differs from its
// parent's, so each node founds its own taxon. A node's parent must stand earlier in the list, or
// its index would reach past the end of `taxa`.
std::vector<TaxonPtr> Build(Manager& sys, const std::vector<TreeNode>& tree, std::uint64_t death = 9) {
  std::vector<TaxonPtr> taxa;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const TaxonPtr parent = tree[i].parent < 0 ? TaxonPtr() : taxa[tree[i].parent];
    taxa.push_back(sys.Birth(parent, static_cast<std::uint32_t>(i + 1), tree[i].born));
  }
  // Counting starts at 1 because the founder is already there: a node with 3 organisms gets two
  // more, and nodes with 0 or 1 get none.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::uint64_t n = 1; n < tree[i].orgs; ++n) sys.Join(taxa[i]);
  }
  // Removal has to come last. By now a dead node has its children attached and stays as an
  // ancestor; removed earlier, it would be a childless leaf and be pruned.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].orgs == 0) sys.RemoveOrg(taxa[i], death);
  }
  return taxa;
}

// ---- recording organisms ----------------------------------------------------

TEST(Systematics, FirstOrganismWithoutParentFoundsRootTaxonOne) {
  Manager sys;
  const TaxonPtr root = sys.Birth(nullptr, 0b1011, 7, 0);
  EXPECT_EQ(root->GetID(), 1u);
  EXPECT_EQ(root->GetInfo(), Genome(0b1011));
  EXPECT_FALSE(root->GetParent());
  EXPECT_EQ(root->GetDepth(), 0u);
  EXPECT_EQ(root->GetNumOrgs(), 1u);
  EXPECT_EQ(root->GetLifetimeOrgs(), 1u);
  EXPECT_EQ(root->GetOriginationTime(), 7.0);
  EXPECT_EQ(root->GetDestructionTime(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(sys.GetNumRoots(), 1u);
  EXPECT_EQ(sys.GetTrackedOrgs(), 1u);
  EXPECT_EQ(sys.GetTotalDepth(), 0u);
  // The value is the last id given out, not the next free one: it reads 1 while taxon 1 is the
  // newest.
  EXPECT_EQ(sys.GetNextID(), 1u);
  EXPECT_EQ(sys.GetTaxonAt(0), root);
  EXPECT_EQ(Ids(sys.GetActive()), std::vector<std::uint64_t>{1});
}

TEST(Systematics, NewbornWithItsParentTaxonsInformationJoinsThatTaxon) {
  Manager sys;
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr parent = sys.Birth(root, 2);
  sys.Join(parent);
  // Leaves the taxon with 1 living organism but 2 over its lifetime. The next birth then has to
  // give 2 and 3, which shows that the two counters are separate.
  sys.RemoveOrg(parent, 0);
  const std::uint64_t depth_before = sys.GetTotalDepth();

  EXPECT_EQ(sys.Birth(parent, 2), parent);
  EXPECT_EQ(parent->GetNumOrgs(), 2u);
  EXPECT_EQ(parent->GetLifetimeOrgs(), 3u);
  EXPECT_EQ(sys.GetNextID(), 2u);
  // The total depth sums the taxon depth over organisms. The newborn joins a taxon at depth 1, so
  // it adds exactly 1 although no taxon was founded.
  EXPECT_EQ(sys.GetTotalDepth(), depth_before + 1);
  EXPECT_EQ(sys.GetTrackedOrgs(), 3u);
}

TEST(Systematics, NewbornWithNewInformationFoundsAChildTaxonOneLevelDeeper) {
  Manager sys;
  std::vector<std::pair<std::uint64_t, double>> signalled;  // id and origination seen by the action
  sys.new_taxon_signal.AddAction(
      [&](TaxonPtr taxon) { signalled.emplace_back(taxon->GetID(), taxon->GetOriginationTime()); });
  const TaxonPtr root = sys.Birth(nullptr, 1, 0);
  const TaxonPtr middle = sys.Birth(root, 2, 1);
  sys.Join(middle);
  const TaxonPtr leaf = sys.Birth(middle, 3, 4);

  EXPECT_EQ(leaf->GetID(), 3u);
  EXPECT_EQ(leaf->GetParent(), middle);
  EXPECT_EQ(leaf->GetDepth(), 2u);
  EXPECT_EQ(leaf->GetOriginationTime(), 4.0);
  EXPECT_EQ(middle->GetChildCount(), 1u);
  EXPECT_EQ(root->GetChildCount(), 1u);
  // Living descendants are counted as taxa, not organisms. The middle taxon holds two organisms
  // yet adds just 1 to the root, whose total of 2 is the middle taxon plus the leaf.
  EXPECT_EQ(middle->GetLivingDescendants(), 1u);
  EXPECT_EQ(root->GetLivingDescendants(), 2u);
  EXPECT_EQ(leaf->GetLivingDescendants(), 0u);
  EXPECT_EQ(sys.GetTotalDepth(), 0u + 1 + 1 + 2);
  EXPECT_EQ(sys.GetNumRoots(), 1u);
  // The action runs before the origination time is recorded.
  EXPECT_EQ(signalled, (std::vector<std::pair<std::uint64_t, double>>{{1, 0.0}, {2, 0.0}, {3, 0.0}}));
}

TEST(Systematics, EqualGenomesBornOnDifferentLinesFormDifferentTaxa) {
  Manager sys;
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr left = sys.Birth(root, 2);
  const TaxonPtr right = sys.Birth(root, 3);
  // Both newborns carry the information 9, but it is compared with 2 on one line and 3 on the
  // other, so each birth founds a taxon.
  const TaxonPtr from_left = sys.Birth(left, 9);
  const TaxonPtr from_right = sys.Birth(right, 9);
  EXPECT_NE(from_left, from_right);
  EXPECT_EQ(from_left->GetInfo(), from_right->GetInfo());
  EXPECT_EQ(sys.GetNumActive(), 5u);
  // Information equal to a grandparent's is compared with the parent only.
  EXPECT_NE(sys.Birth(left, 1), root);
}

// ---- removing organisms and pruning -----------------------------------------

TEST(Systematics, RemovingOneOfSeveralOrganismsOnlyChangesTheCounters) {
  Manager sys;
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr child = sys.Birth(root, 2);
  sys.Join(child);
  // The return value tells whether the taxon still holds an organism: two minus one leaves one,
  // hence true.
  EXPECT_TRUE(sys.RemoveOrg(child, 3));
  EXPECT_EQ(child->GetNumOrgs(), 1u);
  EXPECT_EQ(child->GetLifetimeOrgs(), 2u);
  EXPECT_EQ(child->GetDestructionTime(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(sys.GetTrackedOrgs(), 2u);
  EXPECT_EQ(sys.GetTotalDepth(), 1u);
  EXPECT_EQ(sys.GetNumActive(), 2u);
  EXPECT_EQ(root->GetLivingDescendants(), 1u);
}

TEST(Systematics, ATaxonThatDiesWithAChildTaxonBecomesAnAncestor) {
  Manager sys;
  int pruned = 0;
  sys.prune_signal.AddAction([&](TaxonPtr) { ++pruned; });
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr child = sys.Birth(root, 2);
  // False means that the last organism is gone, not that the taxon left the tree. The root still
  // has a child taxon, so it moves from the active set to the ancestors.
  EXPECT_FALSE(sys.RemoveOrg(root, 5));
  EXPECT_EQ(root->GetDestructionTime(), 5.0);
  EXPECT_EQ(Ids(sys.GetActive()), std::vector<std::uint64_t>{2});
  EXPECT_EQ(Ids(sys.GetAncestors()), std::vector<std::uint64_t>{1});
  EXPECT_EQ(pruned, 0);
  EXPECT_EQ(child->GetParent(), root);
  // The tree size adds active taxa and ancestors: 1 + 1.
  EXPECT_EQ(sys.GetTreeSize(), 2u);
  EXPECT_EQ(sys.GetNumRoots(), 1u);
}

TEST(Systematics, PruningALeafPrunesItsDeadParentsUpTheLine) {
  Manager sys;
  std::vector<std::uint64_t> pruned;
  sys.prune_signal.AddAction([&](TaxonPtr taxon) { pruned.push_back(taxon->GetID()); });
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr a = sys.Birth(root, 2);
  const TaxonPtr b = sys.Birth(a, 3);
  const TaxonPtr c = sys.Birth(root, 4);
  // Removing from the top down leaves two dead taxa in the tree, since the root and a each still
  // have a child when their organism goes.
  sys.RemoveOrg(root, 1);
  sys.RemoveOrg(a, 2);
  ASSERT_EQ(sys.GetNumAncestors(), 2u);

  // b takes a with it; the root keeps its other child.
  EXPECT_FALSE(sys.RemoveOrg(b, 3));
  // The leaf is reported first and then the parent it held up. The walk stops at the root, which
  // is dead but still has c as a child.
  EXPECT_EQ(pruned, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(Ids(sys.GetAncestors()), std::vector<std::uint64_t>{1});
  EXPECT_EQ(root->GetChildCount(), 1u);
  EXPECT_EQ(sys.GetNumRoots(), 1u);

  // The last line takes the root, which lowers the number of roots.
  pruned.clear();
  EXPECT_FALSE(sys.RemoveOrg(c, 4));
  EXPECT_EQ(pruned, (std::vector<std::uint64_t>{4, 1}));
  EXPECT_EQ(sys.GetNumRoots(), 0u);
  EXPECT_EQ(sys.GetNumTaxa(), 0u);
  EXPECT_EQ(sys.GetTrackedOrgs(), 0u);
}

TEST(Systematics, PrunedTaxaAreKeptOutsideWhenAsked) {
  Options options;
  options.store_outside = true;
  Manager sys(options);
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr a = sys.Birth(root, 2);
  const TaxonPtr b = sys.Birth(a, 3);
  sys.Birth(root, 4);
  sys.RemoveOrg(a, 2);
  sys.RemoveOrg(b, 3);
  // The set lists taxon 2 before 3 although b, with id 3, was pruned first and a followed as its
  // dead parent.
  EXPECT_EQ(Ids(sys.GetOutside()), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(sys.GetNumAncestors(), 0u);
  // This count includes the taxa kept outside, two active plus two outside, while the tree size
  // below covers just the two still in the tree.
  EXPECT_EQ(sys.GetNumTaxa(), 4u);
  EXPECT_EQ(sys.GetTreeSize(), 2u);
  // Kept taxa keep their links and their last counts.
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(a->GetParent(), root);
  EXPECT_EQ(a->GetDestructionTime(), 2.0);
  // Pruning took a out of the root's counts even though a still points up to the root. What
  // remains is the child founded with genome 4.
  EXPECT_EQ(root->GetChildCount(), 1u);
  EXPECT_EQ(root->GetLivingDescendants(), 1u);
}

// ---- the most recent common ancestor ----------------------------------------

TEST(Systematics, MostRecentCommonAncestorFollowsTheLivingPopulation) {
  Manager sys;
  EXPECT_FALSE(sys.GetMRCA());
  const TaxonPtr root = sys.Birth(nullptr, 1);
  EXPECT_EQ(sys.GetMRCA(), root);
  // Without a parent there is nothing to compare with, so an equal genome still founds a second
  // root. Two living roots share no ancestor, which gives null and depth -1.
  const TaxonPtr other_root = sys.Birth(nullptr, 1);
  EXPECT_FALSE(sys.GetMRCA());
  EXPECT_EQ(sys.GetMRCADepth(), -1);
  sys.RemoveOrg(other_root, 1);

  const TaxonPtr left = sys.Birth(root, 2);
  const TaxonPtr right = sys.Birth(root, 3);
  // The root dies but keeps two living child lines, so it stays the point where they meet. Once
  // the left line is pruned, the answer has to move down to the right sibling.
  sys.RemoveOrg(root, 2);
  EXPECT_EQ(sys.GetMRCA(), root) << "a dead parent of two living siblings";
  EXPECT_EQ(sys.GetMRCADepth(), 0);
  sys.RemoveOrg(left, 3);
  EXPECT_EQ(sys.GetMRCA(), right) << "the surviving sibling";
  EXPECT_EQ(sys.GetMRCADepth(), 1);
}

// A cached ancestor that loses its last organism while one child taxon lives
// on is no longer the common ancestor, however often it was asked for.
TEST(Systematics, CommonAncestorFollowsALineWhoseTaxaDieOneByOne) {
  // The first pass asks between steps, so a remembered answer has to be corrected again and again.
  // The second asks at the end only, after nine deaths have gone by.
  for (const bool ask_every_step : {true, false}) {
    SCOPED_TRACE(ask_every_step);
    Manager sys;
    TaxonPtr newest = sys.Birth(nullptr, 0);
    for (std::uint32_t i = 1; i <= 9; ++i) {
      const TaxonPtr older = newest;
      newest = sys.Birth(older, i);
      if (ask_every_step) {
        // The older taxon still holds its organism here, so it is the common ancestor of itself
        // and its child, at depth i - 1. After its removal below, the newest taxon stands alone at
        // depth i.
        EXPECT_EQ(sys.GetMRCADepth(), static_cast<int>(i) - 1);
      }
      sys.RemoveOrg(older, i);
      if (ask_every_step) {
        EXPECT_EQ(sys.GetMRCADepth(), static_cast<int>(i));
      }
    }
    EXPECT_EQ(sys.GetMRCA(), newest);
    EXPECT_EQ(sys.GetMRCADepth(), 9);
  }
}

// ---- RemoveBefore -------------------------------------------------------------

TEST(Systematics, RemoveBeforeDiscardsOnlyLinesThatEndedBeforeTheUpdate) {
  struct Case {
    std::uint64_t root_death;
    bool discarded;
  };
  // The cut is at update 10. With the root dead at 5 and a dead at 8, the whole dead line goes.
  // With the root dead at 12, a is kept too, although it died at 8, because the taxon above it
  // outlasted the cut.
  const Case cases[] = {{5, true}, {12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root_death);
    Manager sys;
    const TaxonPtr root = sys.Birth(nullptr, 1, 0);
    const TaxonPtr a = sys.Birth(root, 2, 1);
    const TaxonPtr b = sys.Birth(a, 3, 2);
    sys.RemoveOrg(root, c.root_death);
    sys.RemoveOrg(a, 8);
    sys.RemoveBefore(10);
    EXPECT_EQ(sys.GetNumRoots(), 1u);
    // Depth is kept as it was at founding. Cutting away the two taxa above b turns it into a root
    // but leaves its depth at 2, and the total depth with it.
    EXPECT_EQ(b->GetDepth(), 2u);
    EXPECT_EQ(sys.GetTotalDepth(), 2u);
    EXPECT_EQ(Ids(sys.GetActive()), std::vector<std::uint64_t>{3});
    if (c.discarded) {
      EXPECT_FALSE(b->GetParent());
      EXPECT_EQ(sys.GetNumAncestors(), 0u);
    } else {
      EXPECT_EQ(b->GetParent(), a);
      EXPECT_EQ(Ids(sys.GetAncestors()), (std::vector<std::uint64_t>{1, 2}));
    }
    EXPECT_EQ(sys.GetMRCA(), b);
  }
}

TEST(Systematics, RemoveBeforeForgetsACachedAncestorItDiscards) {
  Manager sys;
  const TaxonPtr root = sys.Birth(nullptr, 1, 0);
  const TaxonPtr a = sys.Birth(root, 2, 0);
  const TaxonPtr b = sys.Birth(root, 3, 0);
  sys.RemoveOrg(root, 4);
  // Asking here makes the manager remember the root, which the next call discards. Without this
  // line the test would not cover a remembered ancestor that goes away.
  ASSERT_EQ(sys.GetMRCA(), root);
  sys.RemoveBefore(10);
  EXPECT_FALSE(a->GetParent());
  EXPECT_FALSE(b->GetParent());
  EXPECT_EQ(sys.GetNumAncestors(), 0u);
  const TaxonPtr mrca = sys.GetMRCA();
  // The former siblings are both without a parent now, and either one is accepted. Both were
  // founded at depth 1, so the depth check holds whichever is returned.
  EXPECT_TRUE(mrca == a || mrca == b);
  EXPECT_EQ(sys.GetMRCADepth(), 1);
}

// ---- the world's interface: positions, next parent, updates -----------------

TEST(Systematics, AddOrgWithoutParentUsesTheNextParentOnce) {
  Manager sys;
  // The base class offers the calls that take an organism and a position and no taxon, which is
  // how a caller without knowledge of taxa uses the manager.
  SystematicsBase<BitVector>& base = sys;
  const TaxonPtr root = sys.Birth(nullptr, 1, 0, 0);
  base.SetNextParent(0);
  base.AddOrg(Genome(1), 1, 0, false);  // joins the root
  BitVector genome = Genome(2);
  // Position 1 holds an organism of the root taxon, so naming it as parent links the newborn to
  // the root just as position 0 would.
  base.SetNextParent(1);
  base.AddOrg(genome, 2, 0, false);  // founds a child of the root
  base.AddOrg(genome, 3, 0, false);  // the next parent was used up: a new root
  EXPECT_EQ(sys.GetTaxonAt(1), root);
  EXPECT_EQ(sys.GetTaxonAt(2)->GetParent(), root);
  EXPECT_FALSE(sys.GetTaxonAt(3)->GetParent());
  base.SetNextParent(0);
  // A negative position withdraws the pending parent. The newborn at 4 therefore founds a root
  // although its genome equals the information of the taxon at position 0.
  base.SetNextParent(-1);
  base.AddOrg(Genome(1), 4, 0, false);
  EXPECT_FALSE(sys.GetTaxonAt(4)->GetParent());
  EXPECT_EQ(sys.GetNumRoots(), 3u);

  // True because the organism at position 0 still belongs to the same taxon. The slot at position
  // 1 is emptied all the same.
  EXPECT_TRUE(base.RemoveOrg(1, 1));
  EXPECT_FALSE(sys.GetTaxonAt(1));
  // Goes into the next generation's slot 0, apart from the organism living at the current position
  // 0. Removing it again leaves the four organisms at positions 0, 2, 3 and 4.
  base.AddOrg(Genome(7), 0, 1, true);
  EXPECT_FALSE(base.RemoveNextOrg(0, 1));
  EXPECT_FALSE(sys.GetNextTaxonAt(0));
  EXPECT_EQ(sys.GetTrackedOrgs(), 4u);
}

// Asynchronous placement over the parent's own slot removes the parent
// between SetNextParent and AddOrg; when that prunes its taxon, the newborn
// founds a root instead of linking to the discarded taxon.
TEST(Systematics, ANextParentDiscardedBeforeTheBirthLeavesTheNewbornARoot) {
  Manager sys;
  SystematicsBase<BitVector>& base = sys;
  sys.Birth(nullptr, 1, 0, 0);
  base.SetNextParent(0);
  EXPECT_FALSE(base.RemoveOrg(0, 3));
  EXPECT_EQ(sys.GetNumActive(), 0u);
  base.AddOrg(Genome(1), 0, 3, false);
  EXPECT_FALSE(sys.GetTaxonAt(0)->GetParent());
  // Ids are not reused: the pruned taxon had 1, so the newborn gets 2 even though its genome is
  // the same.
  EXPECT_EQ(sys.GetTaxonAt(0)->GetID(), 2u);
  EXPECT_EQ(sys.GetNumRoots(), 1u);
}

TEST(Systematics, SynchronousUpdateMakesTheNextGenerationsPositionsCurrent) {
  for (const bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    Manager sys;
    sys.SetTrackSynchronous(synchronous);
    const TaxonPtr root = sys.Birth(nullptr, 1, 0, 0);
    sys.Birth(root, 1, 0, 1);
    sys.SetNextParent(0);
    sys.AddOrg(Genome(2), 0, 0, true);
    sys.SetNextParent(1);
    // Joins the root from the next generation. This keeps the root alive when both current
    // organisms are removed below, so it can still be found after the update.
    sys.AddOrg(Genome(1), 1, 0, true);
    const TaxonPtr child = sys.GetNextTaxonAt(0);
    sys.RemoveOrg(0, 0);
    sys.RemoveOrg(1, 0);
    // When tracking is synchronous, the next generation's slots become the current ones and the
    // next slots are left empty. Otherwise the slots stay where they are and just the update
    // counter moves on.
    sys.Update();
    EXPECT_EQ(sys.GetUpdate(), 1u);
    if (synchronous) {
      EXPECT_EQ(sys.GetTaxonAt(0), child);
      EXPECT_EQ(sys.GetTaxonAt(1), root);
      EXPECT_FALSE(sys.GetNextTaxonAt(0));
      EXPECT_FALSE(sys.GetNextTaxonAt(1));
    } else {
      EXPECT_FALSE(sys.GetTaxonAt(0));
      EXPECT_EQ(sys.GetNextTaxonAt(0), child);
      EXPECT_EQ(sys.GetNextTaxonAt(1), root);
    }
  }
}

TEST(Systematics, PositionsWithoutARecordedTaxonAreInternalErrors) {
  using test_support::FailureReport;
  const std::string no_taxon = "nk-oee: internal error: no taxon is recorded at position ";
  Manager sys;
  sys.Birth(nullptr, 1, 0, 0);
  // Filling position 2 leaves position 1 as an empty slot inside the recorded range, while 3 lies
  // beyond it. Both have to report the same error.
  sys.Birth(nullptr, 1, 0, 2);
  EXPECT_EQ(FailureReport<InternalError>([&] { sys.SetNextParent(1); }), no_taxon + "1\n");
  EXPECT_EQ(FailureReport<InternalError>([&] { sys.RemoveOrg(3, 0); }), no_taxon + "3\n");
  EXPECT_EQ(FailureReport<InternalError>([&] { sys.RemoveNextOrg(0, 0); }), no_taxon + "0\n");
  Options options;
  // With positions not stored, a birth that names position 0 records nothing there, so removing by
  // that position fails like removing from an empty slot.
  options.store_position = false;
  Manager unplaced(options);
  unplaced.Birth(nullptr, 1, 0, 0);
  EXPECT_EQ(FailureReport<InternalError>([&] { unplaced.RemoveOrg(0, 0); }), no_taxon + "0\n");
}

// ---- a random history against a recount from scratch ------------------------

struct HistoryCase {
  const char* name;
  Options options;
  bool fetches_ahead = false;  // the requests a large population makes, which change nothing
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class RandomHistory : public testing::TestWithParam<HistoryCase> {};

// Every taxon on a living line, found by walking up from the living taxa.
std::map<std::uint64_t, TaxonPtr> TreeOf(const std::vector<TaxonPtr>& living) {
  // Keyed by id, so an ancestor shared by several lines is held once and iteration runs in
  // ascending id order.
  std::map<std::uint64_t, TaxonPtr> tree;
  for (TaxonPtr taxon : living) {
    for (; taxon; taxon = taxon->GetParent()) tree[taxon->GetID()] = taxon;
  }
  return tree;
}

// With the root first, the ancestors two taxa share form a common prefix of their lines. A null
// taxon gives an empty line.
std::vector<TaxonPtr> LineFromRoot(TaxonPtr taxon) {
  std::vector<TaxonPtr> line;
  for (; taxon; taxon = taxon->GetParent()) line.push_back(taxon);
  std::reverse(line.begin(), line.end());
  return line;
}

// The deepest taxon on every living organism's line, or none for several roots.
TaxonPtr RecountMRCA(const std::vector<TaxonPtr>& living) {
  if (living.empty()) return nullptr;
  std::vector<TaxonPtr> common = LineFromRoot(living.front());
  for (TaxonPtr taxon : living) {
    const std::vector<TaxonPtr> line = LineFromRoot(taxon);
    std::size_t n = 0;
    while (n < common.size() && n < line.size() && common[n] == line[n]) ++n;
    common.resize(n);
  }
  return common.empty() ? nullptr : common.back();
}

// Distances between the active taxa of one tree, counted along their lines:
// every link, or only the links into taxa that branch or hold organisms.
std::vector<double> RecountDistances(const std::vector<TaxonPtr>& active, bool branch_only) {
  // Counts the links below the last shared taxon, at index common - 1, down to the end of the
  // line. In branch mode a link counts by the taxon at its upper end. `common` must be at least 1,
  // or the start index would wrap around.
  auto side = [branch_only](const std::vector<TaxonPtr>& line, std::size_t common) {
    int links = 0;
    for (std::size_t i = common - 1; i + 1 < line.size(); ++i) {
      if (!branch_only || line[i]->GetNumOrgs() > 0 || line[i]->GetChildCount() > 1) ++links;
    }
    return links;
  };
  std::vector<double> distances;
  for (std::size_t i = 0; i < active.size(); ++i) {
    for (std::size_t j = i + 1; j < active.size(); ++j) {
      const std::vector<TaxonPtr> a = LineFromRoot(active[i]);
      const std::vector<TaxonPtr> b = LineFromRoot(active[j]);
      std::size_t common = 0;
      while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
      // Pairs from different roots share no taxon and have no distance, so they are left out. The
      // check also keeps `side` from being called with zero.
      if (common > 0) distances.push_back(side(a, common) + side(b, common));
    }
  }
  std::sort(distances.begin(), distances.end());
  return distances;
}

// Makes 4000 random births and deaths, then rebuilds the expected counts from parent links and
// this test's own list of organisms. The manager's counters are not used to form the expected
// counts, so a drift in one of them shows up at the step where it is checked.
TEST_P(RandomHistory, EveryCountMatchesARecountFromScratch) {
  const Options options = GetParam().options;
  Manager sys(options);
  sys.SetFetchesAhead(GetParam().fetches_ahead);
  struct Organism {
    TaxonPtr taxon;
    BitVector genome;
  };
  std::vector<Organism> living;
  // The seed is fixed, so a failing step number can be reached again by running the same case.
  std::mt19937 rng(2024);
  std::uint64_t update = 0;
  for (int step = 0; step < 4000; ++step) {
    if (step % 10 == 9) {
      sys.Update();
      ++update;
    }
    const std::size_t size = living.size();
    // Starts a new root when nothing lives, and otherwise about once in 400 steps, so the history
    // also covers several roots at a time.
    if (size == 0 || rng() % 400 == 0) {
      // Four bits allow just 16 genomes, so equal genomes keep turning up on different lines and
      // must not be merged.
      BitVector genome = Genome(rng() % 16, 4);
      living.push_back({sys.AddOrg(genome, -1, nullptr, update, false), genome});
    } else if (size < 30 && (size < 4 || rng() % 2 == 0)) {
      const Organism& parent = living[rng() % size];
      BitVector genome = parent.genome;
      // Flipping one bit always changes the genome, so about a third of these births found a child
      // taxon and the rest join the parent's.
      if (rng() % 3 == 0) genome.FlipBit(rng() % 4);
      const TaxonPtr taxon = sys.AddOrg(genome, -1, parent.taxon, update, false);
      // `parent` refers into `living`, and this push may reallocate the vector, so the reference
      // must not be used after it.
      living.push_back({taxon, genome});
    } else {
      const std::size_t victim = rng() % size;
      // Taken before the next line overwrites the victim's slot with the last organism. The order
      // of `living` has no meaning, so filling the gap this way is enough.
      const TaxonPtr taxon = living[victim].taxon;
      living[victim] = std::move(living.back());
      living.pop_back();
      if (GetParam().fetches_ahead) {
        // Passes values from -32 to 31, so negative positions are covered as well as positions
        // with nothing recorded.
        sys.PrefetchForRemovals(step % 64 - 32);  // no position is recorded here
        // Restricted to a taxon that holds its last organism and has no children, which is exactly
        // the kind the removal below discards.
        if (taxon->GetNumOrgs() == 1 && taxon->GetChildCount() == 0) sys.PrefetchDiscard(taxon);
      }
      const bool survives = sys.RemoveOrg(taxon, update);
      // The victim has already left `living`, so its taxon survives only if another listed
      // organism belongs to it.
      EXPECT_EQ(survives, std::any_of(living.begin(), living.end(),
                                      [&](const Organism& o) { return o.taxon == taxon; }));
    }
    // Half of the steps ask for the ancestor, so the cache sees every timing.
    if (rng() % 2 == 0) continue;

    std::vector<TaxonPtr> living_taxa;
    for (const Organism& o : living) living_taxa.push_back(o.taxon);
    const std::map<std::uint64_t, TaxonPtr> tree = TreeOf(living_taxa);
    std::map<std::uint64_t, std::uint64_t> orgs, children, descendants;
    std::uint64_t depth_sum = 0, roots = 0;
    // `living_taxa` has one entry per organism, so a taxon with three organisms appears three
    // times and adds its depth three times.
    for (TaxonPtr taxon : living_taxa) {
      ++orgs[taxon->GetID()];
      depth_sum += taxon->GetDepth();
    }
    std::vector<std::uint64_t> active_ids, dead_ids;
    std::vector<TaxonPtr> active;
    for (const auto& [id, taxon] : tree) {
      const TaxonPtr parent = taxon->GetParent();
      if (parent)
        ++children[parent->GetID()];
      else
        ++roots;
      ASSERT_EQ(taxon->GetDepth(), parent ? parent->GetDepth() + 1 : 0) << step;
      if (orgs[id] > 0) {
        active_ids.push_back(id);
        active.push_back(taxon);
        // Every active taxon adds one to each taxon above it, which counts descendants as taxa and
        // not as organisms.
        for (TaxonPtr up = parent; up; up = up->GetParent()) ++descendants[up->GetID()];
      } else {
        dead_ids.push_back(id);
      }
    }
    // A second pass is needed because the child and descendant counts are complete only once the
    // whole tree has been walked. Taxa without an entry read as zero from the maps, which is the
    // right expected value.
    for (const auto& [id, taxon] : tree) {
      ASSERT_EQ(taxon->GetNumOrgs(), orgs[id]) << step << " taxon " << id;
      ASSERT_EQ(taxon->GetChildCount(), children[id]) << step << " taxon " << id;
      ASSERT_EQ(taxon->GetLivingDescendants(), descendants[id]) << step << " taxon " << id;
    }
    ASSERT_EQ(Ids(sys.GetActive()), active_ids) << step;
    // With ancestors not stored the set has to stay empty, even though the dead taxa are still
    // linked and were checked above.
    ASSERT_EQ(Ids(sys.GetAncestors()), options.store_ancestors ? dead_ids : std::vector<std::uint64_t>{})
        << step;
    ASSERT_EQ(sys.GetTrackedOrgs(), living.size()) << step;
    ASSERT_EQ(sys.GetTotalDepth(), depth_sum) << step;
    ASSERT_EQ(sys.GetNumRoots(), roots) << step;
    // Compared by id so that a failure prints two numbers, with 0 for no common ancestor.
    ASSERT_EQ(IdOf(sys.GetMRCA()), IdOf(RecountMRCA(living_taxa))) << step;
    // These checks look at every id and every pair of active taxa, so they run on a small share of
    // the steps.
    if (step % 20 == 1) {
      // Every id ever given out finds its taxon while the taxon is kept (on
      // a living line, or pruned into the outside set), and nothing after.
      std::map<std::uint64_t, TaxonPtr> kept = tree;
      for (TaxonPtr taxon : sys.GetOutside()) kept[taxon->GetID()] = taxon;
      // Runs one past the last id given out, so an id that no taxon has received yet is looked up
      // too and must give null.
      for (std::uint64_t id = 1; id <= sys.GetNextID() + 1; ++id) {
        const auto it = kept.find(id);
        ASSERT_EQ(sys.GetTaxon(id), it == kept.end() ? TaxonPtr() : it->second) << step << " taxon " << id;
      }
      for (const bool branch_only : {false, true}) {
        std::vector<double> distances = sys.GetPairwiseDistances(branch_only);
        std::sort(distances.begin(), distances.end());
        ASSERT_EQ(distances, RecountDistances(active, branch_only)) << step << " " << branch_only;
      }
    }
  }
}

Options WithAncestorsOff() {
  Options options;
  options.store_ancestors = false;
  return options;
}
Options WithOutsideOn() {
  Options options;
  options.store_outside = true;
  return options;
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores, so a new case needs a name without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Systematics, RandomHistory,
                         testing::Values(HistoryCase{"ExperimentOptions", Options{}},
                                         HistoryCase{"ExperimentOptionsFetchingAhead", Options{}, true},
                                         HistoryCase{"AncestorsNotStored", WithAncestorsOff()},
                                         HistoryCase{"PrunedKeptOutside", WithOutsideOn()}),
                         [](const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

// ---- status text ----------------------------------------------------------------

// A manager that takes the organism as its own information builds the same
// tree as one given a function that copies it, over generations that die in
// ascending position (as a world replaces them) with parents drawn at random.
TEST(Systematics, TheOrganismAsItsOwnInformationBuildsTheSameTree) {
  Sys copying(CopyGenome);
  Sys own;
  std::mt19937 rng(7);
  constexpr int kPositions = 40;
  std::vector<BitVector> genomes(kPositions, Genome(0));
  // Both managers get the same calls in the same order. Ids are handed out in order of founding,
  // so this is what lets the two be compared id by id at the end.
  for (Sys* sys : {&copying, &own}) {
    sys->SetTrackSynchronous(true);
    for (int pos = 0; pos < kPositions; ++pos) sys->AddOrg(genomes[pos], pos, 0, false);
  }
  for (std::uint64_t update = 1; update <= 30; ++update) {
    std::vector<BitVector> next(kPositions);
    for (int pos = 0; pos < kPositions; ++pos) {
      const int parent = static_cast<int>(rng() % kPositions);
      // Copies from the current generation. `genomes` is not replaced until the whole next
      // generation has been born, so a parent's genome stays unchanged while its children are
      // made.
      next[pos] = genomes[parent];
      if (rng() % 3 == 0) {
        const std::size_t bit = rng() % 8;
        next[pos].WriteBit(bit, !next[pos].ReadBit(bit));
      }
      for (Sys* sys : {&copying, &own}) {
        sys->SetNextParent(parent);
        sys->AddOrg(next[pos], pos, update, true);
      }
    }
    for (Sys* sys : {&copying, &own}) {
      // The old generation goes after the births, while its taxa are still there to be linked to.
      // The update then moves the newborns into the current positions.
      for (int pos = 0; pos < kPositions; ++pos) sys->RemoveOrg(pos, update);
      sys->Update();
    }
    genomes = std::move(next);
  }
  std::ostringstream copying_status, own_status;
  copying.PrintStatus(copying_status);
  own.PrintStatus(own_status);
  EXPECT_EQ(own_status.str(), copying_status.str());
  // Forty organisms can fill at most 40 active taxa, so a higher count proves that the history
  // also left ancestors to compare.
  EXPECT_GT(own.GetNumTaxa(), 40u);
  for (int pos = 0; pos < kPositions; ++pos) {
    EXPECT_EQ(own.GetTaxonAt(pos)->GetID(), copying.GetTaxonAt(pos)->GetID());
    EXPECT_EQ(own.GetTaxonAt(pos)->GetInfo(), genomes[pos]);
  }
}

TEST(Systematics, PrintStatusListsTheOptionsAndEveryTaxonSet) {
  struct Case {
    Options options;
    bool synchronous;
    std::string text;
  };
  // In an entry such as [2|6,0|1], 2 is the taxon's id, 6 its organisms and the last 1 its
  // parent's id, with null for a root. Both texts show next_id=3 because the leaf that was pruned
  // at once had already taken id 3.
  const Case cases[] = {
      {Options{}, false,
       "Systematics Status:\n"
       " store_active=1 store_ancestors=1 store_outside=0 archive=1 next_id=3 synchronous=0\n"
       "Active count:   2 [1|4,1|null] [2|6,0|1]\n"
       "Ancestor count: 0\n"
       "Outside count:  0\n"},
      {WithOutsideOn(), true,
       "Systematics Status:\n"
       " store_active=1 store_ancestors=1 store_outside=1 archive=1 next_id=3 synchronous=1\n"
       "Active count:   1 [2|6,0|1]\n"
       "Ancestor count: 1 [1|0,1|null]\n"
       "Outside count:  1 [3|0,0|1]\n"},
  };
  for (const Case& c : cases) {
    Manager sys(c.options);
    sys.SetTrackSynchronous(c.synchronous);
    const TaxonPtr root = sys.Birth(nullptr, 1);
    const TaxonPtr child = sys.Birth(root, 2);
    for (int i = 0; i < 5; ++i) sys.Join(child);
    sys.RemoveOrg(sys.Birth(root, 3), 1);  // a leaf that dies at once is pruned
    for (int i = 0; i < 3; ++i) sys.Join(root);
    // Only the second case kills the root, by removing its 4 organisms (the founder and 3 that
    // joined). It then has to move from the active list to the ancestors.
    if (c.options.store_outside) {
      for (int i = 0; i < 4; ++i) sys.RemoveOrg(root, 2);
    }
    std::ostringstream os;
    sys.PrintStatus(os);
    EXPECT_EQ(os.str(), c.text);
  }
}

// ---- metrics ----------------------------------------------------------------------

TEST(SystematicsMetrics, AnEmptyManagerGivesTheEmptyValues) {
  Manager sys;
  EXPECT_EQ(sys.GetTreeSize(), 0u);
  EXPECT_EQ(sys.GetNumTaxa(), 0u);
  EXPECT_EQ(sys.GetPhylogeneticDiversity(), -1);
  EXPECT_EQ(sys.GetMRCADepth(), -1);
  EXPECT_EQ(sys.CalcDiversity(), 0.0);
  EXPECT_TRUE(sys.GetPairwiseDistances(false).empty());
  EXPECT_EQ(sys.GetSumPairwiseDistance(false), 0.0);
  // With no pairs there is nothing to divide by, so the mean and the variance are NaN, while the
  // sum is a plain zero.
  EXPECT_TRUE(std::isnan(sys.GetMeanPairwiseDistance(false)));
  EXPECT_TRUE(std::isnan(sys.GetVariancePairwiseDistance(false)));
}

TEST(SystematicsMetrics, PairwiseDistancesCountTheLinksBetweenActiveTaxa) {
  struct Case {
    const char* name;
    std::vector<TreeNode> tree;
    std::vector<double> all_links, branch_links;
  };
  // Each node is {parent, organisms}. In "a dead link on one side" the active nodes 1 and 3 are
  // joined by 1-0-2-3, three links. Node 2 is dead with a single child, so the link below it does
  // not count in branch mode, which leaves 2.
  const Case cases[] = {
      {"living root and child", {{-1, 1}, {0, 1}}, {1}, {1}},
      {"dead root with two children", {{-1, 0}, {0, 1}, {0, 1}}, {2}, {2}},
      {"a dead link on one side", {{-1, 0}, {0, 1}, {0, 0}, {2, 1}}, {3}, {2}},
      {"two roots", {{-1, 1}, {-1, 1}}, {}, {}},
      {"one two three", {{-1, 1}, {0, 0}, {1, 1}, {0, 1}}, {1, 2, 3}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager sys;
    Build(sys, c.tree);
    for (const bool branch_only : {false, true}) {
      std::vector<double> distances = sys.GetPairwiseDistances(branch_only);
      std::sort(distances.begin(), distances.end());
      EXPECT_EQ(distances, branch_only ? c.branch_links : c.all_links);
    }
  }
}

TEST(SystematicsMetrics, DistancesOneTwoThreeGiveTheirSumMeanAndVariance) {
  Manager sys;
  Build(sys, {{-1, 1}, {0, 0}, {1, 1}, {0, 1}});
  EXPECT_EQ(sys.GetSumPairwiseDistance(false), 6.0);
  EXPECT_EQ(sys.GetMeanPairwiseDistance(false), 2.0);
  // The squared deviations from the mean 2 are 1, 0 and 1. Their sum is divided by the number of
  // pairs, 3, and not by one less.
  EXPECT_EQ(sys.GetVariancePairwiseDistance(false), 2.0 / 3.0);
  // Three active taxa and one ancestor make 4, less one.
  EXPECT_EQ(sys.GetPhylogeneticDiversity(), 3);
}

TEST(SystematicsMetrics, VarianceSquaresPositiveDeviationsThroughTheTables) {
  // Deviations -3, 0 and +3: the first two are multiplied out, the last goes
  // through Pow2(2 * Log2(3)), which is not exactly 9.  The squares are
  // summed before the one division.
  const double table_square = Pow2(2 * (1 + log2_chart_1_2[512]));
  // If the table gave exactly 9, the comparison below could not tell the table path from plain
  // multiplication.
  ASSERT_NE(table_square, 9.0);
  EXPECT_EQ(Variance(std::vector<double>{0, 3, 6}), (9.0 + 0.0 + table_square) / 3);
  EXPECT_EQ(Variance(std::vector<double>{4, 4, 4}), 0.0);
  EXPECT_TRUE(std::isnan(Variance(std::vector<double>{})));
}

TEST(SystematicsMetrics, DiversityIsTheEntropyWithTheTableLogarithm) {
  Manager sys;
  Build(sys, {{-1, 3}, {0, 1}});
  ASSERT_EQ(sys.GetTrackedOrgs(), 4u);
  double expected = 0.0;
  // The shares are 3/4 and 1/4. Since 0.75 is 1.5 / 2, its logarithm is the entry for 1.5 minus 1,
  // and that of 0.25 is -2. The terms are subtracted one by one because the result is compared
  // exactly.
  expected -= 0.75 * (-1 + log2_chart_1_2[512]);
  expected -= 0.25 * -2.0;
  EXPECT_EQ(sys.CalcDiversity(), expected);

  Manager single;
  Build(single, {{-1, 5}});
  EXPECT_EQ(single.CalcDiversity(), 0.0);
  // A plain comparison treats -0.0 and 0.0 as equal, so the sign has to be checked separately.
  EXPECT_FALSE(std::signbit(single.CalcDiversity()));
}

TEST(SystematicsMetrics, DistinctivenessSharesTheTimeOfEachLineAmongItsLivingTaxa) {
  struct Case {
    const char* name;
    std::vector<TreeNode> tree;
    std::vector<std::pair<int, double>> expected;  // active node and its value at time 10
  };
  // A taxon's stretch of time starts at its parent's origination. In "a living line" node 2 has 10
  // - 3 = 7 to itself, and the 3 before that is shared by nodes 1 and 2, giving 7 + 3 / 2. The
  // root itself gets 0, and with two roots the value is -1.
  const Case cases[] = {
      {"two leaves of a dead root", {{-1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {{1, 10}, {2, 10}}},
      {"a dead branch point below the root",
       {{-1, 0, 0}, {0, 1, 2}, {0, 0, 4}, {2, 1, 6}, {2, 1, 8}},
       {{1, 10}, {3, 6 + 4 / 2.0}, {4, 6 + 4 / 2.0}}},
      {"a living line", {{-1, 1, 0}, {0, 1, 3}, {1, 1, 5}}, {{0, 0}, {1, 10 / 2.0}, {2, 7 + 3 / 2.0}}},
      {"two roots", {{-1, 1, 0}, {-1, 1, 0}}, {{0, -1}, {1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager sys;
    const std::vector<TaxonPtr> taxa = Build(sys, c.tree);
    for (const auto& [node, value] : c.expected) {
      EXPECT_EQ(sys.GetEvolutionaryDistinctiveness(taxa[node], 10), value) << node;
    }
  }
}

TEST(SystematicsMetrics, DataNodesPullTheirStatistics) {
  Manager sys;
  SystematicsBase<BitVector>& base = sys;
  Build(sys, {{-1, 0, 0}, {0, 1, 0}, {0, 1, 0}});
  // Ten updates bring the manager's own time to 10. Both leaves descend from a root born at 0, so
  // each scores 10 and the total below is 20.
  for (int i = 0; i < 10; ++i) sys.Update();

  auto& distinctiveness = base.AddEvolutionaryDistinctivenessDataNode("distinctiveness");
  auto& distances = base.AddPairwiseDistanceDataNode("distances");
  auto& diversity = base.AddPhylogeneticDiversityDataNode("diversity");
  // The returned reference must be the node registered under that name, not a copy, or pulls
  // through one would not show in the other.
  EXPECT_EQ(&base.GetDataNodes().Get("distinctiveness"), &distinctiveness);
  distinctiveness.PullData();
  distances.PullData();
  diversity.PullData();
  EXPECT_EQ(distinctiveness.GetCount(), 2u);
  EXPECT_EQ(distinctiveness.GetTotal(), 20.0);
  EXPECT_EQ(distances.GetCount(), 1u);
  EXPECT_EQ(distances.GetCurrent(), 2.0);
  EXPECT_EQ(diversity.GetCount(), 1u);
  EXPECT_EQ(diversity.GetCurrent(), 2.0);

  // Pulls see the manager as it is when they run.
  sys.RemoveOrg(*sys.GetActive().begin(), 10);
  diversity.PullData();
  EXPECT_EQ(diversity.GetCurrent(), 1.0);

  // This taxon type carries nothing these would measure.
  for (auto* node :
       {&base.AddDeleteriousStepDataNode("deleterious"), &base.AddVolatilityDataNode("volatility"),
        &base.AddUniqueTaxaDataNode("unique"), &base.AddMutationCountDataNode("mutations", "point")}) {
    // Pulling is allowed and adds no values. The nodes are still registered by name, as the last
    // check confirms.
    node->PullData();
    EXPECT_EQ(node->GetCount(), 0u);
  }
  EXPECT_TRUE(base.GetDataNodes().Has("mutations"));
}

// ---- the options the experiment never uses ------------------------------------

TEST(Systematics, WithoutArchiveTheChildrenOfADiscardedTaxonBecomeRoots) {
  Options options;
  options.archive = false;
  Manager sys(options);
  std::vector<std::uint64_t> pruned;
  sys.prune_signal.AddAction([&](TaxonPtr taxon) { pruned.push_back(taxon->GetID()); });
  const TaxonPtr root = sys.Birth(nullptr, 1);
  const TaxonPtr a = sys.Birth(root, 2);
  const TaxonPtr b = sys.Birth(a, 3);
  const TaxonPtr c = sys.Birth(a, 4);
  // Makes the manager remember the root as common ancestor, so the split into three roots below
  // has to undo that answer.
  ASSERT_EQ(sys.GetMRCA(), root);

  // Without the archive a dead taxon is dropped even though it has children. Taxa b and c lose
  // their parent, and the old root loses its whole line, including its descendant counts.
  EXPECT_FALSE(sys.RemoveOrg(a, 1));
  EXPECT_FALSE(b->GetParent());
  EXPECT_FALSE(c->GetParent());
  EXPECT_EQ(root->GetChildCount(), 0u);
  EXPECT_EQ(root->GetLivingDescendants(), 0u);
  EXPECT_EQ(sys.GetNumRoots(), 3u);
  EXPECT_FALSE(sys.GetMRCA()) << "three roots have no common ancestor";
  EXPECT_EQ(sys.GetNumTaxa(), 3u);
  // The new roots keep the depth 2 they were founded with, so the sum is 0 for the old root plus 2
  // for each of them.
  EXPECT_EQ(sys.GetTotalDepth(), 0u + 2 + 2);

  sys.RemoveOrg(root, 2);
  sys.RemoveOrg(c, 2);
  EXPECT_EQ(sys.GetNumRoots(), 1u);
  EXPECT_EQ(sys.GetMRCA(), b);
  const TaxonPtr d = sys.Birth(b, 5);
  sys.RemoveOrg(b, 3);
  EXPECT_FALSE(d->GetParent());
  EXPECT_EQ(sys.GetMRCA(), d);
  EXPECT_EQ(sys.GetNumRoots(), 1u);
  EXPECT_EQ(Ids(sys.GetActive()), std::vector<std::uint64_t>{5});
  EXPECT_TRUE(pruned.empty()) << "discarded taxa are not pruned";
}

TEST(Systematics, WithoutStoredAncestorsDeadTaxaStayLinkedUntilTheirLineIsPruned) {
  Options options;
  options.store_ancestors = false;
  Manager sys(options);
  std::vector<std::uint64_t> pruned;
  sys.prune_signal.AddAction([&](TaxonPtr taxon) { pruned.push_back(taxon->GetID()); });
  const TaxonPtr root = sys.Birth(nullptr, 1, 0);
  const TaxonPtr a = sys.Birth(root, 2, 1);
  const TaxonPtr b = sys.Birth(a, 3, 2);
  const TaxonPtr c = sys.Birth(a, 4, 3);
  sys.RemoveOrg(root, 4);
  sys.RemoveOrg(a, 5);
  EXPECT_EQ(sys.GetNumAncestors(), 0u);
  // Only the two active taxa count, 2 - 1, because the dead root and a are in no stored set. They
  // can still be reached through the parent links, which is how a is found as the common ancestor.
  EXPECT_EQ(sys.GetPhylogeneticDiversity(), 1);
  EXPECT_EQ(b->GetParent(), a);
  EXPECT_EQ(a->GetParent(), root);
  EXPECT_EQ(a->GetDestructionTime(), 5.0);
  EXPECT_EQ(sys.GetMRCA(), a);

  sys.RemoveOrg(b, 6);
  EXPECT_EQ(sys.GetMRCA(), c);
  sys.RemoveOrg(c, 7);
  // Taxon b goes alone because a still has c. The death of c then takes a and the root along, from
  // the leaf upwards.
  EXPECT_EQ(pruned, (std::vector<std::uint64_t>{3, 4, 2, 1}));
  EXPECT_EQ(sys.GetNumRoots(), 0u);
  EXPECT_EQ(sys.GetNumTaxa(), 0u);
}

}  // namespace
}  // namespace kiv
