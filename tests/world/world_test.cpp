/*
 * Tests a world by the order of its events and by its state. In the event tests the signals, a
 * recording phylogeny manager and a recording data file append to one shared log, which must match
 * an exact sequence. Organisms appear in it by the number their genome spells, so a mutated bit
 * shows as a changed number. A position carries an index and a population id, 0 for the active
 * population and 1 for the next generation, which Update moves in. The fitness tests count
 * evaluations per organism instead.
 */
#include "world/world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
#include "phylogeny/systematics.hpp"
#include "support/temp_dir.hpp"
#include "world/world_position.hpp"
#include "world/world_probe.hpp"

namespace kiv {
namespace {

using testing_world::Genome;
using testing_world::Log;
using testing_world::ProbeWorld;
using testing_world::RecordingFile;
using testing_world::RecordingSystematics;
using testing_world::Value;

// Logs every signal of `world`; an organism is named by its number.
void AttachLoggers(World<BitVector>& world, Log& log) {
  // Captures the log by reference and is copied into every action, so the log has to outlive the
  // world, whose destructor still fires signals.
  auto say = [&log](const std::string& line) { log.push_back(line); };
  world.before_repro_signal.AddAction([say](std::size_t p) { say("before-repro " + std::to_string(p)); });
  world.offspring_ready_signal.AddAction([say](BitVector& org, std::size_t p) {
    say("offspring-ready " + std::to_string(Value(org)) + " of " + std::to_string(p));
  });
  world.inject_ready_signal.AddAction(
      [say](BitVector& org) { say("inject-ready " + std::to_string(Value(org))); });
  world.before_placement_signal.AddAction([say](BitVector& org, std::size_t i) {
    say("before-placement " + std::to_string(Value(org)) + " at " + std::to_string(i));
  });
  world.on_placement_signal.AddAction([say](std::size_t i) { say("on-placement " + std::to_string(i)); });
  world.on_update_signal.AddAction([say](std::size_t u) { say("on-update " + std::to_string(u)); });
  // The dying organism must still be in place when its death is announced.
  world.on_death_signal.AddAction([say, &world](std::size_t i) {
    say("on-death " + std::to_string(i) + " (" + std::to_string(Value(world.GetOrg(i))) + ")");
  });
  world.on_swap_signal.AddAction([say](WorldPosition, WorldPosition) { say("on-swap"); });
  world.world_destruct_signal.AddAction([say] { say("world-destruct"); });
}

// A parent left at the default position reaches the managers as -1.
void Place(World<BitVector>& world, std::uint32_t value, WorldPosition pos,
           WorldPosition parent = WorldPosition()) {
  world.AddOrgAt(std::make_unique<BitVector>(Genome(value)), pos, parent);
}

// A world named "" with one recording manager, one recording file and a
// logger on every signal, all writing to `log`.
class WorldEvents : public ::testing::Test {
 protected:
  WorldEvents() {
    world.AttachSystematics(std::make_unique<RecordingSystematics>(log), "systematics");
    world.AddFile(std::make_unique<RecordingFile>(log, (scratch.Path() / "recording.csv").string()));
    AttachLoggers(world, log);
  }
  void Place(std::uint32_t value, WorldPosition pos, WorldPosition parent = WorldPosition()) {
    kiv::Place(world, value, pos, parent);
  }

  Log log;  // outlives the world, which logs while it is destroyed
  test_support::TempDir scratch;
  Random random{17};
  ProbeWorld world{random, ""};
};

// Extensions find the world's signals by name, the world's name first.
TEST(World, EachSignalIsFoundUnderItsPrefixedName) {
  Random random(1);
  for (const std::string prefix : {"", "w"}) {
    World<BitVector> world(random, prefix);
    const std::pair<const char*, const SignalBase*> signals[] = {
        {"::before-repro", &world.before_repro_signal},
        {"::offspring-ready", &world.offspring_ready_signal},
        {"::inject-ready", &world.inject_ready_signal},
        {"::before-placement", &world.before_placement_signal},
        {"::on-placement", &world.on_placement_signal},
        {"::on-update", &world.on_update_signal},
        {"::on-death", &world.on_death_signal},
        {"::on-swap", &world.on_swap_signal},
        {"::wolrd-destruct", &world.world_destruct_signal},  // the name as it is registered
    };
    for (const auto& [name, signal] : signals) {
      EXPECT_EQ(world.GetSignalManager().Find(prefix + name), signal) << prefix + name;
    }
  }
}

// Growth is by index: a placement at 5 makes six slots, while the organism count rises by one
// only. The manager is told between the two placement signals.
TEST_F(WorldEvents, PlacingAtIndexFiveOfAnEmptyPopulationLeavesFiveEmptySlotsBeforeIt) {
  Place(7, WorldPosition(5));
  ASSERT_EQ(world.GetSize(), 6u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_FALSE(world.IsOccupied(WorldPosition(i))) << i;
  EXPECT_TRUE(world.IsOccupied(WorldPosition(5)));
  EXPECT_EQ(world.GetNumOrgs(), 1u);
  EXPECT_EQ(
      log, (Log{"before-placement 7 at 5", "SetNextParent -1", "AddOrg 7 at 5 u0 active", "on-placement 5"}));
}

TEST_F(WorldEvents, PlacingIntoAnOccupiedSlotKillsTheOldOrganismBetweenThePlacementSignals) {
  Place(1, WorldPosition(0));
  log.clear();
  // Only the parent's index reaches the managers; its population id is ignored.
  Place(2, WorldPosition(0), WorldPosition(4, 1));
  // The parent is named before the old organism is removed, so the parent may itself be the one
  // replaced. The count drops by one and rises by one, ending at 1.
  EXPECT_EQ(log, (Log{"before-placement 2 at 0", "SetNextParent 4", "on-death 0 (1)", "RemoveOrg 0 u0",
                      "AddOrg 2 at 0 u0 active", "on-placement 0"}));
  EXPECT_EQ(world.GetNumOrgs(), 1u);
  EXPECT_EQ(Value(world.GetOrg(0)), 2u);
}

TEST_F(WorldEvents, PlacingIntoTheNextGenerationFiresNoSignalAndTellsTheManagersItIsNext) {
  Place(3, WorldPosition(2, 1), WorldPosition(0));
  // Population id 1 selects the next generation. Organisms there count towards neither GetSize nor
  // GetNumOrgs until Update brings them in.
  EXPECT_EQ(log, (Log{"SetNextParent 0", "AddOrg 3 at 2 u0 next"}));
  EXPECT_EQ(world.GetNextSize(), 3u);
  EXPECT_EQ(world.GetSize(), 0u);
  EXPECT_EQ(world.GetNumOrgs(), 0u);

  log.clear();
  Place(4, WorldPosition(2, 1));
  // Replacing a newcomer goes through RemoveNextOrg without on-death, which is kept for organisms
  // of the active population.
  EXPECT_EQ(log, (Log{"SetNextParent -1", "RemoveNextOrg 2 u0", "AddOrg 4 at 2 u0 next"}));
  EXPECT_EQ(Value(world.GetNextOrg(2)), 4u);
}

TEST_F(WorldEvents, RemovingLeavesAnEmptySlotAndRemovingNothingDoesNothingAtAll) {
  Place(1, WorldPosition(1));
  Place(2, WorldPosition(1, 1));
  log.clear();
  // For each generation, one empty slot inside it and one index past its end: 0 and 5 for the
  // active population, 0 and 9 for the next, both two slots long.
  for (const WorldPosition pos :
       {WorldPosition(0), WorldPosition(5), WorldPosition(0, 1), WorldPosition(9, 1)}) {
    world.RemoveOrgAt(pos);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(world.GetNumOrgs(), 1u);

  world.RemoveOrgAt(WorldPosition(1, 1));
  world.RemoveOrgAt(WorldPosition(1));
  EXPECT_EQ(log, (Log{"RemoveNextOrg 1 u0", "on-death 1 (1)", "RemoveOrg 1 u0"}));
  EXPECT_EQ(world.GetNumOrgs(), 0u);
  // Removal empties slots without shrinking or shifting either generation, so the indices of other
  // organisms stay valid.
  EXPECT_EQ(world.GetSize(), 2u);
  EXPECT_EQ(world.GetNextSize(), 2u);
  EXPECT_FALSE(world.IsOccupied(WorldPosition(1)));
}

TEST_F(WorldEvents, InjectedOrganismsAreCopiesAppendedOnePastTheLastSlot) {
  // Actions on inject-ready change the new organism, never the given genome.
  world.inject_ready_signal.AddAction([](BitVector& org) { org.WriteBit(8, true); });
  const BitVector genome = Genome(10);
  world.InjectOrg(genome);
  world.InjectOrg(Genome(11));
  EXPECT_EQ(Value(genome), 10u);
  // The logger was attached first, so it still reports 10; the action after it sets bit 8, which
  // adds 256, and everything from before-placement on sees 266.
  EXPECT_EQ(
      log, (Log{"inject-ready 10", "before-placement 266 at 0", "SetNextParent -1",
                "AddOrg 266 at 0 u0 active", "on-placement 0", "inject-ready 11", "before-placement 267 at 1",
                "SetNextParent -1", "AddOrg 267 at 1 u0 active", "on-placement 1"}));

  // Gaps are not filled: injection always appends.
  world.RemoveOrgAt(WorldPosition(0));
  // The population now ends at index 4, so the next injection goes to 5. Its number is 12 + 256 =
  // 268, and organisms 267, 5 and 268 make the count of 3.
  Place(5, WorldPosition(4));
  world.InjectOrg(Genome(12));
  EXPECT_FALSE(world.IsOccupied(WorldPosition(0)));
  EXPECT_EQ(world.GetSize(), 6u);
  EXPECT_EQ(Value(world.GetOrg(5)), 268u);
  EXPECT_EQ(world.GetNumOrgs(), 3u);
}

// Mutation sets bit 12 and says so; its generator must be the world's.
std::size_t MarkBit12(BitVector& org, Random& random, Log& log, Random& expected) {
  // Logged before the bit is set, so the log shows the number the function received; setting bit
  // 12 then adds 4096, turning 5 into 4101.
  log.push_back("mutate " + std::to_string(Value(org)));
  // Compares addresses, because a copied generator would give the same numbers while leaving the
  // world's own stream behind.
  EXPECT_EQ(&random, &expected);
  org.WriteBit(12, true);
  return 1;
}

TEST_F(WorldEvents, ReproduceInASynchronousWorldAppendsMutatedCopiesToTheNextGeneration) {
  world.SetPopStruct_Mixed(true);
  Place(5, WorldPosition(2));
  world.SetMutFun([this](BitVector& org, Random& r) { return MarkBit12(org, r, log, random); });
  world.SetAutoMutate();
  log.clear();

  world.Reproduce(2, 2);
  // before-repro fires once for the call, the other events once per copy. The copies are appended
  // from index 0, although the parent sits at 2.
  EXPECT_EQ(log, (Log{"before-repro 2", "offspring-ready 5 of 2", "mutate 5", "SetNextParent 2",
                      "AddOrg 4101 at 0 u0 next", "offspring-ready 5 of 2", "mutate 5", "SetNextParent 2",
                      "AddOrg 4101 at 1 u0 next"}));
  EXPECT_EQ(Value(world.GetOrg(2)), 5u);
  EXPECT_EQ(world.GetNumOrgs(), 1u);

  // The action looks the mutation function up each time it runs.
  world.SetMutFun([](BitVector& org, Random&) -> std::size_t {
    // Sets a different bit: 5 + 8192 = 8197. A result of 4101 or 12293 would mean that the first
    // function still ran.
    org.WriteBit(13, true);
    return 1;
  });
  world.Reproduce(2, 1);
  ASSERT_EQ(world.GetNextSize(), 3u);
  EXPECT_EQ(Value(world.GetNextOrg(2)), 8197u);
}

TEST_F(WorldEvents, ReproduceInAnAsynchronousWorldReplacesADrawnSlotWithTheMutatedOffspring) {
  Place(5, WorldPosition(0));
  world.SetMutFun([this](BitVector& org, Random& r) { return MarkBit12(org, r, log, random); });
  world.SetAutoMutate();
  log.clear();

  // With one slot every birth lands on the parent itself.
  world.Reproduce(0, 1);
  // Mutation is finished before the placement starts, so before-placement already names 4101, and
  // the parent is named to the managers before it dies in its own slot.
  EXPECT_EQ(log, (Log{"before-repro 0", "offspring-ready 5 of 0", "mutate 5", "before-placement 4101 at 0",
                      "SetNextParent 0", "on-death 0 (5)", "RemoveOrg 0 u0", "AddOrg 4101 at 0 u0 active",
                      "on-placement 0"}));

  // The first copy kills the parent; the later copies are still made from
  // its genome, not from the mutated offspring now in its slot.
  Place(9, WorldPosition(0));
  log.clear();
  world.Reproduce(0, 3);
  const Log first = {
      "offspring-ready 9 of 0", "mutate 9",       "before-placement 4105 at 0", "SetNextParent 0",
      "on-death 0 (9)",         "RemoveOrg 0 u0", "AddOrg 4105 at 0 u0 active", "on-placement 0"};
  // Differs from the first part only in who dies: the earlier copy, 9 + 4096 = 4105. Had that copy
  // served as the template, offspring-ready would name 4105 as well.
  const Log later = {
      "offspring-ready 9 of 0", "mutate 9",       "before-placement 4105 at 0", "SetNextParent 0",
      "on-death 0 (4105)",      "RemoveOrg 0 u0", "AddOrg 4105 at 0 u0 active", "on-placement 0"};
  Log expected = {"before-repro 0"};
  for (const Log* part : {&first, &later, &later})
    expected.insert(expected.end(), part->begin(), part->end());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(world.GetNumOrgs(), 1u);
}

TEST_F(WorldEvents, SuccessiveUpdatesOfAnEmptyWorldPassZeroOneAndTwo) {
  world.Update();
  world.Update();
  world.Update();
  // The number passed on is the count before the current update is added, so after three updates
  // GetUpdate gives 3 while the signal and the file last received 2.
  EXPECT_EQ(log, (Log{"on-update 0", "manager Update", "file 0", "on-update 1", "manager Update", "file 1",
                      "on-update 2", "manager Update", "file 2"}));
  EXPECT_EQ(world.GetUpdate(), 3u);
}

TEST_F(WorldEvents, UpdateAnnouncesTheNewcomersKillsTheOldGenerationAndMovesTheNewOneIn) {
  Place(1, WorldPosition(0));
  Place(3, WorldPosition(2));
  Place(10, WorldPosition(0, 1));
  Place(11, WorldPosition(1, 1));
  // Runs inside on-update, where the old population must still be whole: two organisms, with
  // number 1 in slot 0.
  world.on_update_signal.AddAction([this](std::size_t) {
    log.push_back("sees " + std::to_string(world.GetNumOrgs()) + " with " +
                  std::to_string(Value(world.GetOrg(0))));
  });
  log.clear();

  world.Update();
  // Update works in passes: it announces all newcomers, then kills the whole old generation, then
  // reports all placements. Newcomers bring no second AddOrg, since the managers heard of them
  // when they entered the next generation and get one Update call near the end.
  EXPECT_EQ(log, (Log{"on-update 0", "sees 2 with 1", "before-placement 10 at 0", "before-placement 11 at 1",
                      "on-death 0 (1)", "RemoveOrg 0 u0", "on-death 2 (3)", "RemoveOrg 2 u0",
                      "on-placement 0", "on-placement 1", "manager Update", "file 0"}));
  // The old population had three slots; the new one replaces it slots and all, so the size falls
  // to 2.
  ASSERT_EQ(world.GetSize(), 2u);
  EXPECT_EQ(world.GetNumOrgs(), 2u);
  EXPECT_EQ(world.GetNextSize(), 0u);
  EXPECT_EQ(Value(world.GetOrg(0)), 10u);
  EXPECT_EQ(Value(world.GetOrg(1)), 11u);
  EXPECT_EQ(world.GetUpdate(), 1u);
}

TEST_F(WorldEvents, AnEmptySlotOfTheNextGenerationStaysEmptyAndIsNotCounted) {
  Place(1, WorldPosition(0));
  Place(10, WorldPosition(0, 1));
  Place(12, WorldPosition(2, 1));
  log.clear();

  // Slot 1 of the next generation is empty, so both placement signals pass it over, yet it is kept
  // as a slot: size 3 with two organisms.
  world.Update();
  EXPECT_EQ(log, (Log{"on-update 0", "before-placement 10 at 0", "before-placement 12 at 2", "on-death 0 (1)",
                      "RemoveOrg 0 u0", "on-placement 0", "on-placement 2", "manager Update", "file 0"}));
  EXPECT_EQ(world.GetSize(), 3u);
  EXPECT_FALSE(world.IsOccupied(WorldPosition(1)));
  EXPECT_EQ(world.GetNumOrgs(), 2u);
}

TEST_F(WorldEvents, UpdateAlsoAnnouncesNewcomersThatItsOwnActionsAdd) {
  Place(10, WorldPosition(0, 1));
  bool added = false;
  world.before_placement_signal.AddAction([&](BitVector&, std::size_t) {
    // Organism 11 is announced through this same signal later in the update; without the flag it
    // would be placed again at that point.
    if (added) return;
    added = true;
    Place(11, WorldPosition(1, 1));
  });
  log.clear();

  world.Update();
  // Organism 11 is announced although it arrived during the announcements, so that pass must read
  // the next generation's size anew at each step: it is 1 at the start and 2 after the first
  // action.
  EXPECT_EQ(
      log, (Log{"on-update 0", "before-placement 10 at 0", "SetNextParent -1", "AddOrg 11 at 1 u0 next",
                "before-placement 11 at 1", "on-placement 0", "on-placement 1", "manager Update", "file 0"}));
  EXPECT_EQ(world.GetNumOrgs(), 2u);
}

// Two generations' worth of organism objects serve every later generation,
// each on a cache line of its own.
TEST(World, LaterGenerationsReuseTheObjectsOfDeadOrganismsEachOnACacheLine) {
  Random random(5);
  World<BitVector> world(random, "");
  world.SetPopStruct_Mixed(true);
  for (std::uint32_t value = 0; value < 40; ++value) world.InjectOrg(Genome(value));
  std::set<const BitVector*> objects;
  for (int update = 0; update < 5; ++update) {
    for (std::size_t i = 0; i < world.GetSize(); ++i) {
      const BitVector* org = &world.GetOrg(i);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(org) % 64, 0u) << "update " << update << " slot " << i;
      objects.insert(org);
    }
    // Reproducing in slot order puts copy i at index i, so slot 7 still holds the value 7 after
    // five updates. The loop bound stays 40, as offspring go to the next generation.
    for (std::size_t i = 0; i < world.GetSize(); ++i) world.Reproduce(i, 1);
    world.Update();
  }
  EXPECT_EQ(world.GetOrg(7), Genome(7));
  // Parents and offspring are alive together, which takes 2 x 40 objects. From the third
  // generation on, each is built in the objects of the one two before it, so five generations
  // still show 80 addresses.
  EXPECT_EQ(objects.size(), 80u);
}

TEST(World, DestructionRemovesBothGenerationsWhileTheManagersStillExist) {
  // Declared outside the inner scope, because the final check reads what the world logs as that
  // scope closes.
  Log log;
  Random random(3);
  {
    World<BitVector> world(random, "");
    world.AttachSystematics(std::make_unique<RecordingSystematics>(log), "systematics");
    world.AttachSystematics(std::make_unique<RecordingSystematics>(log, "b:"), "systematics");
    AttachLoggers(world, log);
    Place(world, 1, WorldPosition(0));
    Place(world, 2, WorldPosition(2));
    Place(world, 3, WorldPosition(0, 1));
    // Kills organisms 1 and 2 and moves 3 into slot 0. With the placement that follows, each
    // generation holds one organism when the world is destroyed.
    world.Update();  // the deaths are stamped with the update count
    Place(world, 4, WorldPosition(1, 1));
    log.clear();
  }
  // The active population goes first, with on-death, then the next generation without it. The
  // manager destructors come last; a manager destroyed earlier could not take the removal calls.
  EXPECT_EQ(log, (Log{"world-destruct", "on-death 0 (3)", "RemoveOrg 0 u1", "b:RemoveOrg 0 u1",
                      "RemoveNextOrg 1 u1", "b:RemoveNextOrg 1 u1", "~manager", "b:~manager"}));
}

// A destructor cannot pass a failure on: the world's reports it as the
// program reports any, and ends the process with its status.  A manager
// attached after the organisms were placed has no record of them.
void DestroyAWorldWhoseManagerMissesItsOrganism() {
  Random random(1);
  World<BitVector> world(random, "");
  // Placing before attaching is what causes the failure: at the closing brace the world removes
  // the organism, and the manager finds no taxon at position 0.
  world.AddOrgAt(std::make_unique<BitVector>(Genome(3)), WorldPosition(0));
  world.AttachSystematics(
      std::make_unique<Systematics<BitVector, BitVector>>([](const BitVector& genome) { return genome; }),
      "late");
}

TEST(WorldDeathTest, AFailureWhileTheWorldIsDestroyedEndsTheProcessWithItsStatus) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // The pattern is anchored at both ends to rule out further output.
  EXPECT_EXIT(DestroyAWorldWhoseManagerMissesItsOrganism(), testing::ExitedWithCode(70),
              "^nk-oee: internal error: no taxon is recorded at position 0\n$");
}

TEST(World, MixedStructureAttributesAndManagerFlagsFollowTheLastSetting) {
  using Attributes = std::map<std::string, std::string>;
  Log log;
  Random random(1);
  World<BitVector> world(random, "");
  EXPECT_FALSE(world.IsSynchronous());
  EXPECT_EQ(world.GetAttributes(), (Attributes{{"PopStruct", "Mixed"}, {"SynchronousGen", "False"}}));

  world.AttachSystematics(std::make_unique<RecordingSystematics>(log), "a");
  EXPECT_FALSE(world.GetSystematics(0).GetTrackSynchronous());
  world.SetPopStruct_Mixed(true);
  EXPECT_TRUE(world.IsSynchronous());
  EXPECT_EQ(world.GetAttributes(), (Attributes{{"PopStruct", "Mixed"}, {"SynchronousGen", "True"}}));
  EXPECT_TRUE(world.GetSystematics(0).GetTrackSynchronous());
  world.AttachSystematics(std::make_unique<RecordingSystematics>(log), "b");  // marked on arrival
  EXPECT_TRUE(world.GetSystematics(1).GetTrackSynchronous());

  // Switching back must clear the flag on both managers, the one marked by the setter and the one
  // marked on arrival.
  world.SetPopStruct_Mixed(false);
  EXPECT_EQ(world.GetAttributes(), (Attributes{{"PopStruct", "Mixed"}, {"SynchronousGen", "False"}}));
  EXPECT_FALSE(world.GetSystematics(0).GetTrackSynchronous());
  EXPECT_FALSE(world.GetSystematics(1).GetTrackSynchronous());
}

TEST(World, MixedNeighbourAndRemovalDrawOneSlotOfTheActivePopulation) {
  Random random(29);
  World<BitVector> world(random, "");

  // Removal from an empty population still draws once, and removes nothing.
  Random copy = random;
  EXPECT_EQ(world.KillRandomOrg(), WorldPosition(0, 0));
  EXPECT_EQ(world.GetSize(), 0u);
  // Skips the one number the removal used; the next line then compares the numbers that follow in
  // both streams.
  copy.DrawRaw();
  EXPECT_EQ(random.DrawRaw(), copy.DrawRaw());

  // Every slot but the one that the removal will draw holds an organism.
  copy = random;
  // The prediction is made first and stays good, since placing and removing at given positions
  // draw nothing.
  const std::uint32_t empty = copy.DrawBelow(10);
  for (std::uint32_t i = 0; i < 10; ++i) Place(world, i, WorldPosition(i));
  world.RemoveOrgAt(WorldPosition(empty));
  // The drawn position is returned even though nothing was there to kill; the removal does not
  // redraw, and the count stays at 9.
  EXPECT_EQ(world.KillRandomOrg(), WorldPosition(empty, 0));
  EXPECT_EQ(world.GetNumOrgs(), 9u);

  copy = random;
  // The bound is still 10, the number of slots, though only nine hold organisms.
  const std::uint32_t victim = copy.DrawBelow(10);
  ASSERT_NE(victim, empty);
  EXPECT_EQ(world.KillRandomOrg(), WorldPosition(victim, 0));
  EXPECT_FALSE(world.IsOccupied(WorldPosition(victim)));
  EXPECT_EQ(world.GetNumOrgs(), 8u);

  // A neighbour carries the population id of the position it was asked for.
  copy = random;
  // Index 3 has no influence on the draw. The bound is the active size of 10 for population id 1
  // too, although the next generation is empty.
  EXPECT_EQ(world.GetRandomNeighborPos(WorldPosition(3, 1)), WorldPosition(copy.DrawBelow(10), 1));
  EXPECT_EQ(world.GetRandomNeighborPos(WorldPosition(3, 0)), WorldPosition(copy.DrawBelow(10), 0));
}

TEST(World, LabelsTakenAlreadyGetTheManagerCountAppendedOnce) {
  Log log;
  Random random(1);
  World<BitVector> world(random, "");
  auto attach = [&](const std::string& label) {
    world.AttachSystematics(std::make_unique<RecordingSystematics>(log), label);
  };
  attach("systematics");
  // One manager is attached at this point, so the taken label becomes systematics1.
  attach("systematics");
  EXPECT_EQ(world.GetSystematicsID("systematics"), 0);
  EXPECT_EQ(world.GetSystematicsID("systematics1"), 1);

  // The extended label is not checked again: the second "s" becomes "s4",
  // taking that label over from the manager at position 2.
  attach("s4");
  attach("s");
  // Four managers are attached by now, hence the 4. The manager at position 2 can no longer be
  // found by that label but remains attached, so the total is 5.
  attach("s");
  EXPECT_EQ(world.GetSystematicsID("s"), 3);
  EXPECT_EQ(world.GetSystematicsID("s4"), 4);
  EXPECT_EQ(world.GetSystematicsID("s44"), -1);
  EXPECT_EQ(world.GetNumSystematics(), 5u);
}

// Fitness by organism number, counting the evaluations of each number.
struct CountedFitness {
  std::map<std::uint32_t, double> fitness;
  std::map<std::uint32_t, int> calls;
  // The returned function refers back to this object, so the object has to stay alive and in place
  // for as long as the world may evaluate.
  World<BitVector>::fun_calc_fitness_t Fun() {
    return [this](BitVector& org) {
      ++calls[Value(org)];
      return fitness.at(Value(org));
    };
  }
};

TEST(WorldFitness, AnEmptySlotIsWorthZeroWithoutAnEvaluation) {
  for (const bool cache : {false, true}) {
    Random random(1);
    World<BitVector> world(random, "");
    CountedFitness counted{{{1, 0.5}}, {}};
    world.SetFitFun(counted.Fun());
    if (cache) world.EnableFitnessCache();
    // Index 1 makes slot 0 an empty slot inside the population, not an index past its end.
    Place(world, 1, WorldPosition(1));
    EXPECT_EQ(world.CalcFitnessID(0), 0.0) << cache;
    EXPECT_TRUE(counted.calls.empty()) << cache;
  }
}

TEST(WorldFitness, WithoutTheCacheEveryRequestEvaluates) {
  Random random(1);
  World<BitVector> world(random, "");
  CountedFitness counted{{{1, 0.5}}, {}};
  world.SetFitFun(counted.Fun());
  Place(world, 1, WorldPosition(0));
  EXPECT_EQ(world.CalcFitnessID(0), 0.5);
  EXPECT_EQ(world.CalcFitnessID(0), 0.5);
  EXPECT_EQ(counted.calls[1], 2);
}

TEST(WorldFitness, TheCacheKeepsEveryValueButZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Random random(1);
  World<BitVector> world(random, "");
  CountedFitness counted{{{1, 0.5}, {2, 0.0}, {3, nan}, {4, -0.25}}, {}};
  world.SetFitFun(counted.Fun());
  world.EnableFitnessCache();
  // Index 4 first, so that the cache grows over indices never evaluated.
  for (std::uint32_t v = 4; v >= 1; --v) Place(world, v, WorldPosition(v));
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t v = 4; v >= 1; --v) world.CalcFitnessID(v);
  }
  EXPECT_EQ(world.CalcFitnessID(1), 0.5);
  EXPECT_TRUE(std::isnan(world.CalcFitnessID(3)));
  // Zero is the mark for not cached, so organism 2 is evaluated in each of the three rounds. NaN
  // and -0.25 both differ from 0.0 and are kept after one evaluation; the two single requests
  // above add no calls.
  EXPECT_EQ(counted.calls, (std::map<std::uint32_t, int>{{1, 1}, {2, 3}, {3, 1}, {4, 1}}));
}

TEST(WorldFitness, RemovalForgetsTheCachedValueOfItsSlot) {
  Random random(1);
  World<BitVector> world(random, "");
  CountedFitness counted{{{1, 0.5}, {2, 0.7}, {3, 0.9}, {4, 0.1}}, {}};
  world.SetFitFun(counted.Fun());
  world.EnableFitnessCache();
  Place(world, 1, WorldPosition(0));
  EXPECT_EQ(world.CalcFitnessID(0), 0.5);

  Place(world, 2, WorldPosition(0));  // replaces organism 1
  // A stale entry would show as 0.5 here, the value of organism 1.
  EXPECT_EQ(world.CalcFitnessID(0), 0.7);
  world.RemoveOrgAt(WorldPosition(0));
  Place(world, 3, WorldPosition(0));
  EXPECT_EQ(world.CalcFitnessID(0), 0.9);

  // The generation swap kills through the same removal.
  Place(world, 4, WorldPosition(0, 1));
  // Organism 3 dies during the swap, which clears entry 0; the value of organism 4 is then worked
  // out on request.
  world.Update();
  EXPECT_EQ(world.CalcFitnessID(0), 0.1);
  EXPECT_EQ(counted.calls, (std::map<std::uint32_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

}  // namespace
}  // namespace kiv
