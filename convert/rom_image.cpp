/*
 * Cuts or expands an iNES image held in memory into named outputs. NesToBin and NromToMmc3 both
 * test the signature before the header length, and read header fields only after both tests pass.
 * They return either a Refusal or outputs that own copies of their bytes, so the input may go away
 * afterwards. LayOutNromAsMmc3 does the expansion and checks nothing itself, so its callers must
 * pass whole banks.
 */
#include "convert/rom_image.h"

#include <algorithm>

namespace quorvel::convert {
namespace {

using Bytes = std::span<const std::uint8_t>;

Refusal Refuse(std::string_view text) { return Refusal{std::string(text)}; }

Output CopyOut(std::string_view suffix, Bytes from) {
  return Output{suffix, std::vector<std::uint8_t>(from.begin(), from.end())};
}

void AppendRepeated(std::vector<std::uint8_t>& out, Bytes bank, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), bank.begin(), bank.end());
}

}  // namespace

bool ContradictsInesSignature(Bytes image) {
  // Comparing just the bytes present lets a two-byte "NE" pass, so that callers can report it as
  // too short.
  const std::size_t compared = std::min(image.size(), kInesSignature.size());
  for (std::size_t i = 0; i < compared; ++i) {
    if (image[i] != static_cast<std::uint8_t>(kInesSignature[i])) return true;
  }
  return false;
}

Conversion NesToBin(Bytes image) {
  if (image.size() > kMaxNesFileSize) return Refuse(kSizeMismatchText);
  if (ContradictsInesSignature(image)) return Refuse(kNotInesText);
  if (image.size() < kInesHeaderSize) return Refuse(kTooShortText);

  const std::uint8_t flags = image[kFlagsOffset];
  Bytes data = image.subspan(kInesHeaderSize);
  // The whole byte has to match: 0x41, mapper 4 with vertical mirroring, takes the single-output
  // path.
  if (flags != 0x40 && flags != 0x10) {
    std::vector<Output> outputs;
    outputs.push_back(CopyOut(kBinSuffix, data));
    return outputs;
  }

  const std::size_t prgSize = image[kPrgBanksOffset] * kPrgBankSize;
  const std::size_t chrSize = image[kChrBanksOffset] * kChrBankSize;
  // With 2 PRG banks and 1 CHR bank, data needs 32768 + 8192 = 40960 bytes; without this check the
  // cuts below could run past its end.
  if (data.size() < prgSize + chrSize) return Refuse(kTooShortText);
  std::vector<Output> outputs;
  outputs.push_back(CopyOut(kPrgSuffix, data.first(prgSize)));
  outputs.push_back(CopyOut(kChrSuffix, data.subspan(prgSize, chrSize)));
  return outputs;
}

Conversion NromToMmc3(Bytes image) {
  if (ContradictsInesSignature(image)) return Refuse(kNotInesText);
  if (image.size() < kInesHeaderSize) return Refuse(kTooShortText);
  const std::uint8_t flags = image[kFlagsOffset];
  // Just the mirroring bit may be set. A trainer flag (0x04) is refused as well, which keeps the
  // fixed PRG offset of 16 right.
  if (flags != 0x00 && flags != 0x01) return Refuse(kNotNromText);
  const std::size_t prgBanks = image[kPrgBanksOffset];
  if (prgBanks != 1 && prgBanks != 2) return Refuse(kPrgSizeText);
  const std::size_t chrOffset = kInesHeaderSize + prgBanks * kPrgBankSize;
  // For two PRG banks chrOffset is 32784, so the image needs at least 40976 bytes.
  if (image.size() < chrOffset + kChrBankSize) return Refuse(kTooShortText);

  Mmc3Layout layout =
      LayOutNromAsMmc3(image.subspan(kInesHeaderSize, prgBanks * kPrgBankSize), image.subspan(chrOffset, kChrBankSize));
  std::vector<Output> outputs;
  outputs.push_back(Output{kMmc3PrgSuffix, std::move(layout.prg)});
  outputs.push_back(Output{kMmc3ChrSuffix, std::move(layout.chr)});
  return outputs;
}

Mmc3Layout LayOutNromAsMmc3(Bytes prgBanks, Bytes chrBank) {
  // With a single 16 KiB bank, first and last are the same bytes.
  const Bytes first = prgBanks.first(kPrgBankSize);
  const Bytes last = prgBanks.last(kPrgBankSize);
  // Every 16 KiB slot but the last holds bank 0; the last holds the last.
  Mmc3Layout layout;
  layout.prg.reserve(kMmc3ImageSize);
  // 131072 / 16384 - 1 gives 7 copies, and the last bank fills the eighth slot. MMC3 keeps the end
  // of PRG fixed at the top of CPU memory, where the processor reads its reset vector.
  AppendRepeated(layout.prg, first, kMmc3ImageSize / kPrgBankSize - 1);
  AppendRepeated(layout.prg, last, 1);
  layout.chr.reserve(kMmc3ImageSize);
  AppendRepeated(layout.chr, chrBank, kMmc3ImageSize / kChrBankSize);
  return layout;
}

}  // namespace quorvel::convert
