/*
 * Checks parent selection, largely by predicting its random draws. A test copies the world's
 * generator, replays on the copy the slot draws that selection has to make, then runs the real
 * function and compares parents, evaluations and offspring with the prediction. Afterwards the
 * world's generator must stand where the copy does, so a surplus or missing draw fails even when
 * the right parent was chosen. The copy has to be taken before the selection runs.
 */
#include "world/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "support/expect_failure.hpp"
#include "world/world.hpp"
#include "world/world_probe.hpp"

namespace kiv {
namespace {

using testing_world::Genome;
using testing_world::Value;

// Comparisons such as < and > with NaN are false both ways, so an entrant with this fitness
// neither beats a best value nor is beaten as one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A synchronous world whose organisms carry their slot index; offspring
// collect in the next generation, so the sampled population stays put.
// Fitness is looked up by slot in `fitness`, and every parent is recorded.
class SelectionWorld {
 public:
  explicit SelectionWorld(const std::vector<std::size_t>& occupied, int seed = 11) : random(seed) {
    world.SetPopStruct_Mixed(true);
    for (std::size_t i : occupied) {
      world.AddOrgAt(std::make_unique<BitVector>(Genome(static_cast<std::uint32_t>(i))), WorldPosition(i));
    }
    // Sized after the placements and by slots, not organisms: occupying {2, 5, 8, 9} gives ten
    // entries, so a slot number can index the table directly.
    fitness.assign(world.GetSize(), 0.0);
    // The actions capture this, so a SelectionWorld has to stay where it was built; a copy or move
    // would leave them writing to the old object.
    world.SetFitFun([this](BitVector& org) {
      evaluated.push_back(Value(org));
      return fitness[Value(org)];
    });
    // The signal fires once per Reproduce call however many copies are asked for, so a pick with
    // two copies adds one parent here.
    world.before_repro_signal.AddAction([this](std::size_t parent) { parents.push_back(parent); });
  }

  // What RandomOccupiedIndex must return next, drawn on `copy`.
  std::size_t NextOccupied(Random& copy) {
    ++expected_draws;
    std::size_t i = copy.DrawBelow(world.GetSize());
    // Ends only if at least one slot is occupied. With organisms at 2 and 5, draws of 0, 4 and 5
    // return 5 and add 3 to expected_draws.
    while (!world.IsOccupied(WorldPosition(i))) {
      ++expected_draws;
      i = copy.DrawBelow(world.GetSize());
    }
    return i;
  }

  Random random;
  World<BitVector> world{random, ""};
  std::vector<double> fitness;
  std::vector<std::size_t> evaluated;
  std::vector<std::size_t> parents;
  std::size_t expected_draws = 0;
};

// The world's generator is exactly where `copy` is.
void ExpectInStep(Random& random, Random& copy) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(random.DrawRaw(), copy.DrawRaw());
}

TEST(TournamentSelect, TheFirstStrictlyFittestEntrantWinsAndNaNNeverReplacesOrIsReplaced) {
  struct Case {
    const char* what;
    std::vector<double> entrant_fitness;  // in drawing order
    std::size_t winner;                   // which entrant
  };
  const Case cases[] = {
      {"equal fitness keeps the first drawn", {0.5, 0.5}, 0},
      {"a strictly fitter later entrant wins", {0.2, 0.7}, 1},
      {"a later tie keeps the earlier best", {0.1, 0.3, 0.3}, 1},
      {"1.0 before NaN: the 1.0 wins", {1.0, kNaN}, 0},
      {"NaN before 1.0: the NaN wins", {kNaN, 1.0}, 0},
      {"a NaN first is never replaced", {kNaN, 1.0, 2.0}, 0},
      {"a NaN in the middle is passed over", {0.1, kNaN, 0.3}, 2},
  };
  for (const Case& c : cases) {
    SelectionWorld s({0, 1, 2, 3, 4, 5, 6, 7});
    // Give the slots that will be drawn the fitness of the case.
    Random copy = s.random;
    std::vector<std::size_t> entrants;
    for (double f : c.entrant_fitness) {
      entrants.push_back(s.NextOccupied(copy));
      // A slot drawn twice would have its first fitness overwritten here, and the case would no
      // longer test the values it lists; the next assertion rules that out.
      s.fitness[entrants.back()] = f;
    }
    ASSERT_EQ(std::set<std::size_t>(entrants.begin(), entrants.end()).size(), entrants.size())
        << c.what << ": pick a seed whose draws differ";

    // The same tournament in two halves, on a world in the same state.
    SelectionWorld halves({0, 1, 2, 3, 4, 5, 6, 7});
    // Both worlds start from the default seed, so they draw the same slots; only the fitness table
    // has to be carried over.
    halves.fitness = s.fitness;
    std::vector<std::size_t> drawn(entrants.size());
    DrawEntrants(halves.world, drawn.size(), drawn.data());
    EXPECT_TRUE(halves.evaluated.empty()) << c.what;
    EXPECT_EQ(drawn, entrants) << c.what;
    EXPECT_EQ(FittestEntrant(halves.world, drawn.data(), drawn.size()), entrants[c.winner]) << c.what;
    EXPECT_EQ(halves.evaluated, entrants) << c.what;
    ExpectInStep(halves.random, copy);

    // s.random has not moved yet, because the prediction drew on copy; copy itself is already past
    // the tournament and three further numbers.
    Random plain_copy = s.random;
    for (std::size_t k = 0; k < entrants.size(); ++k) s.NextOccupied(plain_copy);
    TournamentSelect(s.world, entrants.size(), 1);
    EXPECT_EQ(s.parents, std::vector<std::size_t>{entrants[c.winner]}) << c.what;
    EXPECT_EQ(s.evaluated, entrants) << c.what;
    ASSERT_EQ(s.world.GetNextSize(), 1u) << c.what;
    EXPECT_EQ(Value(s.world.GetNextOrg(0)), entrants[c.winner]) << c.what;
    ExpectInStep(s.random, plain_copy);
  }
}

// All fitness values are 0.0 here, and the cache is off, so a slot picked twice is evaluated twice
// and both lists keep the repeat.
TEST(TournamentSelect, OneEntrantIsAUniformPickThatEvaluatesOnlyThatEntrant) {
  SelectionWorld s({0, 1, 2, 3, 4});
  Random copy = s.random;
  std::vector<std::size_t> expected;
  for (int t = 0; t < 6; ++t) expected.push_back(s.NextOccupied(copy));
  TournamentSelect(s.world, 1, 6);
  EXPECT_EQ(s.parents, expected);
  EXPECT_EQ(s.evaluated, expected);
  ExpectInStep(s.random, copy);
}

// With slots 0, 1, 3, 4, 6 and 7 empty, most draws are redrawn; every redraw
// costs one number of the stream, and no empty slot is ever picked.
TEST(TournamentSelect, EmptySlotsAreRedrawnAndEveryTournamentMakesOneOffspringInTurn) {
  SelectionWorld s({2, 5, 8, 9});
  for (std::size_t i : {2, 5, 8, 9}) s.fitness[i] = static_cast<double>(i);
  Random copy = s.random;
  std::vector<std::size_t> expected;
  for (int t = 0; t < 5; ++t) {
    std::size_t best = 0;
    // Fitness equals the slot number, so the largest slot drawn is the winner: draws of 5, 9 and 2
    // give 9.
    for (int k = 0; k < 3; ++k) best = std::max(best, s.NextOccupied(copy));
    expected.push_back(best);
  }
  // Five tournaments of three entrants need 15 draws if none is wasted; a larger count proves that
  // an empty slot was hit.
  ASSERT_GT(s.expected_draws, 15u) << "the seed must make some draws hit empty slots";

  TournamentSelect(s.world, 3, 5);
  EXPECT_EQ(s.parents, expected);
  ExpectInStep(s.random, copy);
  ASSERT_EQ(s.world.GetNextSize(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Value(s.world.GetNextOrg(i)), expected[i]) << i;
  EXPECT_EQ(s.world.GetNumOrgs(), 4u);
}

TEST(TournamentSelect, WithTheCacheOnRepeatedEntrantsAreEvaluatedOnce) {
  SelectionWorld s({0, 1, 2});
  // None of the values is 0.0, since the cache treats zero as not cached and would evaluate such
  // an organism again.
  s.fitness = {0.25, 0.5, 0.75};
  s.world.EnableFitnessCache();
  TournamentSelect(s.world, 4, 10);
  std::vector<std::size_t> evaluated = s.evaluated;
  std::sort(evaluated.begin(), evaluated.end());
  EXPECT_EQ(evaluated, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(RandomSelect, EveryPickRedrawsPastEmptySlotsAndMakesAllItsCopies) {
  SelectionWorld s({2, 5, 8, 9});
  Random copy = s.random;
  std::vector<std::size_t> picks;
  for (int p = 0; p < 4; ++p) picks.push_back(s.NextOccupied(copy));
  ASSERT_GT(s.expected_draws, 4u) << "the seed must make some draws hit empty slots";

  RandomSelect(s.world, 4, 2);
  EXPECT_EQ(s.parents, picks);
  EXPECT_TRUE(s.evaluated.empty());
  ExpectInStep(s.random, copy);
  ASSERT_EQ(s.world.GetNextSize(), 8u);
  // Copies of one pick are adjacent: offspring 0 and 1 come from picks[0], 2 and 3 from picks[1].
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(Value(s.world.GetNextOrg(i)), picks[i / 2]) << i;
}

TEST(Selection, ACountOfZeroDrawsNothingEvenFromAnEmptyPopulation) {
  for (const std::vector<std::size_t>& occupied :
       {std::vector<std::size_t>{0, 1, 2}, std::vector<std::size_t>{}}) {
    SelectionWorld s(occupied);
    Random copy = s.random;
    TournamentSelect(s.world, 2, 0);
    // Zero entrants are accepted when no tournament is to be run; asking for even one such
    // tournament is a failure tested below.
    TournamentSelect(s.world, 0, 0);
    RandomSelect(s.world, 0, 5);
    EXPECT_TRUE(s.parents.empty());
    EXPECT_EQ(s.world.GetNextSize(), 0u);
    ExpectInStep(s.random, copy);
  }
}

TEST(Selection, SelectionThatCannotChooseAnybodyIsAnInternalError) {
  struct Case {
    const char* what;
    std::size_t slots;  // all occupied, then all emptied when `emptied`
    bool emptied;
    std::function<void(World<BitVector>&)> select;
    const char* message;
  };
  const char* const no_parent =
      "nk-oee: internal error: cannot select a parent: the population holds no organism\n";
  const Case cases[] = {
      {"tournament of no entrants", 2, false, [](World<BitVector>& w) { TournamentSelect(w, 0, 1); },
       "nk-oee: internal error: a tournament needs at least 1 entrant, but 0 were asked for\n"},
      {"tournament on an empty population", 0, false, [](World<BitVector>& w) { TournamentSelect(w, 2, 1); },
       no_parent},
      {"random pick on an empty population", 0, false, [](World<BitVector>& w) { RandomSelect(w, 1, 1); },
       no_parent},
      // Slots without organisms: the redraw loop would never end.
      {"tournament on emptied slots", 3, true, [](World<BitVector>& w) { TournamentSelect(w, 1, 1); },
       no_parent},
      {"random pick on emptied slots", 3, true, [](World<BitVector>& w) { RandomSelect(w, 1, 1); },
       no_parent},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> occupied(c.slots);
    for (std::size_t i = 0; i < c.slots; ++i) occupied[i] = i;
    SelectionWorld s(occupied);
    // Removal keeps the slots, so the size stays 3 while the organism count falls to 0. Selection
    // has to look at the count, as a check of the size alone would let these cases through.
    if (c.emptied) {
      for (std::size_t i : occupied) s.world.RemoveOrgAt(WorldPosition(i));
    }
    EXPECT_EQ(test_support::FailureReport<InternalError>([&] { c.select(s.world); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace kiv
