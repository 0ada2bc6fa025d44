#pragma once
// The checkpoint of a World: the definitions of its SaveState and LoadState;
// world.hpp includes this file at its end, so include world.hpp.

#include <cstdint>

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

template <typename ORG>
void World<ORG>::LoadState(CheckpointReader& in) {
  update_count = in.U64();
  num_orgs = in.U64();
  for (auto& pop : pops) {
    for (const Member<ORG>& member : pop) {
      if (member.org) Recycle(member.org);
    }
    pop.clear();
    pop.resize(in.Count(1));
    for (Member<ORG>& member : pop) {
      if (!in.Bool()) continue;
      member.org = NewOrg(ORG());
      member.org->Load(in);
    }
  }
  data_nodes.LoadState(in);
  PopulationChanged();
}

}  // namespace kiv
