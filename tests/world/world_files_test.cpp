#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/expect_failure.hpp"
#include "support/run_binary.hpp"
#include "world/selection.hpp"
#include "world/world.hpp"
#include "world/world_probe.hpp"

namespace kiv {
namespace {

using testing_world::Genome;
using testing_world::Value;

// A synchronous world of four organisms whose fitness is their value; every
// update copies the population into the next generation.
struct CountingWorld {
  explicit CountingWorld(const std::filesystem::path& dir) : random(3), world(random) {
    world.SetPopStruct_Mixed(true);
    world.SetFitFun([this](BitVector& org) {
      ++evaluations;
      return static_cast<double>(Value(org));
    });
    for (std::uint32_t v : {1u, 2u, 3u, 4u}) world.InjectOrg(Genome(v));
    path = (dir / "fitness.csv").string();
  }
  void Step() {
    for (std::size_t i = 0; i < world.GetSize(); ++i) world.Reproduce(i, 1);
    world.Update();
  }

  Random random;
  World<BitVector> world;
  int evaluations = 0;
  std::string path;
};

TEST(WorldFiles, TheFitnessNodeIsMadeOnceAndAttachesNoAction) {
  Random random(1);
  World<BitVector> world(random);
  auto& node = world.GetFitnessDataNode();
  EXPECT_EQ(&world.GetFitnessDataNode(), &node);
  EXPECT_EQ(world.on_update_signal.GetNumActions(), 0u);
}

TEST(WorldFiles, AHandedOutFitnessNodeIsRefilledInEveryUpdate) {
  const test_support::TempDir dir;
  CountingWorld counting(dir.Path());
  auto& node = counting.world.GetFitnessDataNode();
  for (int update = 0; update < 3; ++update) {
    counting.Step();
    EXPECT_EQ(counting.evaluations, 4 * (update + 1));
    EXPECT_EQ(node.GetCount(), 4u);
    EXPECT_EQ(node.GetMean(), 2.5);
  }
}

// Nothing else reads the node: it is refilled only for the rows of the
// fitness file, which print what a refill in every update would print.
TEST(WorldFiles, AFitnessFileAloneRefillsTheNodeOnlyForItsRows) {
  const test_support::TempDir dir;
  std::string rows[2];
  for (bool handed_out : {false, true}) {
    CountingWorld counting(dir.Path());
    counting.world.SetupFitnessFile(counting.path, true).SetTimingRepeat(5);
    if (handed_out) counting.world.GetFitnessDataNode();
    for (int update = 0; update < 11; ++update) counting.Step();
    EXPECT_EQ(counting.evaluations, handed_out ? 44 : 12);  // updates 0, 5 and 10
    rows[handed_out] = test_support::ReadFile(counting.path);
  }
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(rows[0],
            "update,mean_fitness,min_fitness,max_fitness,inferiority\n"
            "0,2.5,1,4,0.625\n5,2.5,1,4,0.625\n10,2.5,1,4,0.625\n");
}

// A batch fitness function serves the node with the values the plain one
// gives, in the members' order: over more members than one chunk of the
// batch, with empty slots among them, the rows are the plain world's and
// every member goes to the batch once.
// Each way of filling the node, against the plain one: the batch function
// for every member, or (with the cache on) for the members not cached yet,
// whose values go to the cache, so that the second update asks it only for
// the members whose fitness is exactly 0.0, which read as not cached.
TEST(WorldFiles, ABatchFitnessFunctionFillsTheNodeAsThePlainOneDoes) {
  const test_support::TempDir dir;
  std::string plain_rows;
  for (const bool cached : {false, true}) {
    for (const bool batched : {false, true}) {
      Random random(5);
      World<BitVector> world(random);
      const auto fitness = [](BitVector& org) { return static_cast<double>(Value(org) % 97) / 7.0; };
      std::size_t batched_members = 0;
      if (batched) {
        world.SetFitFun(fitness, [&](const BitVector* const* genomes, std::size_t count, double* values) {
          for (std::size_t i = 0; i < count; ++i)
            values[i] = static_cast<double>(Value(*genomes[i]) % 97) / 7.0;
          batched_members += count;
        });
      } else {
        world.SetFitFun(fitness);
      }
      if (cached) world.EnableFitnessCache();
      std::size_t zeros = 0;
      for (std::uint32_t v = 0; v < 2500; ++v) {
        world.InjectOrg(Genome(v * 7919u));
        zeros += v % 3 != 0 && Value(Genome(v * 7919u)) % 97 == 0;
      }
      for (std::size_t pos = 0; pos < 2500; pos += 3) world.RemoveOrgAt(WorldPosition(pos, 0));
      const std::string path =
          (dir.Path() / ("fitness" + std::to_string(cached) + std::to_string(batched) + ".csv")).string();
      world.SetupFitnessFile(path, true);
      world.Update();
      world.Update();
      const std::size_t asked = !batched ? 0 : cached ? world.GetNumOrgs() + zeros : 2 * world.GetNumOrgs();
      EXPECT_EQ(batched_members, asked) << "cached " << cached << ", batched " << batched;
      const std::string rows = test_support::ReadFile(path);
      if (!cached && !batched)
        plain_rows = rows;
      else
        EXPECT_EQ(rows, plain_rows) << "cached " << cached << ", batched " << batched;
    }
  }
}

TEST(WorldFiles, ThePopulationFileCountsTheOrganisms) {
  const test_support::TempDir dir;
  CountingWorld counting(dir.Path());
  const std::string path = (dir.Path() / "population.csv").string();
  counting.world.SetupPopulationFile(path, true).SetTimingRepeat(2);
  for (int update = 0; update < 3; ++update) counting.Step();
  EXPECT_EQ(test_support::ReadFile(path), "update,num_orgs\n0,4\n2,4\n");
}

TEST(WorldFiles, ASystematicsFileNeedsAnAttachedManager) {
  const test_support::TempDir dir;
  Random random(1);
  World<BitVector> world(random);
  const std::string path = (dir.Path() / "s.csv").string();
  EXPECT_EQ(test_support::FailureReport<InternalError>([&] { world.SetupSystematicsFile(0, path, true); }),
            "nk-oee: internal error: no phylogeny manager is attached at position 0 for " + path + "\n");
}

}  // namespace
}  // namespace kiv
