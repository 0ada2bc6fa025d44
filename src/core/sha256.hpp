#pragma once
// SHA-256 (FIPS 180-4), for the hashes of the output files that a run's
// record lists: a reader trusts the record only when the files still hash to
// them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

namespace internal {

// The compression of `count` whole 64-byte blocks into the state a to h:
// plain, and with the processor's SHA extensions (HasShaInstructions).
// Both give the same state; Sha256 chooses by the processor.
void Sha256BlocksPlain(std::uint32_t* state, const unsigned char* blocks, std::size_t count);
void Sha256BlocksWithExtensions(std::uint32_t* state, const unsigned char* blocks, std::size_t count);

}  // namespace internal

// The digest of a stream of bytes given in pieces of any size.
class Sha256 {
 public:
  Sha256();

  void Add(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal digits; the hash takes no more
  // bytes afterwards.
  std::string HexDigest();

 private:
  void Compress(const unsigned char* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The digest of the whole file at `path` as 64 hexadecimal digits, and its
// length; a file that cannot be read is a WriteError naming it and why.
struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;
};
FileDigest DigestFile(const std::string& path);

}  // namespace kiv
