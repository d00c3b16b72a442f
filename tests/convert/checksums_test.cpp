// CRC32 and SHA-1 against the published test vectors, whole and in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/checksums.h"

namespace quorvel::convert {
namespace {

// The span only views the text and copies nothing, so the string must outlive its use. A temporary
// passed within a single call expression lives long enough.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string input;
  const char* crc32;
  const char* sha1;
};

// Built once, on first use, and shared by the tests, which spares them making the million-byte
// string again.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      {"", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "e8b7be43", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"123456789", "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      {"The quick brown fox jumps over the lazy dog", "414fa339", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "171a3f5f",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "dc25bfbc", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return vectors;
}

TEST(Checksums, MatchTheStandardVectors) {
  for (const Vector& v : Vectors()) {
    // The input is cut to 20 characters so that a failure does not print a million of them.
    SCOPED_TRACE(v.input.substr(0, 20) + " (" + std::to_string(v.input.size()) + " bytes)");
    Checksums checksums;
    checksums.Update(Bytes(v.input));
    EXPECT_EQ(checksums.crc32.Hex(), v.crc32);
    EXPECT_EQ(checksums.sha1.Hex(), v.sha1);
  }
}

TEST(Checksums, PiecesOfAnySizeGiveTheSameDigest) {
  // Pieces that straddle SHA-1's 64-byte blocks in every way.
  for (const Vector& v : Vectors()) {
    // 63 leaves a block one byte short and 65 runs one byte into the next, so the split point
    // moves along the block from piece to piece.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
      SCOPED_TRACE(std::to_string(v.input.size()) + " bytes in pieces of " + std::to_string(piece));
      Checksums checksums;
      // substr shortens the last piece: a million bytes in pieces of 4096 end with one of 576. For
      // the empty input the loop does not run, so the digest is taken without any Update.
      for (std::size_t at = 0; at < v.input.size(); at += piece) checksums.Update(Bytes(v.input.substr(at, piece)));
      EXPECT_EQ(checksums.crc32.Hex(), v.crc32);
      EXPECT_EQ(checksums.sha1.Hex(), v.sha1);
    }
  }
}

// Hex has to finish the digest without touching the running state. If the padding for "ab" stayed
// in it, adding "c" would not give the digest of "abc" listed in the vectors.
TEST(Checksums, DigestLeavesTheStateAsItWas) {
  Sha1 sha1;
  sha1.Update(Bytes("ab"));
  EXPECT_EQ(sha1.Hex(), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc");
  sha1.Update(Bytes("c"));
  EXPECT_EQ(sha1.Hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace quorvel::convert
