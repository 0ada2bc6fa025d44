/*
 * Checks a node that accumulates statistics value by value, with template arguments choosing what
 * it tracks, and a manager that holds such nodes by name. Values enter through Add, or through
 * PullData from registered functions, and every summary reflects what came in since the last
 * Reset. The current value is the exception: it outlives a reset. The manager tests compare
 * addresses, because callers keep references to nodes.
 */
#include "data/data_node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "data/data_manager.hpp"
#include "support/expect_failure.hpp"

namespace kiv {
namespace {

using FitnessNode = DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments>;
using MetricNode = DataNode<double, data::CurrentValue, data::Description>;
using PullNode =
    DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments, data::Pull>;

TEST(DataNode, AccumulatesCountRangeAndMoments) {
  struct Case {
    std::vector<double> values;
    double total, min, max, mean, m2, m3, m4;
  };
  // The moments are sums of powers of the deviations from the mean, not divided by the count. For
  // 3 and -1 the mean is 1 and the deviations are 2 and -2, giving 8, 0 and 32.
  const Case cases[] = {
      {{1, 2, 3}, 6, 1, 3, 2, 2, 0, 2},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 40, 2, 9, 5, 32, 42, 356},
      {{5}, 5, 5, 5, 5, 0, 0, 0},
      {{3, -1}, 2, -1, 3, 1, 8, 0, 32},
  };
  for (const Case& c : cases) {
    FitnessNode node;
    for (double v : c.values) node.Add(v);
    SCOPED_TRACE(c.total);
    EXPECT_EQ(node.GetCount(), c.values.size());
    EXPECT_EQ(node.GetCurrent(), c.values.back());
    EXPECT_EQ(node.GetTotal(), c.total);
    EXPECT_EQ(node.GetMin(), c.min);
    EXPECT_EQ(node.GetMax(), c.max);
    EXPECT_DOUBLE_EQ(node.GetMean(), c.mean);
    EXPECT_DOUBLE_EQ(node.GetM2(), c.m2);
    // The third moment is 0 in several cases, where a tolerance relative to the expected value
    // would allow practically no rounding error.
    EXPECT_NEAR(node.GetM3(), c.m3, 1e-12);
    EXPECT_DOUBLE_EQ(node.GetM4(), c.m4);
  }
}

TEST(DataNode, ResetStartsAFreshAccumulationButKeepsTheCurrentValue) {
  FitnessNode node;
  node.Add(1);
  node.Add(7);
  node.Reset();
  EXPECT_EQ(node.GetCount(), 0u);
  EXPECT_EQ(node.GetCurrent(), 7);
  EXPECT_EQ(node.GetMin(), 0);
  EXPECT_EQ(node.GetMax(), 0);
  EXPECT_EQ(node.GetM2(), 0);
  EXPECT_TRUE(std::isnan(node.GetMean()));
  node.Add(4);  // larger than the old minimum, still the new one
  node.Add(6);
  EXPECT_EQ(node.GetMin(), 4);
  EXPECT_EQ(node.GetMax(), 6);
  // The new mean is 5, so the sum of squares is 1 + 1 = 2; anything left over from 1 and 7 would
  // change it.
  EXPECT_EQ(node.GetM2(), 2);
}

TEST(DataNode, AnEmptyNodeHasANotANumberMeanAndZeroRange) {
  FitnessNode node;
  EXPECT_TRUE(std::isnan(node.GetMean()));
  // The compiler may fold a sign test of 0/0 to "positive"; the stream
  // prints the quotient actually computed, which on x86-64 has its sign set.
  std::ostringstream text;
  text << node.GetMean();
  EXPECT_EQ(text.str(), "-nan");
  EXPECT_EQ(node.GetMin(), 0);
  EXPECT_EQ(node.GetMax(), 0);
}

TEST(DataNode, AMetricNodeOnlyCountsAndKeepsTheLastValue) {
  MetricNode node;
  node.Add(2.5);
  node.Add(-1);
  // This node type has no pull module, so the call is valid but adds nothing and the count stays
  // at 2.
  node.PullData();
  EXPECT_EQ(node.GetCount(), 2u);
  EXPECT_EQ(node.GetCurrent(), -1);
  EXPECT_EQ(node.GetName(), "");
}

TEST(DataNode, PullingAddsPullValuesThenPullSetValuesInOrder) {
  PullNode node;
  double next = 1;
  // Registered first on purpose: its values still come after those of the single pulls, which is
  // why the current value ends at 20.
  node.AddPullSet([] { return std::vector<double>{10, 20}; });
  node.AddPull([&] { return next++; });
  node.AddPull([] { return 5.0; });
  node.PullData();
  EXPECT_EQ(node.GetCount(), 4u);
  EXPECT_EQ(node.GetTotal(), 36);
  EXPECT_EQ(node.GetCurrent(), 20);
  EXPECT_EQ(node.GetMin(), 1);
  // The functions are called afresh: the counter now gives 2, so this pull adds 2 + 5 + 10 + 20 =
  // 37 to the earlier 36.
  node.PullData();
  EXPECT_EQ(node.GetCount(), 8u);
  EXPECT_EQ(node.GetTotal(), 73);
}

TEST(DataManager, NewUnderATakenNameReplacesTheNodeWithoutInvalidatingTheOld) {
  DataManager<double, data::CurrentValue, data::Description, data::Range, data::Moments, data::Pull> manager;
  EXPECT_FALSE(manager.Has("depth"));
  auto& old_node = manager.New("depth");
  old_node.Add(3);
  EXPECT_EQ(&manager.Get("depth"), &old_node);
  // The first reference is still used below, so replacing a name must neither destroy nor reuse
  // the old node.
  auto& new_node = manager.New("depth");
  EXPECT_EQ(&manager.Get("depth"), &new_node);
  EXPECT_EQ(new_node.GetCount(), 0u);
  EXPECT_EQ(old_node.GetCurrent(), 3);  // still alive for whoever refers to it
  EXPECT_TRUE(manager.Has("depth"));
}

TEST(DataManager, GettingANameThatWasNeverCreatedEndsTheRun) {
  DataManager<double, data::CurrentValue, data::Description> manager;
  manager.New("change");
  // Looking up a name does not create it, even in a manager that already holds another node.
  EXPECT_EQ(test_support::FailureReport<InternalError>([&] { manager.Get("novelty"); }),
            "nk-oee: internal error: data node \"novelty\" must exist before it is used, but it was never "
            "created\n");
}

}  // namespace
}  // namespace kiv
