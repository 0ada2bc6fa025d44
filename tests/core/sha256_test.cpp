// SHA-256 against the known digests of FIPS 180-4's examples and of
// messages at the edges of the padding, whole and in pieces.

#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/cpu_features.hpp"
#include "core/failure.hpp"
#include "core/random.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string Digest(const std::string& message) {
  kiv::Sha256 hash;
  hash.Add(message);
  return hash.HexDigest();
}

// The bytes 0, 1, ..., length - 1.
std::string Counting(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(Sha256, GivesTheKnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // One byte short of room for the length, just enough, and around a block.
      {Counting(55), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {Counting(56), "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {Counting(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {Counting(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {Counting(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
      {Counting(119), "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
      {Counting(120), "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(Digest(c.message), c.digest);
    // Pieces of every size from 1 to 70 bytes, cycled, give the same digest.
    kiv::Sha256 pieces;
    std::size_t size = 1;
    for (std::size_t at = 0; at < c.message.size(); at += size, size = size % 70 + 1) {
      pieces.Add(std::string_view(c.message).substr(at, size));
    }
    EXPECT_EQ(pieces.HexDigest(), c.digest);
  }
}

// The compression with the SHA extensions against the plain one, from
// states of every kind (the initial one, random ones), over every count of
// blocks to 70 at every offset of misaligned bytes; and digests of every
// length to 300 and longer ones, which the processor's variant computes,
// against the plain compression fed the same padded message.
TEST(Sha256, TheExtensionsCompressAsThePlainCompression) {
  if (!kiv::HasShaInstructions()) GTEST_SKIP() << "no SHA extensions on this machine";
  kiv::Random random(256);
  std::string bytes(70 * 64 + 16, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random.DrawBelow(256));
  for (std::size_t count = 0; count <= 70; ++count) {
    SCOPED_TRACE(count);
    std::array<std::uint32_t, 8> plain = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    if (count % 2 == 1) {
      for (std::uint32_t& word : plain)
        word = static_cast<std::uint32_t>(random.DrawBelow(std::uint64_t{1} << 32));
    }
    std::array<std::uint32_t, 8> extended = plain;
    const auto* blocks = reinterpret_cast<const unsigned char*>(bytes.data()) + count % 16;
    kiv::internal::Sha256BlocksPlain(plain.data(), blocks, count);
    kiv::internal::Sha256BlocksWithExtensions(extended.data(), blocks, count);
    EXPECT_EQ(plain, extended);
  }
  for (std::size_t length = 0; length <= 4000; length += length < 300 ? 1 : 197) {
    SCOPED_TRACE(length);
    const std::string message = bytes.substr(0, length);
    std::string padded = message + '\x80' + std::string((119 - length % 64) % 64, '\0');
    for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>((length * 8) >> shift);
    ASSERT_EQ(padded.size() % 64, 0u);
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    kiv::internal::Sha256BlocksPlain(state.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                     padded.size() / 64);
    std::string hex;
    for (const std::uint32_t word : state) {
      for (int shift = 28; shift >= 0; shift -= 4) hex += "0123456789abcdef"[(word >> shift) & 0xf];
    }
    EXPECT_EQ(Digest(message), hex);
  }
}

TEST(Sha256, DigestsAFileAndNamesOneItCannotRead) {
  const test_support::TempDir dir;
  const std::string path = (dir.Path() / "data.csv").string();
  const std::string text = Counting(200) + std::string(70000, 'x');
  std::ofstream(path, std::ios::binary) << text;
  const kiv::FileDigest digest = kiv::DigestFile(path);
  EXPECT_EQ(digest.bytes, text.size());
  EXPECT_EQ(digest.sha256, Digest(text));

  const std::string missing = (dir.Path() / "missing.csv").string();
  try {
    kiv::DigestFile(missing);
    ADD_FAILURE() << "a missing file was digested";
  } catch (const kiv::WriteError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot read " + missing + " to record its hash: No such file or directory");
  }
}

}  // namespace
