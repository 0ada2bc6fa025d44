/*
 * Stores a string of bits in 64-bit words, bit 0 lowest in the first word, and shifts, copies,
 * compares, saves and prints it. Up to kInlineWords words live inside the object and longer
 * vectors on the heap, so a set heap_ marks the long form. The bits of the top word beyond the
 * length stay zero: whole-word comparison, growing and shifting down rely on it, so code that may
 * set such bits ends in ClearBitsBeyondLength. The Hamming distance of two vectors at an offset is
 * counted on the same words.
 */
#include "core/bit_vector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ostream>
#include <utility>

#include "core/checkpoint_io.hpp"
#include "core/failure.hpp"

namespace kiv {

namespace {

using word_t = BitVector::word_t;
constexpr std::size_t kWordBits = BitVector::kWordBits;

constexpr std::size_t kByteBits = 8;

// The text of each byte value, its highest bit first.
constexpr std::array<std::array<char, kByteBits>, 256> kByteText = [] {
  std::array<std::array<char, kByteBits>, 256> text{};
  for (std::size_t byte = 0; byte < text.size(); ++byte) {
    for (std::size_t k = 0; k < kByteBits; ++k) text[byte][k] = (byte >> (kByteBits - 1 - k)) & 1 ? '1' : '0';
  }
  return text;
}();

// Magnitude of a signed count without overflow for the most negative value.
std::uint64_t Magnitude(std::int64_t c) {
  // Subtracting in unsigned arithmetic keeps the lowest value defined: -2^63 gives 2^63, which no
  // int64_t can hold.
  return c < 0 ? 0u - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
}

// The 64 bits of `words` starting at bit `pos` (zeros beyond its last word).
word_t WordAt(const word_t* words, std::size_t word_count, std::size_t pos) {
  const std::size_t index = pos / kWordBits;
  const std::size_t shift = pos % kWordBits;
  word_t result = index < word_count ? words[index] >> shift : 0;
  // Position 70 takes the upper 58 bits of word 1 and the low 6 of word 2. A shift of 0 must skip
  // this, since shifting a 64-bit word by 64 is undefined.
  if (shift != 0 && index + 1 < word_count) result |= words[index + 1] << (kWordBits - shift);
  return result;
}

// Words of the overlap at once; an offset that is not a multiple of 64 reads
// each word of `a` as a window straddling two words.
std::uint64_t HammingDistance(const BitVector& a, const BitVector& b, std::uint64_t shift) {
  // A larger shift would wrap the subtraction below and make the overlap far too long.
  KIV_ASSERT(shift <= a.Length());
  const std::size_t overlap = std::min<std::size_t>(a.Length() - shift, b.Length());
  // Bits that face no partner count as differences. With 100 bits in a, 80 in b and a shift of 30,
  // the overlap is 70 and the count starts at 180 - 140 = 40: the low 30 bits of a and the top 10
  // of b.
  std::uint64_t count = a.Length() + b.Length() - 2 * overlap;

  const word_t* a_words = a.Words();
  const word_t* b_words = b.Words();
  const std::size_t full_words = overlap / kWordBits;
  const std::size_t tail_bits = overlap % kWordBits;
  if (shift == 0) {
    for (std::size_t w = 0; w < full_words; ++w) count += std::popcount(a_words[w] ^ b_words[w]);
  } else {
    for (std::size_t w = 0; w < full_words; ++w) {
      count += std::popcount(WordAt(a_words, a.NumWords(), shift + w * kWordBits) ^ b_words[w]);
    }
  }
  // The last partial word is masked because either vector may go on past the overlap. Without tail
  // bits, b may have no word at this index, so it isn't read.
  if (tail_bits != 0) {
    const word_t mask = (word_t{1} << tail_bits) - 1;
    const word_t a_tail = WordAt(a_words, a.NumWords(), shift + full_words * kWordBits);
    count += std::popcount((a_tail ^ b_words[full_words]) & mask);
  }
  return count;
}

}  // namespace

BitVector::BitVector(std::size_t bit_count) : bit_count_(bit_count) {
  // make_unique value-initializes the array, so a long vector starts as all zeros.
  if (NumWords() > kInlineWords) heap_ = std::make_unique<word_t[]>(NumWords());
}

// Takes over other's length and words; the heap array is reused when it has
// the right size.
void BitVector::CopyWordsFrom(const BitVector& other) {
  if (other.heap_) {
    // NumWords() still reflects the old length here, so bit_count_ may change only after this
    // test. Allocating first also leaves the vector untouched if the allocation throws.
    if (!heap_ || NumWords() != other.NumWords()) {
      heap_ = std::make_unique_for_overwrite<word_t[]>(other.NumWords());
    }
    bit_count_ = other.bit_count_;
    std::copy_n(other.heap_.get(), NumWords(), heap_.get());
    return;
  }
  heap_.reset();
  bit_count_ = other.bit_count_;
  std::copy_n(other.inline_, kInlineWords, inline_);
}

BitVector::BitVector(const BitVector& other) { CopyWordsFrom(other); }

// Nothing is allocated, and the source is left with length 0 and no heap array. Its stale inline
// words do no harm, as SetLength zeroes what it doesn't keep.
BitVector::BitVector(BitVector&& other) noexcept
    : bit_count_(std::exchange(other.bit_count_, 0)), heap_(std::move(other.heap_)) {
  std::copy_n(other.inline_, kInlineWords, inline_);
}

BitVector& BitVector::operator=(const BitVector& other) {
  if (this != &other) CopyWordsFrom(other);
  return *this;
}

BitVector& BitVector::operator=(BitVector&& other) noexcept {
  if (this != &other) {
    bit_count_ = std::exchange(other.bit_count_, 0);
    heap_ = std::move(other.heap_);
    std::copy_n(other.inline_, kInlineWords, inline_);
  }
  return *this;
}

// Keeps the low bits that fit and adds zeros when growing. The storage form changes when the word
// count crosses kInlineWords; the old words are copied before their array is released.
void BitVector::SetLength(std::size_t n) {
  const std::size_t old_words = NumWords();
  const std::size_t new_words = WordsFor(n);
  const std::size_t kept = std::min(old_words, new_words);
  if (new_words > kInlineWords) {
    if (!heap_ || new_words != old_words) {
      std::unique_ptr<word_t[]> fresh = std::make_unique<word_t[]>(new_words);
      std::copy_n(Data(), kept, fresh.get());
      heap_ = std::move(fresh);
    }
  } else {
    if (heap_) {
      std::copy_n(heap_.get(), kept, inline_);
      heap_.reset();
    }
    std::fill(inline_ + kept, inline_ + kInlineWords, word_t{0});
  }
  bit_count_ = n;
  ClearBitsBeyondLength();
}

void BitVector::Save(CheckpointWriter& out) const {
  out.U64(bit_count_);
  out.Values(Data(), NumWords());
}

void BitVector::Load(CheckpointReader& in) {
  const std::uint64_t bits = in.U64();
  const std::size_t words = in.Count(sizeof(word_t));
  // Counted without the sum of WordsFor, which a length near 2^64 wraps.
  if (words != bits / kWordBits + (bits % kWordBits != 0 ? 1 : 0))
    throw Refusal(in.Label() + " holds a genome whose words do not match its length");
  // Sizes the storage for exactly the number of words just checked, so the raw read fills it
  // without overrunning.
  SetLength(bits);
  in.Raw(Data(), words * sizeof(word_t));
  // SetLength masked the top word before the read, so stray high bits in the stored words must be
  // cleared again.
  ClearBitsBeyondLength();
}

void BitVector::ClearBitsBeyondLength() {
  const std::size_t used = bit_count_ % kWordBits;
  // For 70 bits, used is 6 and the top word keeps its low 6 bits. At 0 the top word is full or the
  // vector is empty, where NumWords() - 1 would wrap.
  if (used != 0) Data()[NumWords() - 1] &= (word_t{1} << used) - 1;
}

void BitVector::ShiftUp(std::uint64_t count) {
  const std::size_t word_count = NumWords();
  // Returning early also keeps word_shift below word_count in the code that follows.
  if (count >= bit_count_) {
    std::fill_n(Data(), word_count, word_t{0});
    return;
  }
  const std::size_t word_shift = count / kWordBits;
  const std::size_t bit_shift = count % kWordBits;
  // Goes from the top word down, because each word is built from lower ones that must still hold
  // their old values. A count of 70 makes word 2 from word 1 << 6 and word 0 >> 58.
  for (std::size_t i = word_count; i-- > word_shift;) {
    const std::size_t from = i - word_shift;
    word_t word = Data()[from] << bit_shift;
    if (bit_shift != 0 && from > 0) word |= Data()[from - 1] >> (kWordBits - bit_shift);
    Data()[i] = word;
  }
  std::fill_n(Data(), word_shift, word_t{0});
  ClearBitsBeyondLength();
}

void BitVector::ShiftDown(std::uint64_t count) {
  const std::size_t word_count = NumWords();
  if (count >= bit_count_) {
    std::fill_n(Data(), word_count, word_t{0});
    return;
  }
  const std::size_t word_shift = count / kWordBits;
  const std::size_t bit_shift = count % kWordBits;
  // Bits beyond the length are zero, so what moves down from there is zero too.
  for (std::size_t i = 0; i + word_shift < word_count; ++i) {
    const std::size_t from = i + word_shift;
    word_t word = Data()[from] >> bit_shift;
    if (bit_shift != 0 && from + 1 < word_count) word |= Data()[from + 1] << (kWordBits - bit_shift);
    Data()[i] = word;
  }
  std::fill_n(Data() + (word_count - word_shift), word_shift, word_t{0});
}

BitVector& BitVector::operator<<=(std::int64_t c) {
  if (c < 0) {
    ShiftDown(Magnitude(c));
  } else {
    ShiftUp(Magnitude(c));
  }
  return *this;
}

BitVector& BitVector::operator>>=(std::int64_t c) {
  if (c < 0) {
    ShiftUp(Magnitude(c));
  } else {
    ShiftDown(Magnitude(c));
  }
  return *this;
}

BitVector BitVector::operator<<(std::int64_t c) const {
  BitVector result(*this);
  result <<= c;
  return result;
}

BitVector BitVector::operator>>(std::int64_t c) const {
  BitVector result(*this);
  result >>= c;
  return result;
}

BitVector& BitVector::operator|=(const BitVector& other) {
  // With equal lengths both operands are zero beyond the end, so the result needs no masking.
  KIV_ASSERT(other.bit_count_ == bit_count_);
  for (std::size_t i = 0; i < NumWords(); ++i) Data()[i] |= other.Data()[i];
  return *this;
}

std::uint32_t BitVector::LowWord32() const { return bit_count_ ? static_cast<std::uint32_t>(Data()[0]) : 0u; }

// Compares only this vector's words and not the lengths: the caller must make sure that the
// lengths agree.
bool BitVector::EqualWords(const BitVector& other) const {
  return std::equal(Data(), Data() + NumWords(), other.Data());
}

std::string BitVector::ToString() const {
  std::string text(bit_count_, '0');
  WriteText(text.data());
  return text;
}

// The bits above the highest whole byte one at a time, then a byte's eight
// characters at once from a table, the byte's highest bit first.
char* BitVector::WriteText(char* out) const {
  const word_t* words = Data();
  std::size_t bit = bit_count_;
  // Leaves bit a multiple of 8, so no byte read below straddles two words. For 13 bits, this
  // writes bits 12 to 8 and the table supplies bits 7 to 0.
  for (; bit % kByteBits != 0; ++out) *out = ReadBit(--bit) ? '1' : '0';
  while (bit > 0) {
    bit -= kByteBits;
    const std::size_t byte = (words[bit / kWordBits] >> (bit % kWordBits)) & 0xFF;
    std::memcpy(out, kByteText[byte].data(), kByteBits);
    out += kByteBits;
  }
  // Points just past the last character; no terminator is written, and the buffer needs room for
  // one character per bit.
  return out;
}

// Keeps the current length, so `words` must hold at least NumWords() words.
void BitVector::AssignWords(const word_t* words) {
  std::copy_n(words, NumWords(), Data());
  ClearBitsBeyondLength();
}

std::ostream& operator<<(std::ostream& os, const BitVector& bits) { return os << bits.ToString(); }

std::uint64_t calc_hamming_distance(const BitVector& a, const BitVector& b, int offset) {
  // A negative offset swaps the roles: at -3, bit 0 of a faces bit 3 of b. The size of the offset
  // may not exceed the length of the vector being shifted.
  return offset < 0 ? HammingDistance(b, a, Magnitude(offset)) : HammingDistance(a, b, Magnitude(offset));
}

}  // namespace kiv
