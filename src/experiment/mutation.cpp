#include "experiment/mutation.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Whether any of the sixteen draws at `draws` is below `bound`: four
// comparisons of four draws each, side by side.
inline bool AnyBelow16(const std::int32_t* draws, std::int32_t bound) {
  using Four = std::int32_t __attribute__((vector_size(16)));
  Four parts[4];
  std::memcpy(parts, draws, sizeof parts);
  const Four below = (parts[0] < bound) | (parts[1] < bound) | (parts[2] < bound) | (parts[3] < bound);
  std::uint64_t halves[2];
  std::memcpy(halves, &below, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The kernel that runs: calls `write(site, bit)` for each re-drawn site, in
// ascending order, and returns their number.  The bounds decide the draws
// as DrawChance would.  A block never holds more draws than there are sites
// left, each of which takes at least one, so no draw is taken beyond the
// ones the sites consume.
template <typename WRITE>
std::size_t ForEachRedraw(std::size_t sites, kiv::Random& random, RedrawBounds bounds, WRITE&& write) {
  constexpr std::size_t kBlock = 256;
  const std::int32_t redraw_bound = bounds.redraw;
  const std::int32_t one_bound = bounds.one;
  std::int32_t draws[kBlock];
  std::size_t count = 0;
  std::size_t site = 0;
  while (site < sites) {
    const std::size_t block = std::min(sites - site, kBlock);
    random.DrawRawBlock(draws, block);
    for (std::size_t j = 0; j < block; ++j, ++site) {
      // Most draws re-draw nothing: skip them sixteen at a time.
      while (j + 16 <= block && !AnyBelow16(draws + j, redraw_bound)) {
        j += 16;
        site += 16;
      }
      if (j == block) break;
      if (draws[j] >= redraw_bound) continue;
      const std::int32_t bit_draw = j + 1 < block ? draws[++j] : random.DrawRaw();
      write(site, bit_draw < one_bound);
      ++count;
    }
  }
  return count;
}

}  // namespace

std::size_t MutateSiteBySite(kiv::BitVector& genome, kiv::Random& random, double mut_rate) {
  std::size_t count = 0;
  for (std::size_t site = 0; site < genome.Length(); ++site) {
    if (!random.DrawChance(mut_rate)) continue;
    genome.WriteBit(site, random.DrawChance(0.5));
    ++count;
  }
  return count;
}

std::size_t MutateInBlocks(kiv::BitVector& genome, kiv::Random& random, double mut_rate) {
  return ForEachRedraw(genome.Length(), random, RedrawBounds(mut_rate),
                       [&genome](std::size_t site, bool bit) { genome.WriteBit(site, bit); });
}

// Genome lengths are N, a 32-bit setting, so every site fits the list.
std::size_t DrawRedraws(std::size_t sites, kiv::Random& random, RedrawBounds bounds,
                        std::vector<Redraw>& redraws) {
  return ForEachRedraw(sites, random, bounds, [&redraws](std::size_t site, bool bit) {
    redraws.push_back(Redraw{static_cast<std::uint32_t>(site), bit});
  });
}
