#include "experiment/run_experiment.hpp"

#include <cstdint>
#include <string>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "experiment/configuration_echo.hpp"
#include "experiment/nk_world.hpp"
#include "phylogeny/phylogeny_table.hpp"
#include "settings/file_output.hpp"
#include "world/selection.hpp"

namespace {

// A clock seed is written back into SEED before the echo, so that the echoed
// configuration repeats the run exactly.
void RecordClockSeed(NKConfig& config, const kiv::Random& random) {
  const std::uint32_t seed = random.GetEffectiveSeed();
  // 161803398 stands for an effective seed of 0 (a positive seed must be shown).
  config.Set("SEED", std::to_string(seed == 0 ? 161803398u : seed));
}

constexpr const char* kPhylogenyFile = "phylogeny.csv";

}  // namespace

void RunGenerations(NKWorld& world, std::ostream& os) {
  const std::size_t tournament_size =
      static_cast<std::size_t>(static_cast<std::int64_t>(world.GetTournamentSize()));
  for (std::uint64_t generation = 0; generation <= world.GetMaxGens(); ++generation) {
    os << world.GetUpdate() << std::endl;
    switch (world.GetSelection()) {
      case 0:
      case 1:
        kiv::TournamentSelect(world, tournament_size, world.GetPopSize());
        break;
      case 4:
        kiv::RandomSelect(world, world.GetPopSize(), 1);
        break;
      default:
        throw kiv::InternalError("SELECTION must be 0, 1 or 4, but " + std::to_string(world.GetSelection()) +
                                 " was given");
    }
    world.Update();
  }
}

void RunExperiment(NKConfig& config, std::ostream& out) {
  kiv::Random random(config.SEED());
  if (config.SEED() <= 0) RecordClockSeed(config, random);
  PrintConfiguration(config, out);

  NKWorld world(random);
  world.Setup(config);
  // Emptied before the run, so that a run that does not complete leaves no
  // tree of an earlier run beside its data, and a file that cannot be made
  // is reported before the generations are spent.
  kiv::internal::WriteFileOrFail(kPhylogenyFile, [](std::ostream&) {});
  RunGenerations(world, out);
  kiv::internal::WriteFileOrFail(
      kPhylogenyFile, [&world](std::ostream& out) { kiv::WritePhylogenyTable(out, world.GetPhylogeny()); });
}
