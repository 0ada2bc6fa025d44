#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "world/world.hpp"
#include "world/world_probe.hpp"

namespace kiv {
namespace {

using testing_world::Genome;
using testing_world::Log;
using testing_world::Value;

constexpr std::size_t kBits = 100;

// A genome whose first `ones` bits are set: at Hamming distance `ones` from
// the all-zero genome.
BitVector Ones(std::size_t ones) {
  BitVector genome(kBits);
  for (std::size_t i = 0; i < ones; ++i) genome.WriteBit(i, true);
  return genome;
}

double Hamming(BitVector& a, BitVector& b) { return static_cast<double>(calc_hamming_distance(a, b)); }

// Slot 0 holds the all-zero genome x; the other members sit at the given
// distances from it (a negative distance leaves the slot empty).
struct SharingCase {
  const char* what;
  double threshold;
  double alpha;
  double plain_fitness;
  std::vector<int> distances;
  double shared_fitness;  // of x
};

TEST(SharedFitness, DividesThePlainFitnessByTheNicheOfTheActivePopulation) {
  const SharingCase cases[] = {
      {"a lone organism has niche 1", 50, 1, 0.8, {}, 0.8},
      {"two identical organisms share equally", 50, 1, 0.8, {0}, 0.4},
      {"distance 25 of 50 adds a half", 50, 1, 0.6, {25}, 0.4},
      {"members at distance 50 or more add nothing", 50, 1, 0.8, {50, 70, 100}, 0.8},
      {"alpha 2: distance 5 of 10 adds 0.75", 10, 2, 0.7, {5}, 0.4},
      {"empty slots add nothing", 50, 1, 0.8, {-1, -1, 0, -1}, 0.4},
  };
  for (const SharingCase& c : cases) {
    Random random(1);
    World<BitVector> world(random, "");
    world.SetSharedFitFun([&c](BitVector&) { return c.plain_fitness; }, Hamming, c.threshold, c.alpha);
    world.AddOrgAt(std::make_unique<BitVector>(Ones(0)), WorldPosition(0));
    for (std::size_t k = 0; k < c.distances.size(); ++k) {
      if (c.distances[k] < 0) continue;
      world.AddOrgAt(std::make_unique<BitVector>(Ones(c.distances[k])), WorldPosition(k + 1));
    }
    EXPECT_DOUBLE_EQ(world.CalcFitnessID(0), c.shared_fitness) << c.what;
  }
}

TEST(SharedFitness, EveryIdenticalMemberSeesTheSameShare) {
  Random random(1);
  World<BitVector> world(random, "");
  world.SetSharedFitFun([](BitVector&) { return 0.8; }, Hamming, 50, 1);
  world.AddOrgAt(std::make_unique<BitVector>(Ones(3)), WorldPosition(0));
  world.AddOrgAt(std::make_unique<BitVector>(Ones(3)), WorldPosition(1));
  EXPECT_EQ(world.CalcFitnessID(0), 0.4);
  EXPECT_EQ(world.CalcFitnessID(1), 0.4);
}

// A niche of 0 is divided by as it is, following IEEE arithmetic.
TEST(SharedFitness, AnEmptyNicheGivesInfinityOrNaN) {
  struct Case {
    const char* what;
    double threshold;
    double alpha;
    double plain_fitness;
    bool member;  // whether x itself is in the population
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"a non-member far from everybody", 50, 1, 0.5, false, inf},
      {"a non-member of fitness 0", 50, 1, 0.0, false, nan},
      {"a negative fitness over niche 0", 50, 1, -0.5, false, -inf},
      {"alpha 0 makes every term 0", 50, 0, 0.5, true, inf},
      {"threshold 0 makes the own term NaN", 0, 1, 0.5, true, nan},
  };
  for (const Case& c : cases) {
    Random random(1);
    World<BitVector> world(random, "");
    world.SetSharedFitFun([&c](BitVector&) { return c.plain_fitness; }, Hamming, c.threshold, c.alpha);
    BitVector x = Ones(0);
    if (c.member) world.AddOrgAt(std::make_unique<BitVector>(x), WorldPosition(0));
    world.AddOrgAt(std::make_unique<BitVector>(Ones(kBits)), WorldPosition(1));
    const double shared = world.GetFitFun()(x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(shared)) << c.what << ": " << shared;
    } else {
      EXPECT_EQ(shared, c.expected) << c.what;
    }
  }
}

// A member's shared fitness is computed once for each state of the
// population, distances in slot order and then the plain fitness; a change
// of the population, or ClearCache (the plain fitness changed), has it
// computed again.  The installed function itself keeps nothing.
TEST(SharedFitness, IsComputedOncePerStateOfThePopulationInSlotOrderThenThePlainFitness) {
  Log log;
  Random random(1);
  World<BitVector> world(random, "");
  double plain = 1.0;
  world.SetSharedFitFun(
      [&log, &plain](BitVector& x) {
        log.push_back("fit " + std::to_string(Value(x)));
        return plain;
      },
      [&log](BitVector& x, BitVector& y) {
        log.push_back("dist " + std::to_string(Value(x)) + " " + std::to_string(Value(y)));
        return 0.0;
      },
      50, 1);
  world.AddOrgAt(std::make_unique<BitVector>(Genome(1)), WorldPosition(0));
  world.AddOrgAt(std::make_unique<BitVector>(Genome(2)), WorldPosition(2));
  EXPECT_EQ(world.CalcFitnessID(2), 0.5);
  EXPECT_EQ(world.CalcFitnessID(2), 0.5);
  EXPECT_EQ(log, (Log{"dist 2 1", "dist 2 2", "fit 2"}));

  world.AddOrgAt(std::make_unique<BitVector>(Genome(3)), WorldPosition(1));
  log.clear();
  EXPECT_EQ(world.CalcFitnessID(2), 1.0 / 3.0);
  EXPECT_EQ(log, (Log{"dist 2 1", "dist 2 3", "dist 2 2", "fit 2"}));

  plain = 2.0;
  world.ClearCache();
  log.clear();
  EXPECT_EQ(world.CalcFitnessID(2), 2.0 / 3.0);
  EXPECT_EQ(log, (Log{"dist 2 1", "dist 2 3", "dist 2 2", "fit 2"}));

  log.clear();
  BitVector member = world.GetOrg(2);
  EXPECT_EQ(world.GetFitFun()(member), 2.0 / 3.0);
  EXPECT_EQ(world.GetFitFun()(member), 2.0 / 3.0);
  EXPECT_EQ(log.size(), 8u);
}

}  // namespace
}  // namespace kiv
