#pragma once
// Member<ORG>: one slot of a world's generation, the organism that lives
// there (none in an empty slot) and its cached fitness.
//
// The fitness sits beside the handle so that a tournament, which reads its
// entrants' fitness, finds the winner's organism in a line it has read
// already: in a large population every other read of the slot is a miss.

#include "core/ptr.hpp"

namespace kiv {

template <typename ORG>
struct Member {
  Ptr<ORG> org;
  // In the active generation the fitness cache: 0.0 means none is cached,
  // and an empty slot never holds one.  In the next generation the value a
  // newborn brings with it, which is cached as the generation moves in.
  double fitness = 0.0;
};

}  // namespace kiv
