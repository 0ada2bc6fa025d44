#include "phylogeny/phylogeny_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/bit_vector.hpp"
#include "phylogeny/systematics.hpp"

namespace kiv {
namespace {

using Sys = Systematics<BitVector, BitVector>;

BitVector Genome(std::uint32_t bits) {
  BitVector genome(8);
  for (std::size_t i = 0; i < 8; ++i) genome.WriteBit(i, (bits >> i) & 1u);
  return genome;
}

// A root with two organisms; its child died out at update 5000000 but keeps
// a living child born at update 4000000000, past the range %g prints whole.
TEST(PhylogenyTable, ListsActiveAndAncestorTaxaInIdOrderWithWholeTimes) {
  Sys sys([](const BitVector& genome) { return genome; });
  BitVector root_genome = Genome(0b1);
  auto root = sys.AddOrg(root_genome, -1, nullptr, 0, false);
  sys.AddOrg(root_genome, -1, root, 2, false);
  BitVector middle_genome = Genome(0b110);
  auto middle = sys.AddOrg(middle_genome, -1, root, 3, false);
  BitVector leaf_genome = Genome(0b10000110);
  sys.AddOrg(leaf_genome, -1, middle, 4000000000u, false);
  sys.RemoveOrg(middle, 5000000);
  ASSERT_EQ(sys.GetNumAncestors(), 1u);

  std::ostringstream out;
  WritePhylogenyTable(out, sys);
  EXPECT_EQ(out.str(),
            "id,ancestor_list,origin_time,destruction_time,num_orgs,lifetime_orgs,depth,genome\n"
            "1,[],0,,2,2,0,00000001\n"
            "2,[1],3,5000000,0,1,1,00000110\n"
            "3,[2],4000000000,,1,1,2,10000110\n");
}

}  // namespace
}  // namespace kiv
