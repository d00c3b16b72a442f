// The two ROM image conversions on bytes in memory: no files, no window.
//
// Both read the 16-byte iNES header at the start of an image: byte 4 is the
// PRG ROM size in 16384-byte banks, byte 5 the CHR ROM size in 8192-byte
// banks, byte 6 the flags (low nibble of the mapper number in bits 4-7).
// Byte 6 is compared as a whole with fixed values, never bit by bit; bytes
// 0-3 must hold the signature "NES" 0x1A, and bytes 7-15 are not examined.
// The image data starts at offset 16: the PRG ROM, then the CHR ROM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::convert {

inline constexpr std::size_t kInesHeaderSize = 16;
// Bytes 0-3 of every iNES image: "NES" followed by the MS-DOS end-of-file mark.
inline constexpr std::string_view kInesSignature{"NES\x1A", 4};
inline constexpr std::size_t kPrgBankSize = 16384;
inline constexpr std::size_t kChrBankSize = 8192;
// The largest image NesToBin accepts: the header and 768 KiB of data.
inline constexpr std::size_t kMaxNesFileSize = 786448;
// The size of each of the two outputs of NromToMmc3.
inline constexpr std::size_t kMmc3ImageSize = 131072;
// No byte at or after this offset changes what NromToMmc3 does: the header,
// two PRG banks and one CHR bank at the most.
inline constexpr std::size_t kNromBytesUsed = kInesHeaderSize + 2 * kPrgBankSize + kChrBankSize;

// Offsets of the header fields the conversions read.
inline constexpr std::size_t kPrgBanksOffset = 4;
inline constexpr std::size_t kChrBanksOffset = 5;
inline constexpr std::size_t kFlagsOffset = 6;

// Messages of a refused conversion.
inline constexpr std::string_view kSizeMismatchText = "ROM size does'n match";
inline constexpr std::string_view kNotNromText = "ROM is not NROM type";
inline constexpr std::string_view kCannotReadText = "Cannot read ROM file";
inline constexpr std::string_view kTooShortText = "ROM file is too short";
inline constexpr std::string_view kNotInesText = "ROM file is not an iNES image";
inline constexpr std::string_view kPrgSizeText = "ROM PRG size must be 16 or 32 KiB";
// Followed by the path of the output that could not be written.
inline constexpr std::string_view kCannotWritePrefix = "Cannot write file ";

// Each output is named by appending its suffix to the image's full path.
inline constexpr std::string_view kPrgSuffix = " PRG.bin";
inline constexpr std::string_view kChrSuffix = " CHR.bin";
inline constexpr std::string_view kBinSuffix = ".bin";
inline constexpr std::string_view kMmc3PrgSuffix = " MMC3 PRG.bin";
inline constexpr std::string_view kMmc3ChrSuffix = " MMC3 CHR.bin";

// Why a conversion did not produce its outputs: the text to show the user.
struct Refusal {
  std::string text;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// One output file's name suffix and its whole content.
struct Output {
  std::string_view suffix;  // one of the suffix constants above
  std::vector<std::uint8_t> bytes;
};

// Either the refusal or the outputs, in the order they are to be written.
// A conversion that is not refused always has at least one output.
using Conversion = std::variant<Refusal, std::vector<Output>>;

// Whether the image's first bytes contradict the signature "NES" 0x1A: true
// for any image whose bytes differ from it, also when it is shorter than the
// signature; false for an image that begins with it or with a part of it
// (the empty image too), which is then judged by its length.
bool ContradictsInesSignature(std::span<const std::uint8_t> image);

// Strips the header. Checks, in this order: larger than kMaxNesFileSize ->
// kSizeMismatchText; ContradictsInesSignature -> kNotInesText; shorter than
// the header -> kTooShortText. When byte 6
// is exactly 0x40 (mapper 4) or 0x10 (mapper 1) the image is split into
// " PRG.bin" (byte 4 x 16384 bytes from offset 16) and " CHR.bin" (byte 5 x
// 8192 bytes following them), and an image shorter than the header and both
// ROMs is refused with kTooShortText; bytes after the CHR ROM go nowhere.
// Any other byte 6 gives one ".bin" holding every byte after the header.
Conversion NesToBin(std::span<const std::uint8_t> image);

// Expands an NROM image (one or two 16 KiB PRG banks, one 8 KiB CHR bank)
// to two kMmc3ImageSize outputs for an MMC3 board, " MMC3 PRG.bin" and
// " MMC3 CHR.bin". Checks, in this order, each needing only what the one
// before it has established: ContradictsInesSignature -> kNotInesText;
// shorter than the header -> kTooShortText;
// byte 6 neither 0x00 nor 0x01 -> kNotNromText; byte 4 (n) neither 1 nor 2
// -> kPrgSizeText; shorter than 16 + n x 16384 + 8192 -> kTooShortText.
// The PRG output is PRG bank 0 in every 16 KiB slot but the last, which
// holds bank n - 1. The CHR output is the 8192 bytes at 16 + n x 16384
// sixteen times; byte 5 is not examined.
Conversion NromToMmc3(std::span<const std::uint8_t> image);

// The MMC3 layout of NROM data, as NromToMmc3 makes it: prgBanks is one or
// two 16 KiB banks, chrBank one 8 KiB bank; each output is kMmc3ImageSize
// bytes.
struct Mmc3Layout {
  std::vector<std::uint8_t> prg;
  std::vector<std::uint8_t> chr;
};
Mmc3Layout LayOutNromAsMmc3(std::span<const std::uint8_t> prgBanks, std::span<const std::uint8_t> chrBank);

}  // namespace quorvel::convert
