/*
 * Checks BitVector and calc_hamming_distance, largely by comparing their results with slow
 * references that work one bit at a time. RandomBits and FromString build the inputs,
 * ShiftedUpBitByBit and HammingBitByBit give the expected answers, and ExpectCleanTail looks at
 * the unused bits of the last word. The generators have fixed seeds, so a failure repeats, and
 * many lengths sit next to multiples of 64, where the number of words changes. The range checks at
 * the end are built only when NDEBUG is not defined.
 */
#include "core/bit_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/random.hpp"

namespace kiv {
namespace {

// Takes one draw per bit from bit 0 up, so adding or reordering calls on the same generator
// changes the contents of all later vectors.
BitVector RandomBits(std::size_t length, Random& random) {
  BitVector bits(length);
  for (std::size_t i = 0; i < length; ++i) bits.WriteBit(i, random.DrawChance(0.5));
  return bits;
}

// The last character becomes bit 0, so a literal reads like a binary number: "10110" sets bits 1,
// 2 and 4.
BitVector FromString(const std::string& text) {
  BitVector bits(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bits.WriteBit(i, text[text.size() - 1 - i] == '1');
  return bits;
}

// Bits of the last word beyond the length must stay zero.
void ExpectCleanTail(const BitVector& bits) {
  // A multiple of 64 leaves no spare bits to check; for length 0 this also avoids indexing word
  // NumWords() - 1 of a null array.
  if (bits.Length() % 64 == 0) return;
  EXPECT_EQ(bits.Words()[bits.NumWords() - 1] >> (bits.Length() % 64), 0u) << bits;
}

// The shift as the text defines it, one bit at a time.
BitVector ShiftedUpBitByBit(const BitVector& bits, std::int64_t c) {
  BitVector result(bits.Length());
  const auto n = static_cast<std::int64_t>(bits.Length());
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t to = j + c;
    // Bits that leave 0..n-1 are dropped and places nothing reaches stay zero: with n = 5 and c =
    // 2, bit 3 would go to 5 and is lost.
    if (to >= 0 && to < n) result.WriteBit(to, bits.ReadBit(j));
  }
  return result;
}

// Lays bit i + offset of a against bit i of b. The offset must lie between -b.Length() and
// a.Length(), or the unsigned subtraction below wraps around.
std::uint64_t HammingBitByBit(const BitVector& a, const BitVector& b, int offset) {
  if (offset < 0) return HammingBitByBit(b, a, -offset);
  const std::size_t overlap = std::min(a.Length() - offset, b.Length());
  // Each bit without a partner counts as a difference: lengths 8 and 5 at offset 3 overlap in 5
  // bits, so the count starts at 13 - 10 = 3.
  std::uint64_t count = a.Length() + b.Length() - 2 * overlap;
  for (std::size_t i = 0; i < overlap; ++i) count += a.ReadBit(i + offset) != b.ReadBit(i);
  return count;
}

TEST(BitVector, WordCountFollowsTheLengthAndBitSixtyFourOpensTheSecondWord) {
  struct Case {
    std::size_t length;
    std::size_t words;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {200, 4}};
  for (const Case& c : cases) EXPECT_EQ(BitVector(c.length).NumWords(), c.words) << c.length;

  BitVector bits(65);
  bits.WriteBit(64, true);
  EXPECT_EQ(bits.Words()[0], 0u);
  EXPECT_EQ(bits.Words()[1], 1u);
  bits.FlipBit(64);
  bits.FlipBit(3);
  EXPECT_EQ(bits.Words()[1], 0u);
  EXPECT_TRUE(bits.ReadBit(3));
  bits.WriteBit(3, false);
  // Each bit set above has been cleared again, so the vector must equal a fresh one of the same
  // length.
  EXPECT_EQ(bits, BitVector(65));
}

TEST(BitVector, AnEmptyVectorHasNoArrayAndStaysEmptyThroughCopyAndMove) {
  BitVector empty;
  EXPECT_EQ(empty.Words(), nullptr);
  BitVector copy(empty);
  EXPECT_EQ(copy.Words(), nullptr);
  EXPECT_EQ(copy.Length(), 0u);
  EXPECT_EQ(copy.ToString(), "");
  EXPECT_EQ(copy.LowWord32(), 0u);

  BitVector full = FromString("1011");
  BitVector moved(std::move(full));
  EXPECT_EQ(moved.ToString(), "1011");
  // Reading the moved-from vector is deliberate: a move has to leave it empty, with length 0 and
  // no array.
  EXPECT_EQ(full.Length(), 0u);
  EXPECT_EQ(full.Words(), nullptr);
  moved = empty;
  EXPECT_EQ(moved.Words(), nullptr);
}

TEST(BitVector, CopiesOwnTheirWords) {
  Random random(5);
  BitVector original = RandomBits(130, random);
  BitVector copy(original);
  EXPECT_NE(copy.Words(), original.Words());
  EXPECT_EQ(copy, original);
  // Bit 129 is the last one, in the third word. If the copy shared its words, the flip would show
  // in both and they would still compare equal.
  copy.FlipBit(129);
  EXPECT_NE(copy, original);

  // Assignment takes over the length too: this vector goes from 3 bits to 130 and then down to 2.
  BitVector assigned(3);
  assigned = original;
  EXPECT_EQ(assigned, original);
  assigned = BitVector(2);
  EXPECT_EQ(assigned.Length(), 2u);
}

TEST(BitVector, EqualityNeedsEqualLengths) {
  // All these bits are zero, and 5 and 6 bits fill the same number of words, so only the length
  // tells the vectors apart.
  EXPECT_NE(BitVector(5), BitVector(6));
  EXPECT_NE(BitVector(64), BitVector(65));
  EXPECT_EQ(BitVector(0), BitVector(0));
  EXPECT_EQ(FromString("0110"), FromString("0110"));
  EXPECT_NE(FromString("0110"), FromString("0111"));
}

TEST(BitVector, TextGoesFromTheHighestBitDown) {
  BitVector bits(4);
  bits.WriteBit(0, true);
  EXPECT_EQ(bits.ToString(), "0001");
  std::ostringstream os;
  os << FromString("1100101");
  EXPECT_EQ(os.str(), "1100101");
}

// The text by bytes against the text bit by bit, at every length to past
// four words (whole bytes, part bytes, whole and part words, inline and on
// the heap), written in place after other text; and words assigned whole
// keep the bits beyond the length clear.
TEST(BitVector, TextAndAssignedWordsMatchTheBitByBitDefinitionAtEveryLength) {
  Random random(31);
  for (std::size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    const BitVector bits = RandomBits(length, random);
    std::string plain;
    for (std::size_t i = length; i > 0; --i) plain += bits.ReadBit(i - 1) ? '1' : '0';
    EXPECT_EQ(bits.ToString(), plain);
    // The text around the gap shows that WriteText writes exactly `length` characters, with no
    // terminator after them, and returns the position just past the last.
    std::string written = "x," + std::string(length, '?') + ",y";
    EXPECT_EQ(bits.WriteText(written.data() + 2), written.data() + 2 + length);
    EXPECT_EQ(written, "x," + plain + ",y");

    // The top bit of every word set, beyond the length too.
    std::vector<BitVector::word_t> words(bits.NumWords());
    for (std::size_t w = 0; w < words.size(); ++w) words[w] = bits.Words()[w] | BitVector::word_t{1} << 63;
    BitVector assigned(length);
    // At length 70 the forced top bit of the second word is bit 127, beyond the length, so
    // AssignWords has to clear it; bit 63 is within the length and stays set.
    assigned.AssignWords(words.data());
    ExpectCleanTail(assigned);
    for (std::size_t i = 0; i < length; ++i)
      ASSERT_EQ(assigned.ReadBit(i), i % 64 == 63 || bits.ReadBit(i)) << i;
  }
}

TEST(BitVector, LowWord32ReadsTheFirstThirtyTwoBits) {
  EXPECT_EQ(FromString("10110").LowWord32(), 0b10110u);
  BitVector wide(100);
  wide.WriteBit(31, true);
  wide.WriteBit(32, true);
  wide.WriteBit(0, true);
  // Bit 32 is the first one outside the low half and must not show; bits 0 and 31 alone give this
  // value.
  EXPECT_EQ(wide.LowWord32(), 0x80000001u);
}

TEST(BitVector, ShiftingSeventyBitsUpByTenDropsTheTopAndKeepsTheTailClean) {
  BitVector bits(70);
  for (std::size_t i = 0; i < 70; ++i) bits.WriteBit(i, true);
  const BitVector shifted = bits << 10;
  for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(shifted.ReadBit(i), i >= 10) << i;
  // Of the second word only 70 - 64 = 6 bits are in use, so whatever remains after this shift lies
  // beyond the length.
  EXPECT_EQ(shifted.Words()[1] >> 6, 0u);
  EXPECT_EQ(bits >> -10, shifted);
}

TEST(BitVector, ShiftsMatchTheBitByBitDefinitionForEveryCount) {
  Random random(11);
  for (std::size_t length : {1u, 63u, 64u, 65u, 70u, 130u, 200u}) {
    const BitVector bits = RandomBits(length, random);
    const auto n = static_cast<std::int64_t>(length);
    // Going two past the length both ways covers shifts by exactly the length and by more, which
    // must leave only zeros.
    for (std::int64_t c = -n - 2; c <= n + 2; ++c) {
      const BitVector expected = ShiftedUpBitByBit(bits, c);
      BitVector up = bits << c;
      BitVector down = bits >> -c;
      ASSERT_EQ(up, expected) << "length " << length << " count " << c;
      ASSERT_EQ(down, expected) << "length " << length << " count " << c;
      ExpectCleanTail(up);
      // Shifting in place reads and writes the same array, so a wrong word order would overwrite
      // words before they are read.
      BitVector in_place(bits);
      in_place <<= c;
      ASSERT_EQ(in_place, expected);
      in_place = bits;
      in_place >>= -c;
      ASSERT_EQ(in_place, expected);
    }
    // INT64_MIN has no positive counterpart in 64 bits, so a shift that simply negated its count
    // would overflow here.
    EXPECT_EQ(bits << INT64_MIN, BitVector(length));
    EXPECT_EQ(bits >> INT64_MIN, BitVector(length));
    EXPECT_EQ(bits << INT64_MAX, BitVector(length));
  }
}

TEST(BitVector, SetLengthKeepsTheCommonBitsAndZeroesTheRest) {
  Random random(21);
  for (std::size_t from : {0u, 5u, 64u, 70u, 128u}) {
    for (std::size_t to : {0u, 3u, 64u, 65u, 100u, 129u}) {
      const BitVector bits = RandomBits(from, random);
      BitVector resized(bits);
      resized.SetLength(to);
      ASSERT_EQ(resized.Length(), to);
      ASSERT_EQ(resized.NumWords(), (to + 63) / 64);
      // When the vector grows, the bits from `from` upward must read as zero; when it shrinks,
      // only the first `to` bits remain.
      for (std::size_t i = 0; i < to; ++i) ASSERT_EQ(resized.ReadBit(i), i < from && bits.ReadBit(i));
      ExpectCleanTail(resized);
      if (to == 0) {
        EXPECT_EQ(resized.Words(), nullptr);
      }
    }
  }
}

TEST(BitVector, DoublingTheLengthAndOrringTheShiftedCopyWritesTheGenomeTwice) {
  Random random(8);
  for (std::size_t n : {7u, 32u, 64u, 70u}) {
    const BitVector genome = RandomBits(n, random);
    BitVector twice(genome);
    // The length has to grow first: a shift keeps the length, so shifting n bits up by n would
    // otherwise drop them all.
    twice.SetLength(2 * n);
    twice |= twice << static_cast<std::int64_t>(n);
    EXPECT_EQ(twice.ToString(), genome.ToString() + genome.ToString());
  }
}

TEST(BitVector, HammingDistanceCountsOverhangsAndIgnoresArgumentOrder) {
  const BitVector five = FromString("10110");
  const BitVector eight = FromString("11110110");
  EXPECT_EQ(calc_hamming_distance(five, five), 0u);
  // The low five bits of `eight` are "10110", equal to `five`, so the distance is just the three
  // overhanging bits.
  EXPECT_EQ(calc_hamming_distance(five, eight), 3u);
  EXPECT_EQ(calc_hamming_distance(eight, five), 3u);
  EXPECT_EQ(calc_hamming_distance(five, FromString("01001")), 5u);
  EXPECT_EQ(calc_hamming_distance(BitVector(), BitVector()), 0u);
  // Offset 3 into `eight` overlaps "11110" with "10110".
  EXPECT_EQ(calc_hamming_distance(eight, five, 3), 1u + 3u);
  EXPECT_EQ(calc_hamming_distance(five, eight, -3), 4u);
  // At offset 8 `five` starts just past the end of `eight`; nothing overlaps and all 8 + 5 bits
  // count.
  EXPECT_EQ(calc_hamming_distance(eight, five, 8), 13u);
}

TEST(BitVector, HammingDistanceMatchesTheBitByBitDefinitionForEveryOffset) {
  Random random(13);
  const std::size_t lengths[] = {0, 1, 63, 64, 65, 130, 200};
  for (std::size_t la : lengths) {
    for (std::size_t lb : lengths) {
      const BitVector a = RandomBits(la, random);
      const BitVector b = RandomBits(lb, random);
      // Both ends of the range are included; there the vectors only touch and the overlap is
      // empty. The casts come before the negation because the lengths are unsigned.
      for (int offset = -static_cast<int>(lb); offset <= static_cast<int>(la); ++offset) {
        ASSERT_EQ(calc_hamming_distance(a, b, offset), HammingBitByBit(a, b, offset))
            << la << " " << lb << " offset " << offset;
        ASSERT_EQ(calc_hamming_distance(b, a, -offset), calc_hamming_distance(a, b, offset));
      }
    }
  }
}

#ifndef NDEBUG
TEST(BitVector, OutOfRangeAccessIsAnInternalError) {
  BitVector bits(64);
  EXPECT_THROW(bits.ReadBit(64), InternalError);
  EXPECT_THROW(bits.WriteBit(100, true), InternalError);
  EXPECT_THROW(bits.FlipBit(64), InternalError);
  EXPECT_THROW(BitVector(0).ReadBit(0), InternalError);
  EXPECT_THROW(bits |= BitVector(65), InternalError);
  // Offsets may go from minus the second length to the first length, here -8 to 5, so 6 and -9 are
  // each one step too far.
  EXPECT_THROW(calc_hamming_distance(BitVector(5), BitVector(8), 6), InternalError);
  EXPECT_THROW(calc_hamming_distance(BitVector(5), BitVector(8), -9), InternalError);
}
#endif

}  // namespace
}  // namespace kiv
