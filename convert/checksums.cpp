/*
 * Computes CRC-32 and SHA-1 over input that arrives in pieces, and writes either as hexadecimal
 * text. Each Update folds its bytes into running state, so the result depends on the byte sequence
 * and not on how it was divided. CRC-32 goes byte by byte through a table built at compile time.
 * SHA-1 works on 64-byte blocks, holding an incomplete one back until later input or the padding
 * in Digest fills it. Reading a result leaves the running state unchanged.
 */
#include "convert/checksums.h"

#include <algorithm>
#include <cstring>

namespace quorvel::convert {

namespace {

// Entry n is what eight single-bit steps make of n, so Update can take a whole byte at once. For n
// = 128, seven shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// bits must be 1 to 31: with 0, the right shift would be by 32, which is undefined for a 32-bit
// value.
std::uint32_t RotateLeft(std::uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

}  // namespace

std::string HexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

void Crc32::Update(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = state_;
  for (std::uint8_t byte : bytes) c = kCrcTable[(c ^ byte) & 0xFF] ^ (c >> 8);
  // Stored without the final inversion, which Value() applies, so that the next piece carries on
  // from here.
  state_ = c;
}

std::string Crc32::Hex() const {
  const std::uint32_t value = Value();
  // Highest byte first, so the text reads as the number does, leading zeros included.
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(value >> 24),
                                             static_cast<std::uint8_t>(value >> 16),
                                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return HexOf(bytes);
}

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Compress(const std::uint8_t* block) {
  std::uint32_t w[80];
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* word = block + 4 * i;
    w[i] = static_cast<std::uint32_t>(word[0]) << 24 | static_cast<std::uint32_t>(word[1]) << 16 |
           static_cast<std::uint32_t>(word[2]) << 8 | static_cast<std::uint32_t>(word[3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::Update(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t at = 0;
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(bytes.size(), pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes.data(), take);
    pendingSize_ += take;
    at = take;
    // Still short of a block: going on would reach the copy below, which writes from the start of
    // pending_.
    if (pendingSize_ < pending_.size()) return;
    Compress(pending_.data());
    pendingSize_ = 0;
  }
  for (; bytes.size() - at >= 64; at += 64) Compress(bytes.data() + at);
  if (at < bytes.size()) {
    std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
    pendingSize_ = bytes.size() - at;
  }
}

std::array<std::uint8_t, 20> Sha1::Digest() const {
  // The padding goes into a copy, so the object itself can take more input.
  Sha1 copy = *this;
  // Taken from this object's length_, since the padding fed to copy raises the count there.
  const std::uint64_t bitLength = length_ * 8;
  std::uint8_t padding[72] = {0x80};
  const std::size_t used = static_cast<std::size_t>(length_ % 64);
  // Pads to 56 bytes into a block, leaving 8 for the length. With 3 bytes used it adds 53; with 60
  // used the length no longer fits, so 60 bytes run into a second block.
  const std::size_t padLength = (used < 56 ? 56 : 120) - used;
  copy.Update(std::span<const std::uint8_t>(padding, padLength));
  std::uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
  // Completes the last block, so copy.state_ now covers all input.
  copy.Update(lengthBytes);

  std::array<std::uint8_t, 20> digest;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(copy.state_[i] >> (24 - 8 * j));
  return digest;
}

std::string Sha1::Hex() const { return HexOf(Digest()); }

}  // namespace quorvel::convert
