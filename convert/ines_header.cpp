#include "convert/ines_header.h"

#include <algorithm>

namespace quorvel::convert {

namespace {

// A NES 2.0 ROM size: the low byte in units, extended by its high nibble, or
// in exponent-multiplier form when that nibble is 0xF.
std::uint64_t Nes20Size(std::uint8_t low, std::uint8_t highNibble, std::uint64_t unit) {
  if (highNibble == 0x0F) {
    const unsigned exponent = low >> 2;
    const std::uint64_t multiplier = (low & 0x03u) * 2 + 1;  // at most 7
    // The shift keeps every bit of the multiplier only when the multiplier
    // fits in the bits above the exponent.
    if (multiplier > (kRomSizeTooLarge >> exponent)) return kRomSizeTooLarge;
    return multiplier << exponent;
  }
  return ((static_cast<std::uint64_t>(highNibble) << 8) | low) * unit;
}

}  // namespace

std::uint64_t InesHeader::ChrOffset() const {
  const std::uint64_t offset = PrgOffset();
  return prgRomSize > kRomSizeTooLarge - offset ? kRomSizeTooLarge : offset + prgRomSize;
}

std::optional<InesHeader> ParseInesHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kInesHeaderSize ||
      !std::equal(kInesSignature.begin(), kInesSignature.end(), bytes.begin(),
                  [](char expected, std::uint8_t got) { return static_cast<std::uint8_t>(expected) == got; }))
    return std::nullopt;

  const std::uint8_t flags6 = bytes[6];
  const std::uint8_t flags7 = bytes[7];
  InesHeader header;
  header.nes20 = (flags7 & 0x0C) == 0x08;
  header.mirroring = (flags6 & 0x08)   ? Mirroring::kFourScreen
                     : (flags6 & 0x01) ? Mirroring::kVertical
                                       : Mirroring::kHorizontal;
  header.battery = (flags6 & 0x02) != 0;
  header.trainer = (flags6 & 0x04) != 0;

  if (header.nes20) {
    header.mapper = (bytes[8] & 0x0F) << 8 | (flags7 & 0xF0) | flags6 >> 4;
    header.submapper = bytes[8] >> 4;
    header.prgRomSize = Nes20Size(bytes[4], bytes[9] & 0x0F, kPrgBankSize);
    header.chrRomSize = Nes20Size(bytes[5], bytes[9] >> 4, kChrBankSize);
  } else {
    const bool taggedTail = std::any_of(bytes.begin() + 12, bytes.begin() + 16, [](std::uint8_t b) { return b != 0; });
    header.mapper = (taggedTail ? 0 : (flags7 & 0xF0)) | flags6 >> 4;
    header.prgRomSize = std::uint64_t{bytes[4]} * kPrgBankSize;
    header.chrRomSize = std::uint64_t{bytes[5]} * kChrBankSize;
  }
  return header;
}

}  // namespace quorvel::convert
