/*
 * Decides from the bytes of a whole iNES file whether it can be flashed, and builds the contents
 * of both flashes. The parsed header goes through a chain of checks, and the first that fails
 * returns its refusal. Only after the last one are the ROMs cut out of the file, so the slicing
 * and the NROM layout rely on sizes already checked. The result owns copies and does not refer to
 * the file afterwards.
 */
#include "convert/flash_image.h"

#include <algorithm>

namespace quorvel::convert {

namespace {

FlashRefusal Refuse(FlashRefusalKind kind, std::string text) { return FlashRefusal{kind, std::move(text)}; }

std::string Bytes(std::uint64_t count) { return std::to_string(count) + " bytes"; }

}  // namespace

std::variant<FlashRefusal, FlashImages> FlashImagesOf(std::span<const std::uint8_t> file) {
  const std::optional<InesHeader> parsed = ParseInesHeader(file);
  if (!parsed) {
    // A short file is called short only while its bytes agree with the signature: "NE" or an empty
    // file is, "AB" is not.
    return Refuse(FlashRefusalKind::kNotInes, file.size() < kInesHeaderSize && !ContradictsInesSignature(file)
                                                  ? "not an iNES image (shorter than the 16-byte header)"
                                                  : "not an iNES image (it does not start with \"NES\" and 0x1A)");
  }
  const InesHeader& header = *parsed;
  if (header.mapper != 0 && header.mapper != 1 && header.mapper != 4) {
    return Refuse(FlashRefusalKind::kUnsupportedMapper,
                  "mapper " + std::to_string(header.mapper) + " is not supported; flash takes mappers 0, 1 and 4");
  }
  if (header.prgRomSize == 0) {
    return Refuse(FlashRefusalKind::kNoPrg, "the image has no PRG ROM, nothing to put in PRG flash");
  }
  if (header.chrRomSize == 0) {
    return Refuse(FlashRefusalKind::kNoChr,
                  "the image has no CHR ROM (its board uses CHR RAM), nothing to put in "
                  "CHR flash");
  }
  // Also catches kRomSizeTooLarge, the value held for a size beyond 64 bits.
  if (header.prgRomSize > kFlashCapacity) {
    return Refuse(FlashRefusalKind::kTooLarge, "PRG ROM of " + Bytes(header.prgRomSize) +
                                                   " is larger than the PRG flash (" + Bytes(kFlashCapacity) + ")");
  }
  if (header.chrRomSize > kFlashCapacity) {
    return Refuse(FlashRefusalKind::kTooLarge, "CHR ROM of " + Bytes(header.chrRomSize) +
                                                   " is larger than the CHR flash (" + Bytes(kFlashCapacity) + ")");
  }
  // The NES 2.0 exponent form can give sizes that are not whole banks, such as 3 x 8192 = 24576
  // bytes of PRG, so exact sizes are compared.
  if (header.mapper == 0 && ((header.prgRomSize != kPrgBankSize && header.prgRomSize != 2 * kPrgBankSize) ||
                             header.chrRomSize != kChrBankSize)) {
    return Refuse(FlashRefusalKind::kNromSize,
                  "mapper 0 takes one or two 16 KiB PRG banks and one 8 KiB CHR bank; the image has " +
                      Bytes(header.prgRomSize) + " of PRG ROM and " + Bytes(header.chrRomSize) + " of CHR ROM");
  }
  // Both sizes are at most a flash here, so the sum cannot overflow.
  const std::uint64_t end = header.ChrOffset() + header.chrRomSize;
  // With 32 KiB of PRG, 8 KiB of CHR and no trainer, end is 16 + 32768 + 8192 = 40976. A longer
  // file passes.
  if (file.size() < end) {
    return Refuse(FlashRefusalKind::kTruncated,
                  "the file is shorter than its header says (" + Bytes(file.size()) + " of " + Bytes(end) + ")");
  }

  const std::span<const std::uint8_t> prg = file.subspan(header.PrgOffset(), header.prgRomSize);
  const std::span<const std::uint8_t> chr = file.subspan(header.ChrOffset(), header.chrRomSize);
  FlashImages images;
  images.header = header;
  std::copy_n(file.begin(), kInesHeaderSize, images.headerBytes.begin());
  // Taken from the file's own ROMs, not from the laid-out images: for mapper 0 those are 131072
  // bytes each, and checksums over them would not be the game's.
  images.romData.assign(prg.begin(), prg.end());
  images.romData.insert(images.romData.end(), chr.begin(), chr.end());
  if (header.mapper == 0) {
    Mmc3Layout layout = LayOutNromAsMmc3(prg, chr);
    images.prg = std::move(layout.prg);
    images.chr = std::move(layout.chr);
  } else {
    images.prg.assign(prg.begin(), prg.end());
    images.chr.assign(chr.begin(), chr.end());
  }
  return images;
}

}  // namespace quorvel::convert
