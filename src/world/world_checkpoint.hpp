#pragma once
// The checkpoint of a World: the definitions of its SaveState and LoadState;
// world.hpp includes this file at its end, so include world.hpp.

#include <array>
#include <cstdint>
#include <string>

namespace kiv {

template <typename ORG>
void World<ORG>::SaveState(CheckpointWriter& out) const {
  out.U64(update_count);
  out.U64(num_orgs);
  for (const auto& pop : pops) {
    out.U64(pop.size());
    for (const Member<ORG>& member : pop) {
      out.Bool(static_cast<bool>(member.org));
      if (member.org) member.org->Save(out);
    }
  }
  data_nodes.SaveState(out);
}

// Both generations are read and checked against the managers before the
// world takes them: a world that refuses them keeps the generations that
// its managers record (none, in a world being restored), so that its
// teardown removes exactly what they hold.  The organisms read stay in the
// pool, which ends them with the world.
template <typename ORG>
void World<ORG>::LoadState(CheckpointReader& in) {
  const std::uint64_t update = in.U64();
  const std::uint64_t organisms = in.U64();
  std::array<HugePageVector<Member<ORG>>, 2> loaded;
  std::array<std::uint64_t, 2> occupied{0, 0};
  for (std::size_t pop_id = 0; pop_id < 2; ++pop_id) {
    loaded[pop_id].resize(in.Count(1));
    for (Member<ORG>& member : loaded[pop_id]) {
      if (!in.Bool()) continue;
      member.org = NewOrg(ORG());
      member.org->Load(in);
      ++occupied[pop_id];
    }
  }
  data_nodes.LoadState(in);
  if (occupied[0] != organisms) {
    throw Refusal(in.Label() + " holds a population whose num_orgs is " + std::to_string(organisms) +
                  ", but it holds " + std::to_string(occupied[0]) + " organisms");
  }
  for (const auto& manager : systematics) {
    if (!manager->GetStorePosition()) continue;
    bool recorded = occupied[0] + occupied[1] == manager->GetTrackedOrgs();
    for (std::size_t pop_id = 0; pop_id < 2 && recorded; ++pop_id) {
      for (std::size_t i = 0; i < loaded[pop_id].size() && recorded; ++i) {
        recorded = manager->Records(loaded[pop_id][i].org.Raw(), static_cast<int>(i), pop_id == 1);
      }
    }
    if (!recorded) throw Refusal(in.Label() + " holds a population that its phylogeny does not record");
  }
  for (auto& pop : pops) {
    for (const Member<ORG>& member : pop) {
      if (member.org) Recycle(member.org);
    }
  }
  pops = std::move(loaded);
  update_count = update;
  num_orgs = organisms;
  PopulationChanged();
}

}  // namespace kiv
