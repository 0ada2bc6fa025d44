// The binary form of checkpoints: values read back as written, a checksum
// fed in pieces as fed whole, and reads past the end refused, never
// allocated for.

#include "core/checkpoint_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/bit_vector.hpp"
#include "core/failure.hpp"
#include "core/random.hpp"

namespace {

// Values must be read in the order they were written; AtEnd then shows that the reads used up
// exactly the bytes written.
TEST(CheckpointIo, ValuesReadBackAsWrittenToTheBit) {
  kiv::CheckpointWriter out;
  out.U8(7);
  out.Bool(true);
  out.U32(4000000000u);
  out.U64(~std::uint64_t{0});
  out.I32(-5);
  out.F64(-0.0);
  out.F64(std::numeric_limits<double>::quiet_NaN());
  out.F64(0.1);
  out.Text("fitness.csv");
  const std::vector<std::int8_t> sites{-1, 0, 1};
  out.Values(sites.data(), sites.size());
  kiv::CheckpointReader in(out.Bytes(), "test");
  EXPECT_EQ(in.U8(), 7);
  EXPECT_TRUE(in.Bool());
  EXPECT_EQ(in.U32(), 4000000000u);
  EXPECT_EQ(in.U64(), ~std::uint64_t{0});
  EXPECT_EQ(in.I32(), -5);
  // Negative zero equals 0.0 and a NaN equals nothing, so EXPECT_EQ could not show that these two
  // came back right.
  EXPECT_TRUE(std::signbit(in.F64()));
  EXPECT_TRUE(std::isnan(in.F64()));
  EXPECT_EQ(in.F64(), 0.1);
  EXPECT_EQ(in.Text(), "fitness.csv");
  EXPECT_EQ(in.Values<std::int8_t>(), sites);
  EXPECT_TRUE(in.AtEnd());
}

TEST(CheckpointIo, ReadingPastTheEndIsRefusedAsCutShort) {
  kiv::CheckpointWriter out;
  out.U64(std::uint64_t{1} << 60);  // a length no bytes follow
  for (int cut = 0; cut <= 8; cut += 4) {
    kiv::CheckpointReader in(std::string_view(out.Bytes()).substr(0, out.Bytes().size() - cut), "x.nkoee");
    try {
      // With nothing cut, the length reads fine and Values must refuse the missing elements; with
      // 4 or 8 bytes cut, U64 itself lacks its eight bytes.
      cut == 0 ? static_cast<void>(in.Values<std::uint64_t>()) : static_cast<void>(in.U64());
      ADD_FAILURE() << "read past the end";
    } catch (const kiv::Refusal& refusal) {
      EXPECT_STREQ(refusal.what(), "x.nkoee is cut short");
    }
  }
}

TEST(CheckpointIo, AWriterWithASinkHandsOverEveryByteInWholeWords) {
  std::string handed;
  std::vector<std::size_t> pieces;
  kiv::CheckpointWriter out([&](std::string_view piece) {
    handed.append(piece);
    pieces.push_back(piece.size());
  });
  kiv::CheckpointWriter whole;
  // Each round adds 5 bytes, 1.5 million in all, so the writes keep falling out of step with
  // 8-byte words and the sink is called more than once.
  for (int i = 0; i < 300000; ++i) {
    for (kiv::CheckpointWriter* writer : {&out, &whole}) {
      writer->U8(static_cast<std::uint8_t>(i));
      writer->U32(static_cast<std::uint32_t>(i));
    }
  }
  // The comparison has to wait for Finish, which hands over what is still held back.
  out.Finish();
  EXPECT_EQ(handed, whole.Bytes());
  ASSERT_GT(pieces.size(), 1u);
  kiv::Checksum in_pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Only the last piece may end within a word, so it is left out of this check.
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(pieces[i] % 8, 0u);
    }
    in_pieces.Update(std::string_view(handed).substr(at, pieces[i]));
    at += pieces[i];
  }
  kiv::Checksum at_once;
  at_once.Update(handed);
  EXPECT_EQ(in_pieces.Value(), at_once.Value());
  std::string flipped = handed;
  flipped[flipped.size() - 1] ^= 1;
  kiv::Checksum of_flipped;
  of_flipped.Update(flipped);
  EXPECT_NE(of_flipped.Value(), at_once.Value());
}

TEST(CheckpointIo, ARestoredGeneratorAndGenomeGoOnAsTheOriginals) {
  kiv::Random random(12345);
  // Moves the generator well past its seed, so restoring the seed alone would not reproduce the
  // draws compared below.
  for (int i = 0; i < 1000; ++i) random.DrawRaw();
  kiv::BitVector genome(300);
  for (std::size_t i = 0; i < genome.Length(); i += 7) genome.WriteBit(i, true);
  kiv::CheckpointWriter out;
  random.Save(out);
  genome.Save(out);
  kiv::CheckpointReader in(out.Bytes(), "test");
  kiv::Random restored(1);
  restored.Load(in);
  // Starts with another length than the saved 300 bits, so Load has to replace the length along
  // with the contents.
  kiv::BitVector restored_genome(5);
  restored_genome.Load(in);
  EXPECT_EQ(restored_genome, genome);
  EXPECT_EQ(restored.GetEffectiveSeed(), random.GetEffectiveSeed());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(restored.DrawRaw(), random.DrawRaw()) << "draw " << i;
}

}  // namespace
