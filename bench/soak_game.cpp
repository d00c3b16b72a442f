/*
 * Draws random NES games and judges what flash, dump and restore runs leave behind, working from
 * copies of the cartridge's memory and the files and log lines of the run. DrawGame bases its
 * choice on the flash contents and the last game, and the game it returns carries the bytes that
 * HoldsGameProblem later looks for. The flash rules pad an image to whole blocks and treat
 * programming as an AND, since it can clear bits but not set them. Nothing is kept between calls
 * here: the random sequence and the running byte count belong to the caller. Spans are cut without
 * bounds checks, so flash and SRAM copies must be full size.
 */
#include "bench/soak_game.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <variant>

#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "convert/ines_header.h"
#include "convert/rom_image.h"
#include "fileio/file_io.h"
#include "link/commands.h"
#include "ops/save_vault.h"

namespace quorvel::soak {

using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankCount;
using link::kSramBankSize;

namespace {

constexpr std::size_t kPrgBank = convert::kPrgBankSize;
constexpr std::size_t kChrBank = convert::kChrBankSize;

// An iNES file of the mapper, with a battery and either mirroring; the ROM
// sizes in the header are those of prg and chr (whole banks).
Bytes InesFile(Random& random, int mapper, std::span<const std::uint8_t> prg, std::span<const std::uint8_t> chr) {
  // Each size is stored as a bank count in one byte, so a ROM must be whole banks and fewer than
  // 256 of them. An empty span gives a count of 0, which RefusedGame uses for its games without
  // PRG or CHR.
  Bytes file = {'N',
                'E',
                'S',
                0x1A,
                static_cast<std::uint8_t>(prg.size() / kPrgBank),
                static_cast<std::uint8_t>(chr.size() / kChrBank)};
  // The mapper's low four bits go in the high half of this byte, bit 1 marks the battery and bit 0
  // the mirroring: mapper 4 gives 0x42 or 0x43. The next byte takes the mapper's high four bits.
  file.push_back(static_cast<std::uint8_t>(((mapper & 0x0F) << 4) | 0x02 | random.Below(2)));
  file.push_back(static_cast<std::uint8_t>(mapper & 0xF0));
  file.resize(convert::kInesHeaderSize, 0);
  file.insert(file.end(), prg.begin(), prg.end());
  file.insert(file.end(), chr.begin(), chr.end());
  return file;
}

// A size of banks of bank bytes: a power of two from smallest up to largest.
std::size_t PowerOfTwoSize(Random& random, std::size_t smallest, std::size_t largest) {
  int steps = 0;
  while ((smallest << (steps + 1)) <= largest) ++steps;
  // The loop leaves steps at the number of doublings that still fit, and the + 1 lets the largest
  // size be drawn too. From 32 KiB up to 256 KiB, steps ends at 3 and the shift is 0 to 3.
  return smallest << random.Below(steps + 1);
}

SoakGame GameOf(Random& random, std::string kind, int mapper, Bytes prg, Bytes chr) {
  // The order matters: a braced list is evaluated from left to right, so InesFile reads prg and
  // chr before they are moved from. As ordinary function arguments the moves could come first and
  // leave the file without its ROMs.
  SoakGame game{std::move(kind), InesFile(random, mapper, prg, chr), std::move(prg), std::move(chr)};
  return game;
}

// Leaves prg and chr of the game empty in each case, so DrawGame will not repeat or cut a refused
// game on the next draw.
SoakGame RefusedGame(Random& random) {
  SoakGame game;
  game.refused = true;
  const Bytes prg = random.Bytes(2 * kPrgBank);
  const Bytes chr = random.Bytes(kChrBank);
  switch (random.Below(5)) {
    case 0:
      game.kind = "not iNES";
      game.file = random.Bytes(static_cast<std::size_t>(random.Below(2000)) + 1);
      // Random bytes could happen to start with the iNES signature, so the first is forced to
      // differ from 'N'. The size drawn above is at least 1, which keeps this index valid.
      game.file[0] = 'X';
      break;
    case 1:
      game.kind = "cut short";
      game.file = InesFile(random, 4, prg, chr);
      // The length drawn stays at least one byte under the full ROM size, so the file is always
      // shorter than its header promises, yet the header itself stays whole.
      game.file.resize(convert::kInesHeaderSize + static_cast<std::size_t>(random.Below(2 * kPrgBank + kChrBank)));
      break;
    case 2:
      game.kind = "mapper 2";
      game.file = InesFile(random, 2, prg, chr);
      break;
    case 3:
      game.kind = "no CHR ROM";
      game.file = InesFile(random, 4, prg, {});
      break;
    default:
      game.kind = "no PRG ROM";
      game.file = InesFile(random, 4, {}, chr);
      break;
  }
  return game;
}

// The block must lie wholly within bytes; subspan does not check.
std::span<const std::uint8_t> BlockAt(std::span<const std::uint8_t> bytes, std::size_t block) {
  return bytes.subspan(block * kBlockSize, kBlockSize);
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The size test makes a short or overlong file count as different. The empty test keeps memcmp
  // from getting the null pointer that an empty vector may hand out.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

SoakGame DrawGame(Random& random, std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash,
                  const SoakGame& last, std::size_t largestPrg) {
  // One draw from 0 to 99 is held against rising limits, and a branch whose condition fails passes
  // the draw on to the next. With no flashable last game, as on a first call with a default
  // SoakGame, a draw of 10 skips "again" and "smaller cut" and ends in "fits over", which then
  // takes everything from 8 to 49.
  const int draw = random.Below(100);
  const bool lastFlashable = !last.refused && !last.prg.empty();
  if (draw < 8) return RefusedGame(random);
  if (draw < 20 && lastFlashable) {
    SoakGame again = last;
    again.kind = "again";
    return again;
  }
  // Four banks are the least that can be halved and still leave two, the smallest PRG size drawn
  // below.
  const bool cuttable = lastFlashable && last.kind != "mapper 0" && last.prg.size() >= 4 * kPrgBank;
  if (draw < 35 && cuttable) {
    // The smaller version of the game: its PRG and CHR halved, so that what
    // it wants fits over the larger one without an erase, and the larger
    // one's tail stays past it.
    const std::size_t chrSize = last.chr.size() >= 2 * kChrBank ? last.chr.size() / 2 : last.chr.size();
    // A CHR of one bank is kept whole, because the header can only count whole banks.
    return GameOf(random, "smaller cut", 4,
                  Bytes(last.prg.begin(), last.prg.begin() + static_cast<std::ptrdiff_t>(last.prg.size() / 2)),
                  Bytes(last.chr.begin(), last.chr.begin() + static_cast<std::ptrdiff_t>(chrSize)));
  }
  const std::size_t prgSize = PowerOfTwoSize(random, 2 * kPrgBank, largestPrg);
  const std::size_t chrSize = PowerOfTwoSize(random, kChrBank, largestPrg / 2);
  if (draw < 50) {
    // Every bit it wants set is set where it goes.
    Bytes prg = random.Bytes(prgSize);
    Bytes chr = random.Bytes(chrSize);
    // Keeps only bits that the flash still has set: a random 0xA5 over a held 0x0F becomes 0x05,
    // which programming can reach by clearing bits. Over erased flash the random byte stays as it
    // is. The flash spans must be at least as long as the sizes drawn.
    for (std::size_t i = 0; i < prg.size(); ++i) prg[i] &= prgFlash[i];
    for (std::size_t i = 0; i < chr.size(); ++i) chr[i] &= chrFlash[i];
    return GameOf(random, "fits over", random.Chance(0.5) ? 1 : 4, std::move(prg), std::move(chr));
  }
  if (draw < 58) {
    SoakGame game =
        GameOf(random, "mapper 0", 0, random.Bytes(kPrgBank * (1 + random.Below(2))), random.Bytes(kChrBank));
    // The cartridge takes an NROM game in the MMC3 layout that flash gives it.
    auto laidOut = convert::FlashImagesOf(game.file);
    // Only the expected contents change to the laid-out images; file stays the mapper 0 image that
    // is to be flashed.
    if (auto* images = std::get_if<convert::FlashImages>(&laidOut)) {
      game.prg = std::move(images->prg);
      game.chr = std::move(images->chr);
    }
    return game;
  }
  return GameOf(random, "new", random.Chance(0.5) ? 1 : 4, random.Bytes(prgSize), random.Bytes(chrSize));
}

convert::GameSizes SizesOnCartridge(std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash) {
  return convert::GameSizesFromData(prgFlash, chrFlash);
}

std::optional<std::string> FlashLeftProblem(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                            std::span<const std::uint8_t> image, bool erased) {
  const Bytes padded = PaddedToBlocks(image);
  const Bytes erasedBlock(kBlockSize, 0xFF);
  Bytes programmed(kBlockSize);
  for (std::size_t block = 0; block < padded.size() / kBlockSize; ++block) {
    // After an erase the base is all 0xFF, so ANDing the game's block over it gives that block
    // itself.
    const std::span<const std::uint8_t> base =
        erased ? std::span<const std::uint8_t>(erasedBlock) : BlockAt(before, block);
    const std::span<const std::uint8_t> wanted = BlockAt(padded, block);
    // What programming without an erase gives: 0x3C over a held 0xF0 leaves 0x30.
    for (std::size_t i = 0; i < kBlockSize; ++i) programmed[i] = base[i] & wanted[i];
    const std::span<const std::uint8_t> held = BlockAt(after, block);
    // Each block is judged alone, so a flash that stopped midway passes with some blocks
    // programmed and others not. A block that is only partly programmed does not.
    if (!SameBytes(held, base) && !SameBytes(held, programmed))
      return "block at " + std::to_string(block * kBlockSize) + " is neither as it was nor the game's over it";
  }
  const std::span<const std::uint8_t> tail = after.subspan(padded.size());
  // The two searches report "no change" differently: find_if yields the tail's size,
  // FirstDifference a negative number. The range test below accepts both.
  const std::int64_t changed =
      erased ? std::find_if(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0xFF; }) - tail.begin()
             : FirstDifference(tail, before.subspan(padded.size()));
  if (changed >= 0 && changed < static_cast<std::int64_t>(tail.size()))
    return "changed past the game, at " + std::to_string(padded.size() + static_cast<std::size_t>(changed));
  return std::nullopt;
}

std::optional<std::string> HoldsGameProblem(const SoakGame& game, std::span<const std::uint8_t> prgFlash,
                                            std::span<const std::uint8_t> chrFlash) {
  // The images go in by pointer because a tuple of the vectors themselves would copy them.
  for (const auto& [name, image, flash] :
       {std::tuple{"PRG", &game.prg, prgFlash}, std::tuple{"CHR", &game.chr, chrFlash}}) {
    const Bytes padded = PaddedToBlocks(*image);
    const std::int64_t at = FirstDifference(flash.first(padded.size()), padded);
    if (at >= 0) return std::string(name) + " does not hold the game: it differs at " + std::to_string(at);
  }
  // The sizes a dump finds on a cartridge that holds nothing but the game.
  Bytes prg(kFlashSize, 0xFF);
  Bytes chr(kFlashSize, 0xFF);
  std::copy(game.prg.begin(), game.prg.end(), prg.begin());
  std::copy(game.chr.begin(), game.chr.end(), chr.begin());
  // The wanted sizes are computed from the data, as a dump does it, and not taken from the image
  // lengths. This comparison can catch an older, larger game still lying past the image, which the
  // comparison of the starts above does not look at.
  const convert::GameSizes wanted = SizesOnCartridge(prg, chr);
  const convert::GameSizes found = SizesOnCartridge(prgFlash, chrFlash);
  if (found != wanted)
    return "a dump finds PRG " + std::to_string(found.prg) + " and CHR " + std::to_string(found.chr) +
           " bytes, the game has " + std::to_string(wanted.prg) + " and " + std::to_string(wanted.chr);
  return std::nullopt;
}

bool NeedsErase(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image) {
  const Bytes padded = PaddedToBlocks(image);
  // A bit that is 0 in the flash but 1 in the image can only come back through an erase. Held 0xF0
  // and wanted 0x30 give 0x30, which fits; wanted 0x0F gives 0x00, so an erase is needed.
  for (std::size_t i = 0; i < padded.size(); ++i)
    if ((before[i] & padded[i]) != padded[i]) return true;
  return false;
}

bool FitsWithBlankTail(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image) {
  // The tail test matters because old data past the image can be a reason to erase even when every
  // bit of the image fits.
  return !NeedsErase(before, image) && convert::IsBlank(before.subspan(PaddedToBlocks(image).size()));
}

std::int64_t BlocksToSend(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image, bool erased) {
  const Bytes padded = PaddedToBlocks(image);
  const Bytes erasedBlock(kBlockSize, 0xFF);
  std::int64_t blocks = 0;
  // A block counts only when it differs from its base. If one block of three already matches, the
  // result is 2; after an erase, a block of all 0xFF counts as nothing to send.
  for (std::size_t block = 0; block < padded.size() / kBlockSize; ++block)
    blocks +=
        SameBytes(BlockAt(padded, block), erased ? std::span<const std::uint8_t>(erasedBlock) : BlockAt(before, block))
            ? 0
            : 1;
  return blocks;
}

std::optional<std::string> DumpProblem(std::span<const std::uint8_t> file, std::span<const std::uint8_t> prgFlash,
                                       std::span<const std::uint8_t> chrFlash) {
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(file);
  if (!header) return "the game file is no iNES image";
  const convert::GameSizes sizes = SizesOnCartridge(prgFlash, chrFlash);
  if (header->prgRomSize != sizes.prg || header->chrRomSize != sizes.chr)
    return "the game file's header gives PRG " + std::to_string(header->prgRomSize) + " and CHR " +
           std::to_string(header->chrRomSize) + " bytes, the cartridge holds " + std::to_string(sizes.prg) + " and " +
           std::to_string(sizes.chr);
  const std::uint64_t prgAt = header->PrgOffset();
  // Must come before the PRG and CHR are cut out below, since a subspan past the end is undefined.
  // Being exact, it also rejects extra bytes at the end, and the CHR can be taken as all that
  // follows the PRG.
  if (file.size() != prgAt + sizes.prg + sizes.chr)
    return "the game file holds " + std::to_string(file.size()) + " bytes, its header says " +
           std::to_string(prgAt + sizes.prg + sizes.chr);
  const std::int64_t prgAtDiff = FirstDifference(file.subspan(prgAt, sizes.prg), prgFlash.first(sizes.prg));
  if (prgAtDiff >= 0) return "the game file's PRG differs from the cartridge at " + std::to_string(prgAtDiff);
  const std::int64_t chrAtDiff = FirstDifference(file.subspan(prgAt + sizes.prg), chrFlash.first(sizes.chr));
  if (chrAtDiff >= 0) return "the game file's CHR differs from the cartridge at " + std::to_string(chrAtDiff);
  return std::nullopt;
}

std::optional<Finding> DumpFilesProblem(bool done, const std::string& gamePath, const std::string& savePath,
                                        std::optional<std::span<const std::uint8_t>> saveBank,
                                        std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash,
                                        std::int64_t& bytesCompared, Bytes& game) {
  const bool gameFile = std::filesystem::exists(fileio::PathOf(gamePath));
  const bool saveFile = std::filesystem::exists(fileio::PathOf(savePath));
  // A file left by a failed dump is a finding but no false success, because the work did not claim
  // to be done. game and bytesCompared stay untouched on this path.
  if (!done) {
    if (!gameFile && !saveFile) return std::nullopt;
    return Finding{std::string("a dump not done left ") + (gameFile ? "its game file" : "its save file") + " behind"};
  }
  if (convert::IsBlank(prgFlash)) return Finding{"a dump of a blank PRG flash was done", true};
  // The save file is checked both ways: missing when a bank was to be saved, or present when none
  // was.
  if (!gameFile || saveFile != saveBank.has_value()) return Finding{"a dump done without its files", true};
  // A failed read becomes empty bytes, which DumpProblem then reports. The limit leaves room for
  // two full flashes and the header.
  game = fileio::ReadFileUpTo(gamePath, 2 * kFlashSize + 1024).value_or(Bytes{});
  bytesCompared += static_cast<std::int64_t>(game.size());
  if (std::optional<std::string> problem = DumpProblem(game, prgFlash, chrFlash)) return Finding{*problem, true};
  if (saveBank) {
    // The limit is one byte over a bank, so a file that is too long cannot pass for a correct one.
    const Bytes save = fileio::ReadFileUpTo(savePath, kSramBankSize + 1).value_or(Bytes{});
    bytesCompared += static_cast<std::int64_t>(save.size());
    if (!SameBytes(save, *saveBank)) return Finding{"the save file differs from the SRAM bank", true};
  }
  return std::nullopt;
}

Bytes BanksOf(std::span<const std::uint8_t> sram, std::span<const int> banks) {
  Bytes bytes;
  bytes.reserve(banks.size() * kSramBankSize);
  // The output follows the order of banks, not of SRAM: {2, 0} puts bank 2 first.
  // RestoreLeftProblem expects its saves in this same layout.
  for (const int bank : banks) {
    const std::span<const std::uint8_t> one =
        sram.subspan(static_cast<std::size_t>(bank) * kSramBankSize, kSramBankSize);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

std::optional<std::string> RestoreLeftProblem(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                              std::span<const int> banks, std::span<const std::uint8_t> saves,
                                              bool done) {
  for (int bank = 0; bank < kSramBankCount; ++bank) {
    const std::size_t start = static_cast<std::size_t>(bank) * kSramBankSize;
    // The position found here, not the bank's number, says where its bytes lie in saves. With
    // banks {3, 1}, bank 1 is read from the second bank-sized piece.
    const auto restored = std::find(banks.begin(), banks.end(), bank);
    const std::string name = "SRAM bank " + std::to_string(bank);
    if (restored == banks.end()) {
      if (!SameBytes(after.subspan(start, kSramBankSize), before.subspan(start, kSramBankSize)))
        return name + " changed, and the restore does not write it";
      continue;
    }
    const std::span<const std::uint8_t> wanted =
        saves.subspan(static_cast<std::size_t>(restored - banks.begin()) * kSramBankSize, kSramBankSize);
    const std::span<const std::uint8_t> held = after.subspan(start, kSramBankSize);
    if (done && !SameBytes(held, wanted)) return name + " does not hold the saves restored";
    // Lets an interrupted restore pass with old and new blocks mixed in one bank, but not with
    // both mixed inside a block. After a restore reported done, the whole-bank test above has
    // already settled it.
    for (std::size_t block = 0; block < kSramBankSize / kBlockSize; ++block)
      if (!SameBytes(BlockAt(held, block), BlockAt(wanted, block)) &&
          !SameBytes(BlockAt(held, block), BlockAt(before.subspan(start, kSramBankSize), block)))
        return name + " holds neither the old nor the restored bytes at block " + std::to_string(block);
  }
  return std::nullopt;
}

std::optional<std::string> VaultProblem(const std::vector<std::string>& log, std::span<const std::uint8_t> before,
                                        std::span<const std::uint8_t> after, const std::string& firstChangeLine) {
  // Unchanged SRAM needs no copy, so the log is not looked at.
  if (SameBytes(before, after)) return std::nullopt;
  const auto kept = std::find_if(log.begin(), log.end(),
                                 [](const std::string& line) { return line.starts_with(ops::kSavesKeptPrefix); });
  if (kept == log.end()) return "SRAM changed without a copy in the vault";
  if (!firstChangeLine.empty()) {
    const auto change = std::find_if(log.begin(), log.end(),
                                     [&](const std::string& line) { return line.starts_with(firstChangeLine); });
    // When no line starts with firstChangeLine, change is the log's end, which is never before
    // kept, so the rule holds.
    if (change < kept) return "SRAM was changed before its copy was kept";
  }
  const std::string path = kept->substr(ops::kSavesKeptPrefix.size());
  // The name is taken as UTF-8 and copied byte by byte into a plain string, so it does not depend
  // on the platform's own path encoding.
  const std::u8string name = fileio::PathOf(path).filename().u8string();
  const std::optional<ops::VaultFileName> parsed = ops::ParseVaultFileName(std::string(name.begin(), name.end()));
  if (!parsed) return "the vault's copy has a name the vault does not give: " + path;
  const Bytes copy = fileio::ReadFileUpTo(path, before.size() + 1).value_or(Bytes{});
  // A name without a bank stands for a copy of the whole SRAM, which covers whichever banks
  // changed. With a bank, the loop at the end must also show that no other bank changed.
  if (!parsed->bank) {
    if (!SameBytes(copy, before)) return "the vault's copy of all banks differs from SRAM before the change";
    return std::nullopt;
  }
  const int bank = *parsed->bank;
  const std::size_t start = static_cast<std::size_t>(bank) * kSramBankSize;
  if (!SameBytes(copy, before.subspan(start, kSramBankSize)))
    return "the vault's copy of bank " + std::to_string(bank) + " differs from the bank before the change";
  for (int other = 0; other < kSramBankCount; ++other) {
    const std::size_t at = static_cast<std::size_t>(other) * kSramBankSize;
    if (other != bank && !SameBytes(after.subspan(at, kSramBankSize), before.subspan(at, kSramBankSize)))
      return "SRAM bank " + std::to_string(other) + " changed, and the vault kept bank " + std::to_string(bank);
  }
  return std::nullopt;
}

BlankTruth BlankTruthOf(std::span<const std::uint8_t> region, std::uint32_t start) {
  BlankTruth truth;
  for (std::size_t i = 0; i < region.size(); ++i) {
    if (region[i] == 0xFF) continue;
    // Has to run before blank is cleared, as blank still being true is what marks the first hit.
    // For bytes FF 00 12 from start 0x100, firstNotBlank is 0x101 and notBlank ends at 2.
    if (truth.blank) truth.firstNotBlank = start + static_cast<std::uint32_t>(i);
    truth.blank = false;
    ++truth.notBlank;
  }
  return truth;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A newline ends a line and does not open another: "a\nb\n" gives two lines, "a\n\nb" gives
    // three with an empty one between, and empty text gives none. A last line without a newline is
    // kept.
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace quorvel::soak
