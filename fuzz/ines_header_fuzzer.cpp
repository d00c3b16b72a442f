// libFuzzer target over the iNES header parser that "info" shows. Every
// input is parsed, and the result is checked field by field against a
// second, bit-by-bit reading of the header's own bytes: refused exactly when
// the input is shorter than the header or lacks the signature, iNES or NES
// 2.0 as flags 7 says, the ROM sizes in banks or in exponent-multiplier form
// (exact, or the too-large marker exactly when the size does not fit 64
// bits), the mapper and submapper, mirroring, battery, trainer and the ROM
// offsets; and nothing past the header changes the result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "convert/ines_header.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace quorvel::convert;

// How often each outcome was seen, printed when the fuzzer exits. Counting
// in separate branches also makes each outcome a coverage feature of its
// own, so the fuzzer keeps an input for each in its corpus.
struct Tally {
  std::size_t notInes = 0, tooShort = 0, ines = 0, inesTagged = 0, nes20Plain = 0, nes20Exponent = 0, nes20TooLarge = 0;
  ~Tally() {
    std::fprintf(stderr,
                 "ines_header_fuzzer outcomes: not iNES %zu, too short %zu, iNES 1 %zu, iNES 1 with a tagged tail "
                 "%zu, NES 2.0 plain sizes %zu, NES 2.0 exponent sizes %zu, NES 2.0 too large %zu\n",
                 notInes, tooShort, ines, inesTagged, nes20Plain, nes20Exponent, nes20TooLarge);
  }
} tally;

bool Bit(std::uint8_t byte, int bit) { return ((byte >> bit) & 1) != 0; }

// The number of bits that value needs: 0 for 0.
int BitLength(std::uint64_t value) {
  int length = 0;
  for (; value != 0; value >>= 1) ++length;
  return length;
}

enum class SizeForm { kPlain, kExponent, kTooLarge };

// A NES 2.0 size: low byte and high nibble in units, or, with the nibble
// 0xF, 2 to the power of the low byte's bits 2-7 times the odd number
// 2 x (bits 0-1) + 1, whenever that needs at most 64 bits. The too-large
// marker, all ones, is no true size: an exact size of 64 bits ends in
// zeros (times 3, 5 or 7 its top bits are not all ones).
std::uint64_t ExpectedNes20Size(std::uint8_t low, std::uint8_t nibble, std::uint64_t unit, SizeForm& form) {
  if (nibble != 0x0F) {
    form = SizeForm::kPlain;
    return (std::uint64_t{nibble} * 256 + low) * unit;
  }
  const int exponent = low / 4;
  const std::uint64_t odd = 2 * std::uint64_t{low % 4u} + 1;
  if (exponent + BitLength(odd) > 64) {
    form = SizeForm::kTooLarge;
    return kRomSizeTooLarge;
  }
  form = SizeForm::kExponent;
  std::uint64_t size = odd;
  for (int i = 0; i < exponent; ++i) size *= 2;
  return size;
}

// Offset plus size, held at the marker when it does not fit.
std::uint64_t SaturatingSum(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t sum = offset + size;
  return sum < offset ? kRomSizeTooLarge : sum;
}

void CheckHeader(std::span<const std::uint8_t> bytes) {
  const std::optional<InesHeader> parsed = ParseInesHeader(bytes);
  if (bytes.size() < 16) {
    ++tally.tooShort;
    FUZZ_CHECK(!parsed);
    return;
  }
  if (bytes[0] != 0x4E || bytes[1] != 0x45 || bytes[2] != 0x53 || bytes[3] != 0x1A) {
    ++tally.notInes;
    FUZZ_CHECK(!parsed);
    return;
  }
  FUZZ_CHECK(parsed);
  const InesHeader& h = *parsed;

  const std::uint8_t flags6 = bytes[6], flags7 = bytes[7];
  const bool nes20 = Bit(flags7, 3) && !Bit(flags7, 2);
  FUZZ_CHECK(h.nes20 == nes20);
  const Mirroring mirroring = Bit(flags6, 3)   ? Mirroring::kFourScreen
                              : Bit(flags6, 0) ? Mirroring::kVertical
                                               : Mirroring::kHorizontal;
  FUZZ_CHECK(h.mirroring == mirroring);
  FUZZ_CHECK(h.battery == Bit(flags6, 1));
  FUZZ_CHECK(h.trainer == Bit(flags6, 2));

  const int mapperLow = flags6 / 16;
  const int mapperMiddle = flags7 / 16;
  std::uint64_t prg = 0, chr = 0;
  if (nes20) {
    SizeForm prgForm, chrForm;
    prg = ExpectedNes20Size(bytes[4], bytes[9] % 16, 16384, prgForm);
    chr = ExpectedNes20Size(bytes[5], bytes[9] / 16, 8192, chrForm);
    FUZZ_CHECK(h.mapper == (bytes[8] % 16) * 256 + mapperMiddle * 16 + mapperLow);
    FUZZ_CHECK(h.submapper == bytes[8] / 16);
    if (prgForm == SizeForm::kTooLarge || chrForm == SizeForm::kTooLarge) {
      ++tally.nes20TooLarge;
    } else if (prgForm == SizeForm::kExponent || chrForm == SizeForm::kExponent) {
      ++tally.nes20Exponent;
    } else {
      ++tally.nes20Plain;
    }
  } else {
    // A tool's name in bytes 12-15 leaves byte 7 garbage too.
    const bool tagged = bytes[12] != 0 || bytes[13] != 0 || bytes[14] != 0 || bytes[15] != 0;
    prg = bytes[4] * std::uint64_t{16384};
    chr = bytes[5] * std::uint64_t{8192};
    FUZZ_CHECK(h.mapper == (tagged ? 0 : mapperMiddle * 16) + mapperLow);
    FUZZ_CHECK(h.submapper == 0);
    if (tagged) {
      ++tally.inesTagged;
    } else {
      ++tally.ines;
    }
  }
  FUZZ_CHECK(h.prgRomSize == prg);
  FUZZ_CHECK(h.chrRomSize == chr);
  FUZZ_CHECK(h.PrgOffset() == (Bit(flags6, 2) ? 528u : 16u));
  FUZZ_CHECK(h.ChrOffset() == SaturatingSum(h.PrgOffset(), prg));

  // Only the header is read: the same 16 bytes alone give the same result.
  if (bytes.size() > 16) {
    const std::optional<InesHeader> alone = ParseInesHeader(bytes.first(16));
    FUZZ_CHECK(alone && alone->nes20 == h.nes20 && alone->prgRomSize == h.prgRomSize &&
               alone->chrRomSize == h.chrRomSize && alone->mapper == h.mapper && alone->submapper == h.submapper &&
               alone->mirroring == h.mirroring && alone->battery == h.battery && alone->trainer == h.trainer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckHeader(std::span<const std::uint8_t>(data, size));
  return 0;
}
