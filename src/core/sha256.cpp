/*
 * Hashes a byte stream block by block and wraps this for whole files. Add passes full 64-byte
 * blocks to Compress and holds a remainder in block_ until later bytes complete it. Compress
 * updates state_ through one of two interchangeable block functions. HexDigest sends the padding
 * through Add too, which alters the state and the byte count, so it can be called only once, after
 * the last Add. DigestFile runs that sequence over a file read in chunks.
 */
#include "core/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "core/cpu_features.hpp"
#include "core/failure.hpp"

namespace kiv {

namespace {

// Entry i belongs to round i; the extension variant loads entries 4q to 4q + 3 together, so the
// order matters to both variants.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Built by shifts, so the result depends neither on the host's byte order nor on alignment: bytes
// 61 62 63 80 give 0x61626380. Each byte is widened first, because a shift by 24 of a promoted int
// could reach its sign bit.
std::uint32_t BigEndianWord(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
         std::uint32_t{bytes[3]};
}

}  // namespace

namespace internal {

void Sha256BlocksPlain(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = BigEndianWord(blocks + 4 * i);
    // Each new word needs words up to 16 places back, so the schedule fills in ascending order;
    // sums wrap modulo 2^32, as the algorithm requires.
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
      const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + majority;
      // The eight variables move down one place. The order matters: each is copied before it is
      // overwritten, and e takes the old d before d is replaced.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state it started from, not stored over it; this chains
    // each block to those before it.
    const std::array<std::uint32_t, 8> added = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i) state[i] += added[i];
  }
}

#if defined(__x86_64__)

// The extensions hold the state as two registers, (a, b, e, f) and
// (c, d, g, h), a in the highest lane (registers here are named by their
// lanes from the highest); sha256rnds2 takes two rounds of the
// message words plus constants from the low lanes of its third operand and
// returns the new (a, b, e, f), whose old value is then the new (c, d, g, h).
// sha256msg1 and sha256msg2 extend the schedule four words at a time:
// w[i] = w[i - 16] + s0(w[i - 15]) + w[i - 7] + s1(w[i - 2]).
[[gnu::target("sha,sse4.1")]] void Sha256BlocksWithExtensions(std::uint32_t* state,
                                                              const unsigned char* blocks,
                                                              std::size_t count) {
  // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
  // registers little-endian; the order of the lanes stays.
  const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // Loading leaves a in the lowest lane. These four steps regroup the two halves of the state into
  // the layout that the round instruction takes; the steps after the loop undo them.
  const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];
    for (std::size_t q = 0; q < 4; ++q) {
      w[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * q)), big_endian);
    }
#pragma GCC unroll 16
    // Sixteen steps of four rounds make the 64 rounds. Four registers suffice for the schedule
    // because no word reaches back more than 16.
    for (std::size_t q = 0; q < 16; ++q) {
      // w[q % 4] holds the words 4q - 16 to 4q - 13 and becomes 4q to 4q + 3.
      if (q >= 4) {
        // The first two terms of the sum, w[i - 16] + s0(w[i - 15]), for four words at once.
        const __m128i older = _mm_sha256msg1_epu32(w[q % 4], w[(q + 1) % 4]);
        // The words w[i - 7] straddle two registers: for q = 4 these are words 9 to 12, the upper
        // three of words 8 to 11 and the lowest of 12 to 15.
        const __m128i seventh = _mm_alignr_epi8(w[(q + 3) % 4], w[(q + 2) % 4], 4);
        // Adds the s1 term. The upper two new words depend on the lower two (w[18] needs w[16]),
        // which the instruction resolves internally.
        w[q % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(older, seventh), w[(q + 3) % 4]);
      }
      const __m128i words = _mm_add_epi32(
          w[q % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + 4 * q)));
      // After this call cdgh holds the new (a, b, e, f) and abef serves as the new (c, d, g, h).
      // The second call swaps the roles back, so the names are right again after four rounds. Its
      // shuffle brings the upper two words into the low lanes.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Back to memory order, a and e in the lowest lanes, so that the caller sees the same layout as
  // from the plain variant.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

// On other processors this forwards to the plain code, so Compress needs no conditional
// compilation.
void Sha256BlocksWithExtensions(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
  Sha256BlocksPlain(state, blocks, count);
}

#endif

}  // namespace internal

Sha256::Sha256() : state_(kInitialState) {}

void Sha256::Compress(const unsigned char* blocks, std::size_t count) {
  // The processor is tested once, at the first call, and the answer is kept for all objects.
  static const bool extensions = HasShaInstructions();
  if (extensions)
    internal::Sha256BlocksWithExtensions(state_.data(), blocks, count);
  else
    internal::Sha256BlocksPlain(state_.data(), blocks, count);
}

void Sha256::Add(std::string_view bytes) {
  total_bytes_ += bytes.size();
  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // With nothing buffered, whole blocks are compressed straight from the caller's memory. With
    // 10 bytes buffered, adding 200 first copies 54 to complete the block, then compresses 128
    // directly and buffers the last 18.
    if (block_used_ == 0 && left >= block_.size()) {
      const std::size_t whole = left / block_.size();
      Compress(next, whole);
      next += whole * block_.size();
      left -= whole * block_.size();
      continue;
    }
    const std::size_t taken = std::min(left, block_.size() - block_used_);
    std::memcpy(block_.data() + block_used_, next, taken);
    block_used_ += taken;
    next += taken;
    left -= taken;
    // A full block is compressed at once, so block_used_ is below 64 whenever Add returns and the
    // copy above always has room.
    if (block_used_ == block_.size()) {
      Compress(block_.data(), 1);
      block_used_ = 0;
    }
  }
}

std::string Sha256::HexDigest() {
  // The padding: a one bit, zeros up to 8 bytes before a block's end, and
  // the message's length in bits, big-endian.
  const std::uint64_t bits = total_bytes_ * 8;
  // The longest padding is 72 bytes: with 56 bytes buffered the length no longer fits in the
  // block, so zeros is 64 and the total 128, two blocks. With 3 buffered, zeros is 53 and the
  // total 64.
  std::array<unsigned char, 72> padding{};
  padding[0] = 0x80;
  const std::size_t zeros = (block_used_ < 56 ? 56 : 120) - block_used_;
  for (std::size_t i = 0; i < 8; ++i) padding[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Add(std::string_view(reinterpret_cast<const char*>(padding.data()), zeros + 8));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xf];
  }
  return hex;
}

FileDigest DigestFile(const std::string& path) {
  // Takes the error number as an argument because close may change errno before the message is
  // built.
  const auto fail = [&path](int error) {
    return WriteError("cannot read " + path + " to record its hash: " + std::strerror(error));
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  Sha256 hash;
  FileDigest digest;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    // A read may return less than the buffer holds; only 0 means the end. An interrupted read is
    // repeated.
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      throw fail(error);
    }
    hash.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    // Counted from the bytes hashed, so length and digest describe the same data.
    digest.bytes += static_cast<std::uint64_t>(got);
  }
  close(fd);
  digest.sha256 = hash.HexDigest();
  return digest;
}

}  // namespace kiv
