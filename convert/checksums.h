// The two checksums the command line prints for a dump and for ROM data:
// CRC-32 (the IEEE polynomial, reflected, as zlib and PKZIP compute it) and
// SHA-1. Both take their input in pieces of any size.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quorvel::convert {

// The bytes as lower-case hexadecimal, two digits each.
std::string HexOf(std::span<const std::uint8_t> bytes);

class Crc32 {
 public:
  void Update(std::span<const std::uint8_t> bytes);
  std::uint32_t Value() const { return ~state_; }
  std::string Hex() const;  // eight lower-case hexadecimal digits

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

class Sha1 {
 public:
  Sha1();
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the object can take more after it.
  std::array<std::uint8_t, 20> Digest() const;
  std::string Hex() const;  // forty lower-case hexadecimal digits

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 5> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;  // bytes given so far
};

// Both checksums of one run of bytes, fed once.
struct Checksums {
  Crc32 crc32;
  Sha1 sha1;
  void Update(std::span<const std::uint8_t> bytes) {
    crc32.Update(bytes);
    sha1.Update(bytes);
  }
};

}  // namespace quorvel::convert
