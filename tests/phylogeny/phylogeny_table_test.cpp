#include "phylogeny/phylogeny_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/random.hpp"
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

// The row as the stream prints each field, one at a time.
template <typename TAXON>
std::string RowByStream(const TAXON& taxon) {
  std::ostringstream row;
  row << taxon.GetID() << ",[";
  if (taxon.GetParent()) row << taxon.GetParent()->GetID();
  row << "]," << static_cast<std::uint64_t>(taxon.GetOriginationTime()) << ',';
  if (std::isfinite(taxon.GetDestructionTime()))
    row << static_cast<std::uint64_t>(taxon.GetDestructionTime());
  row << ',' << taxon.GetNumOrgs() << ',' << taxon.GetLifetimeOrgs() << ',' << taxon.GetDepth() << ','
      << taxon.GetInfo() << '\n';
  return row.str();
}

// A tree of some 400 taxa with genomes of 1000 bits: rows taken many batches at
// a time and written in several pieces, active and ancestor taxa
// interleaved, update numbers up to 2^40, each row as the stream would
// print its fields.
TEST(PhylogenyTable, ManyLongRowsAreWrittenAsTheStreamPrintsThem) {
  Sys sys([](const BitVector& genome) { return genome; });
  Random random(12);
  std::vector<Ptr<Sys::taxon_t>> taxa;
  for (std::uint64_t i = 0; i < 300; ++i) {
    BitVector genome(1000);
    for (std::size_t bit = 0; bit < genome.Length(); ++bit) genome.WriteBit(bit, random.DrawChance(0.5));
    const Ptr<Sys::taxon_t> parent = taxa.empty() ? nullptr : taxa[random.DrawBelow(taxa.size())];
    taxa.push_back(sys.AddOrg(genome, -1, parent, i << (i % 41), false));
    if (i % 3 == 0) sys.AddOrg(genome, -1, parent, i, false);
  }
  for (std::uint64_t i = 0; i < taxa.size(); i += 2) sys.RemoveOrg(taxa[i], 7 * i);
  ASSERT_GT(sys.GetNumAncestors(), 50u);

  std::vector<Ptr<Sys::taxon_t>> in_tree;
  for (const auto* set : {&sys.GetActive(), &sys.GetAncestors()}) {
    for (const auto taxon : *set) in_tree.push_back(taxon);
  }
  std::sort(in_tree.begin(), in_tree.end(), [](auto a, auto b) { return a->GetID() < b->GetID(); });
  std::string expected = std::string(kPhylogenyHeader) + '\n';
  for (const auto taxon : in_tree) expected += RowByStream(*taxon);
  const std::size_t rows = in_tree.size();
  ASSERT_GT(rows, 100u);
  ASSERT_GT(expected.size(), std::size_t{3} << 16);
  std::ostringstream out;
  WritePhylogenyTable(out, sys);
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace kiv
