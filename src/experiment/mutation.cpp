#include "experiment/mutation.hpp"

#include <algorithm>
#include <cstdint>

namespace {

// The first set bit at or after `from` among the `limit` bits of `words`,
// or `limit` when there is none; bits past `limit` are zero.
inline std::size_t NextMarked(const std::uint64_t* words, std::size_t from, std::size_t limit) {
  if (from >= limit) return limit;
  std::size_t word = from / 64;
  std::uint64_t bits = words[word] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++word * 64 >= limit) return limit;
    bits = words[word];
  }
  return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// The kernel that runs: calls `write(site, bit)` for each re-drawn site, in
// ascending order, and returns their number.  The bounds decide the draws
// as DrawChance would.  A block never holds more draws than there are sites
// left, each of which takes at least one, so no draw is taken beyond the
// ones the sites consume.  Most draws re-draw nothing (all but one in 200 at
// the default rate): the draws below the re-draw bound are marked in a mask
// first, and the walk goes from one mark to the next; a re-drawn site's bit
// draw is the draw after its mark, whose own mark, if any, is passed over.
template <typename WRITE>
std::size_t ForEachRedraw(std::size_t sites, kiv::Random& random, RedrawBounds bounds, WRITE&& write) {
  constexpr std::size_t kBlock = 256;
  const std::int32_t redraw_bound = bounds.redraw;
  const std::int32_t one_bound = bounds.one;
  std::int32_t draws[kBlock];
  std::uint64_t marks[kBlock / 64];
  std::size_t count = 0;
  std::size_t site = 0;
  while (site < sites) {
    const std::size_t block = std::min(sites - site, kBlock);
    random.DrawRawBlock(draws, block);
    kiv::Random::MarkBelow(draws, block, redraw_bound, marks);
    // Every draw before `next` is a site's draw or a bit draw already read.
    std::size_t next = 0;
    while (true) {
      const std::size_t redraw = NextMarked(marks, next, block);
      site += redraw - next;
      if (redraw == block) break;
      const std::int32_t bit_draw = redraw + 1 < block ? draws[redraw + 1] : random.DrawRaw();
      write(site, bit_draw < one_bound);
      ++count;
      ++site;
      next = std::min(redraw + 2, block);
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
