#pragma once
// Parent selection: tournaments and uniform random picks over the active
// population.  TournamentSelect and RandomSelect have each chosen parent
// reproduce through World::Reproduce; the experiment's world picks with
// TournamentWinner and RandomOccupiedIndex and breeds itself.
//
// A tournament of no entrants, or a pick from a population without
// organisms, cannot choose anybody (the redraw loop would never end); both
// are internal errors, since the settings check rules them out.

#include <cstddef>
#include <string>

#include "core/failure.hpp"
#include "world/world.hpp"

namespace kiv {

// A uniformly drawn slot of the active population that holds an organism;
// empty slots are drawn again, each draw consuming one number.
template <typename ORG>
std::size_t RandomOccupiedIndex(World<ORG>& world) {
  if (world.GetNumOrgs() == 0) {
    throw InternalError("cannot select a parent: the population holds no organism");
  }
  const std::size_t size = world.GetSize();
  Random& random = world.GetRandom();
  std::size_t index = random.DrawBelow(size);
  // As many organisms as slots: every slot holds one, and the first draw
  // stands without a look at the slot (a miss in a large population).
  if (world.GetNumOrgs() == size) return index;
  while (!world.IsOccupied(WorldPosition(index, 0))) index = random.DrawBelow(size);
  return index;
}

// The lead of a tournament as its entrants are offered in the order drawn:
// the fittest so far, the earliest on ties (a NaN never wins against an
// earlier entrant, nor loses its lead).
class TournamentLead {
 public:
  TournamentLead(std::size_t first, double fitness) : best_(first), best_fitness_(fitness) {}
  void Offer(std::size_t entrant, double fitness) {
    if (fitness > best_fitness_) {
      best_ = entrant;
      best_fitness_ = fitness;
    }
  }
  std::size_t Winner() const noexcept { return best_; }

 private:
  std::size_t best_;
  double best_fitness_;
};

inline void CheckEntrantCount(std::size_t entrant_count) {
  if (entrant_count == 0) {
    throw InternalError("a tournament needs at least 1 entrant, but 0 were asked for");
  }
}

// The winner of one tournament of `entrant_count` entrants.  Each entrant
// is evaluated right after it is drawn: fitness draws no random numbers, so
// this consumes the very stream that drawing all entrants first would, and
// needs no list of entrants.
template <typename ORG>
std::size_t TournamentWinner(World<ORG>& world, std::size_t entrant_count) {
  CheckEntrantCount(entrant_count);
  const std::size_t first = RandomOccupiedIndex(world);
  TournamentLead lead(first, world.CalcFitnessID(first));
  for (std::size_t k = 1; k < entrant_count; ++k) {
    const std::size_t entrant = RandomOccupiedIndex(world);
    lead.Offer(entrant, world.CalcFitnessID(entrant));
  }
  return lead.Winner();
}

// The same tournament in two halves, for a caller that draws many
// tournaments before it reads any fitness: the entrants drawn into
// `entrants`, then the winner among them.
template <typename ORG>
void DrawEntrants(World<ORG>& world, std::size_t entrant_count, std::size_t* entrants) {
  CheckEntrantCount(entrant_count);
  for (std::size_t k = 0; k < entrant_count; ++k) entrants[k] = RandomOccupiedIndex(world);
}
template <typename ORG>
std::size_t FittestEntrant(World<ORG>& world, const std::size_t* entrants, std::size_t entrant_count) {
  TournamentLead lead(entrants[0], world.CalcFitnessID(entrants[0]));
  for (std::size_t k = 1; k < entrant_count; ++k) lead.Offer(entrants[k], world.CalcFitnessID(entrants[k]));
  return lead.Winner();
}

// `tournament_count` tournaments, one after the other; the winner of each
// makes one offspring.
template <typename ORG>
void TournamentSelect(World<ORG>& world, std::size_t entrant_count, std::size_t tournament_count) {
  for (std::size_t t = 0; t < tournament_count; ++t)
    world.Reproduce(TournamentWinner(world, entrant_count), 1);
}

// `parent_count` uniformly drawn parents, each making `copies` offspring.
template <typename ORG>
void RandomSelect(World<ORG>& world, std::size_t parent_count, std::size_t copies) {
  for (std::size_t p = 0; p < parent_count; ++p) world.Reproduce(RandomOccupiedIndex(world), copies);
}

}  // namespace kiv
