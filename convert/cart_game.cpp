#include "convert/cart_game.h"

#include <algorithm>
#include <optional>
#include <set>

#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "convert/rom_image.h"

namespace quorvel::convert {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMmc3LayoutSize = kMmc3ImageSize;

DatVerdict Verdict(const DatMatch& match, const GameSizes& sizes, bool nromLayout) {
  DatVerdict verdict;
  verdict.kind = match.kind == DatMatch::Kind::kBadDump ? DatVerdict::Kind::kBadDump : DatVerdict::Kind::kMatches;
  verdict.game = match.game;
  verdict.sizes = sizes;
  verdict.nromLayout = nromLayout;
  return verdict;
}

// The NROM data (PRG banks then the CHR bank) that the flashes hold in the
// layout LayOutNromAsMmc3 makes: bank 0 in the first seven 16 KiB slots, the
// last bank in the eighth, the CHR bank sixteen times. One bank when the
// last slot repeats the first (16 KiB NROM), else two; and the two-bank
// reading of a layout whose banks are alike too.
std::vector<std::vector<std::uint8_t>> NromDataIn(Bytes prgFlash, Bytes chrFlash) {
  if (prgFlash.size() < kMmc3LayoutSize || chrFlash.size() < kMmc3LayoutSize) return {};
  const Bytes first = prgFlash.first(convert::kPrgBankSize);
  for (std::size_t at = convert::kPrgBankSize; at + convert::kPrgBankSize < kMmc3LayoutSize;
       at += convert::kPrgBankSize) {
    const Bytes slot = prgFlash.subspan(at, convert::kPrgBankSize);
    if (!std::equal(slot.begin(), slot.end(), first.begin())) return {};
  }
  const Bytes chr = chrFlash.first(convert::kChrBankSize);
  for (std::size_t at = convert::kChrBankSize; at < kMmc3LayoutSize; at += convert::kChrBankSize) {
    const Bytes copy = chrFlash.subspan(at, convert::kChrBankSize);
    if (!std::equal(copy.begin(), copy.end(), chr.begin())) return {};
  }
  const Bytes last = prgFlash.subspan(kMmc3LayoutSize - convert::kPrgBankSize, convert::kPrgBankSize);
  std::vector<std::vector<std::uint8_t>> games;
  if (std::equal(last.begin(), last.end(), first.begin())) {
    std::vector<std::uint8_t> one(first.begin(), first.end());
    one.insert(one.end(), chr.begin(), chr.end());
    games.push_back(std::move(one));
  }
  std::vector<std::uint8_t> two(first.begin(), first.end());
  two.insert(two.end(), last.begin(), last.end());
  two.insert(two.end(), chr.begin(), chr.end());
  games.push_back(std::move(two));
  return games;
}

// An entry that gives the data's CRC32 or SHA-1 but disagrees with it on
// something else it gives.
const DatRom* PartlyAgreeing(const std::vector<DatRom>& roms, const RomDigest& digest) {
  const DigestValues values = ValuesOf(digest);
  const auto found = std::find_if(roms.begin(), roms.end(), [&](const DatRom& rom) {
    return SharesAChecksum(rom, values) && !AgreesWith(rom, values);
  });
  return found == roms.end() ? nullptr : &*found;
}

}  // namespace

GameSizes GameSizesFromData(Bytes prgFlash, Bytes chrFlash) {
  return {convert::GameSizeOf(prgFlash, convert::kSmallestPrgGame),
          convert::GameSizeOf(chrFlash, convert::kSmallestChrGame)};
}

GameSizes StartsForDat(const Dat& dat) {
  std::uint64_t largest = kMmc3LayoutSize;
  for (const DatRom& rom : dat.roms())
    if (rom.HasSize()) largest = std::max(largest, rom.size);
  const std::uint64_t flash = convert::kFlashCapacity;
  std::uint64_t prg = convert::kSmallestPrgGame;
  while (prg < largest && prg < flash) prg *= 2;
  const std::uint64_t chr =
      std::min(flash, (largest + convert::kChrBankSize - 1) / convert::kChrBankSize * convert::kChrBankSize);
  return {static_cast<std::size_t>(std::min(prg, flash)), static_cast<std::size_t>(chr)};
}

DatVerdict FindGameInDat(Bytes prgFlash, Bytes chrFlash, const Dat& dat, const std::optional<GameSizes>& fromData) {
  const auto digestOf = [&](const GameSizes& sizes) {
    Checksums checksums;
    checksums.Update(prgFlash.first(sizes.prg));
    checksums.Update(chrFlash.first(sizes.chr));
    return DigestOf(checksums, sizes.prg + sizes.chr);
  };
  // Every split below is looked up: by checksum, not through every entry.
  const DatIndex index(dat);
  std::optional<RomDigest> dataDigest;
  if (fromData) {
    dataDigest = digestOf(*fromData);
    const DatMatch fromDataMatch = index.Match(*dataDigest);
    if (fromDataMatch.kind != DatMatch::Kind::kNotInDat) return Verdict(fromDataMatch, *fromData, false);
  }

  // Every other split whose sum some entry gives, PRG size by PRG size: the
  // checksums of each PRG start are carried on over the CHR starts wanted.
  std::set<std::uint64_t> sizes;
  for (const DatRom& rom : dat.roms())
    if (rom.HasSize()) sizes.insert(rom.size);
  Checksums prgStart;
  std::size_t prgFed = 0;
  for (std::size_t prg = convert::kSmallestPrgGame; prg <= prgFlash.size(); prg *= 2) {
    prgStart.Update(prgFlash.subspan(prgFed, prg - prgFed));
    prgFed = prg;
    std::vector<std::size_t> chrSizes;
    for (const std::uint64_t total : sizes) {
      if (total <= prg) continue;
      const std::uint64_t chr = total - prg;
      if (chr <= chrFlash.size() && chr % convert::kChrBankSize == 0) chrSizes.push_back(chr);
    }
    Checksums game = prgStart;
    std::size_t chrFed = 0;
    for (const std::size_t chr : chrSizes) {  // ascending, as the set is
      game.Update(chrFlash.subspan(chrFed, chr - chrFed));
      chrFed = chr;
      const GameSizes split{prg, chr};
      if (fromData && split == *fromData) continue;
      const DatMatch match = index.Match(DigestOf(game, prg + chr));
      if (match.kind != DatMatch::Kind::kNotInDat) return Verdict(match, split, false);
    }
  }

  const std::vector<std::vector<std::uint8_t>> nromGames = NromDataIn(prgFlash, chrFlash);
  for (const std::vector<std::uint8_t>& nrom : nromGames) {
    const DatMatch match = index.Match(DigestOf(nrom));
    if (match.kind != DatMatch::Kind::kNotInDat)
      return Verdict(match, GameSizes{kMmc3LayoutSize, convert::kChrBankSize}, true);
  }

  DatVerdict verdict;
  if (!fromData) return verdict;
  verdict.sizes = *fromData;
  const DatRom* partly = PartlyAgreeing(dat.roms(), *dataDigest);
  for (std::size_t i = 0; partly == nullptr && i < nromGames.size(); ++i)
    partly = PartlyAgreeing(dat.roms(), DigestOf(nromGames[i]));
  if (partly != nullptr) {
    verdict.kind = DatVerdict::Kind::kDiffers;
    verdict.game = dat.GameOf(*partly);
  }
  return verdict;
}

}  // namespace quorvel::convert
