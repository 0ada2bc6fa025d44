#pragma once
// The genome: a bit string of fixed length stored in 64-bit words, bit 0 the
// lowest bit of word 0.
//
// Bits of the last word beyond Length() are always zero.  Equality, the
// Hamming distance and LowWord32 compare or read whole words and rely on it,
// and Words() promises it to callers that read windows straight from the
// array (the landscape) instead of bit by bit.  Every operation that could set
// such bits clears them before it returns.
//
// Preconditions, checked by assertions in debug builds: ReadBit, WriteBit and
// FlipBit take an index below Length(); or-assign takes a vector of the same
// length.  Outside them the array would be read or written out of bounds.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/failure.hpp"
#include "core/memory_size.hpp"

namespace kiv {

class CheckpointReader;
class CheckpointWriter;

class BitVector {
 public:
  using word_t = std::uint64_t;
  static constexpr std::size_t kWordBits = 64;

  // `bit_count` zero bits; no array at all for length 0.
  explicit BitVector(std::size_t bit_count = 0);
  BitVector(const BitVector& other);
  // Leaves `other` empty (length 0, no array).
  BitVector(BitVector&& other) noexcept;
  BitVector& operator=(const BitVector& other);
  BitVector& operator=(BitVector&& other) noexcept;
  ~BitVector() = default;

  std::size_t Length() const noexcept { return bit_count_; }

  bool ReadBit(std::size_t i) const {
    KIV_ASSERT(i < bit_count_);
    return (Data()[i / kWordBits] >> (i % kWordBits)) & 1u;
  }
  void WriteBit(std::size_t i, bool value) {
    KIV_ASSERT(i < bit_count_);
    const word_t mask = word_t{1} << (i % kWordBits);
    word_t& word = Data()[i / kWordBits];
    word = value ? (word | mask) : (word & ~mask);
  }
  void FlipBit(std::size_t i) {
    KIV_ASSERT(i < bit_count_);
    Data()[i / kWordBits] ^= word_t{1} << (i % kWordBits);
  }

  // Keeps bits below min(old, n); new bits are zero.  The array is kept when
  // the word count does not change.
  void SetLength(std::size_t n);

  // Shifts keep the length.  `<<` moves bit j to j + c (towards higher
  // positions), `>>` moves it to j - c; a negative count shifts the other way,
  // and a count of at least the length leaves all zeros.
  BitVector operator<<(std::int64_t c) const;
  BitVector operator>>(std::int64_t c) const;
  BitVector& operator<<=(std::int64_t c);
  BitVector& operator>>=(std::int64_t c);

  BitVector& operator|=(const BitVector& other);

  // Bits 0 to 31, bit 0 least significant; zeros above a shorter length.
  std::uint32_t LowWord32() const;

  // Equal lengths and equal bits.
  // Short genomes compare their words inline: a birth compares the
  // offspring with its parent, and a library call costs more than the words.
  bool operator==(const BitVector& other) const {
    if (bit_count_ != other.bit_count_) return false;
    const std::size_t words = NumWords();
    if (words > kInlineWords) return EqualWords(other);
    const word_t* mine = Data();
    const word_t* theirs = other.Data();
    word_t differ = 0;
    for (std::size_t w = 0; w < words; ++w) differ |= mine[w] ^ theirs[w];
    return differ == 0;
  }

  // A hash of the words, for the tables that find genomes: each word is
  // mixed in with a multiply and a shift.  Genomes of one length that hash
  // alike may still differ; the tables compare the words.
  std::uint64_t Hash() const noexcept {
    const word_t* words = Data();
    std::uint64_t hash = 0x9e3779b97f4a7c15ull;
    for (std::size_t w = 0; w < NumWords(); ++w) {
      hash ^= words[w];
      hash *= 0xbf58476d1ce4e5b9ull;
      hash ^= hash >> 31;
    }
    return hash;
  }

  // The length and the words; Load takes any length and keeps the bits
  // beyond it zero.
  void Save(CheckpointWriter& out) const;
  void Load(CheckpointReader& in);

  // One "0" or "1" per bit, bit Length() - 1 first.
  std::string ToString() const;
  // The same Length() characters written at `out`, without a string of
  // their own; returns the end of what it wrote.
  char* WriteText(char* out) const;

  // Sets the bits to the NumWords() words at `words`, bit 0 the lowest bit
  // of words[0]; bits beyond Length() are cleared.
  void AssignWords(const word_t* words);

  std::size_t NumWords() const noexcept { return WordsFor(bit_count_); }
  // What a vector of `bit_count` bits holds beyond the object itself.
  static std::uint64_t HeapBytes(std::size_t bit_count) {
    return WordsFor(bit_count) > kInlineWords ? HeapBlockBytes(WordsFor(bit_count) * sizeof(word_t)) : 0;
  }
  // nullptr for length 0; bits beyond Length() are 0.
  const word_t* Words() const noexcept { return Data(); }

 private:
  static std::size_t WordsFor(std::size_t bits) { return (bits + kWordBits - 1) / kWordBits; }

  void ShiftUp(std::uint64_t count);
  void ShiftDown(std::uint64_t count);
  void ClearBitsBeyondLength();

  // Genomes of up to kInlineWords words keep their words inside the object,
  // so that copying one (at every birth) allocates nothing; longer ones keep
  // them on the heap.  Inline words beyond NumWords() may hold stale values:
  // they are zeroed whenever the length grows over them.
  static constexpr std::size_t kInlineWords = 4;
  word_t* Data() noexcept { return heap_ ? heap_.get() : bit_count_ ? inline_ : nullptr; }
  const word_t* Data() const noexcept { return heap_ ? heap_.get() : bit_count_ ? inline_ : nullptr; }
  void CopyWordsFrom(const BitVector& other);
  bool EqualWords(const BitVector& other) const;

  std::size_t bit_count_ = 0;
  std::unique_ptr<word_t[]> heap_;
  word_t inline_[kInlineWords] = {};
};

// The textual form, as ToString().
std::ostream& operator<<(std::ostream& os, const BitVector& bits);

// Positions at which a, read from bit `offset` on, and b differ; every position
// of either vector outside their overlap counts as a difference.  A negative
// offset swaps the roles: the distance of b and a with the offset negated.
// Precondition (asserted): the offset is at most the length of the vector it
// indexes into (a, or b when the offset is negative).
std::uint64_t calc_hamming_distance(const BitVector& a, const BitVector& b, int offset = 0);

}  // namespace kiv
