// Identify and Dump Game: the flashes read as far as naming the game needs,
// what the DATs and the flash's record say of it, and the game file and save
// file a dump writes.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/game_dump.h"
#include "convert/ines_header.h"
#include "convert/printable.h"
#include "fileio/file_io.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::kSramBankSize;
using link::Storage;
using link::TraitsOf;

using convert::DatVerdict;
using convert::GameSizes;
using convert::Printable;

namespace {

using Bytes = std::vector<std::uint8_t>;

const GameSizes kWholeFlashes{static_cast<std::size_t>(TraitsOf(Storage::kPrg).size),
                              static_cast<std::size_t>(TraitsOf(Storage::kChr).size)};

std::string SizeLine(const char* part, std::size_t bytes) {
  std::string text = std::string(part) + ": " + std::to_string(bytes) + " bytes";
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  if (bytes >= kMiB) return text + " (" + std::to_string(bytes / kMiB) + " MiB)";
  return text + " (" + std::to_string(bytes / 1024) + " KiB)";
}

// The lines that say what the DAT holds of the game.
std::vector<std::string> VerdictLines(const DatVerdict& verdict, const std::string& datPath) {
  std::vector<std::string> lines = {"DAT: " + Printable(datPath)};
  const std::string game = Printable(verdict.game);
  const std::string layout = verdict.nromLayout ? " (an NROM game, in the MMC3 layout that flash gives it)" : "";
  switch (verdict.kind) {
    case DatVerdict::Kind::kMatches: lines.push_back("Game: " + game + layout + ": matches the DAT"); break;
    case DatVerdict::Kind::kBadDump:
      lines.push_back("Game: " + game + layout + ": matches the DAT, which marks it as a bad dump");
      break;
    case DatVerdict::Kind::kDiffers: lines.push_back("Game: " + game + "? differs from the DAT's checksums"); break;
    case DatVerdict::Kind::kNotInDat:
    default: lines.emplace_back("Game: not in the DAT"); break;
  }
  return lines;
}

// The verdict of the first DAT that names the game; of the first that has it
// with other checksums; else not in any (and no DAT).
std::pair<DatVerdict, const LoadedDat*> FindInDats(const std::vector<LoadedDat>& dats,
                                                   std::span<const std::uint8_t> prg, std::span<const std::uint8_t> chr,
                                                   const std::optional<GameSizes>& fromData) {
  std::optional<std::pair<DatVerdict, const LoadedDat*>> differs;
  for (const LoadedDat& dat : dats) {
    DatVerdict verdict = convert::FindGameInDat(prg, chr, dat.entries, fromData);
    if (verdict.kind == DatVerdict::Kind::kMatches || verdict.kind == DatVerdict::Kind::kBadDump)
      return {verdict, &dat};
    if (verdict.kind == DatVerdict::Kind::kDiffers && !differs) differs = std::pair{verdict, &dat};
  }
  if (differs) return *differs;
  DatVerdict none;
  none.sizes = fromData.value_or(GameSizes{});
  return {none, nullptr};
}

// Writes the game file and, when there is one, the save file, so that both
// take their names or neither does: each is written and completed (synced)
// under its temporary name first, so that a disk that fills up stops both.
// The save takes its name first and never over a file that appeared
// meanwhile (it may hold play the cartridge does not); it is taken back when
// the game's rename then fails. The file that failed, or null.
const fileio::AtomicFile* CommitTogether(fileio::AtomicFile& game, std::span<const std::uint8_t> image,
                                         fileio::AtomicFile* save, std::span<const std::uint8_t> saveBytes) {
  const auto giveUp = [&](const fileio::AtomicFile& failed) {
    game.Abandon();
    if (save != nullptr) save->Abandon();
    return &failed;
  };
  if (save != nullptr && !(save->Write(saveBytes) && save->Complete())) return giveUp(*save);
  if (!(game.Write(image) && game.Complete())) return giveUp(game);
  // A device written in place (never a save that dump made) is not removed.
  const bool saveRenamed = save != nullptr && !save->temporaryPath().empty();
  if (save != nullptr && !save->Commit(fileio::Replace::kNever)) return giveUp(*save);
  if (game.Commit()) return nullptr;
  if (saveRenamed) {
    std::error_code ignored;
    std::filesystem::remove(fileio::PathOf(save->path()), ignored);
  }
  return &game;
}

}  // namespace

// What the cartridge's two flashes hold, as far as they have been read.
struct GameOperations::Flashes {
  Bytes prg = Bytes(TraitsOf(Storage::kPrg).size, 0xFF);
  Bytes chr = Bytes(TraitsOf(Storage::kChr).size, 0xFF);
  GameSizes read;                        // how much of each, from its start
  std::optional<FlashedGame> asFlashed;  // the game of the record they match

  std::span<const std::uint8_t> PrgRead() const { return {prg.data(), read.prg}; }
  std::span<const std::uint8_t> ChrRead() const { return {chr.data(), read.chr}; }
  // The game's PRG and CHR as its file holds them.
  std::span<const std::uint8_t> GamePrg(const GameSizes& sizes) const {
    return asFlashed ? std::span<const std::uint8_t>(asFlashed->prg) : std::span(prg.data(), sizes.prg);
  }
  std::span<const std::uint8_t> GameChr(const GameSizes& sizes) const {
    return asFlashed ? std::span<const std::uint8_t>(asFlashed->chr) : std::span(chr.data(), sizes.chr);
  }
};

// The record of the flash that put the game on this cartridge, when one was
// kept.
std::optional<FlashRecord> GameOperations::RecordOfCartridge() {
  if (records_ == nullptr) return std::nullopt;
  const std::optional<usb::DeviceInfo> cart = ops_.CartDevice();
  if (!cart) return std::nullopt;
  return records_->Find(VaultSerialOf(*cart), FormerVaultSerialOf(*cart));
}

// Reads each flash on from where the last read of it stopped, up to the size
// given (whole blocks); false when a step did not finish.
bool GameOperations::ReadFlashes(WorkResult& result, Flashes& flashes, const GameSizes& upTo) {
  for (const Storage storage : {Storage::kPrg, Storage::kChr}) {
    Bytes& bytes = storage == Storage::kPrg ? flashes.prg : flashes.chr;
    std::size_t& read = storage == Storage::kPrg ? flashes.read.prg : flashes.read.chr;
    const std::size_t end = storage == Storage::kPrg ? upTo.prg : upTo.chr;
    if (read >= end) continue;
    const std::string name = std::string(read == 0 ? "read " : "read the rest of ").append(TraitsOf(storage).name);
    const std::span<std::uint8_t> part(bytes.data() + read, end - read);
    const OperationRequest request{storage, 0, false, std::nullopt};
    if (!Step(result, name, [&] { return ops_.ReadRange(request, static_cast<std::uint32_t>(read), part); }))
      return false;
    read = end;
  }
  return true;
}

// Reads the flashes as far as naming the game needs and finds its sizes:
// those of the flash's record that the flashes match (only as much as the
// record names is read for it), else those of the DAT entry that names the
// data, else those found from the data. With DATs, only the starts that
// their sizes need are read first; the
// rest only when no entry names those starts, since whether a flash is blank
// after the game takes every byte of it. False when a read did not finish.
bool GameOperations::ReadGame(const std::vector<LoadedDat>& dats, Flashes& flashes, GameResult& result) {
  std::string path;
  for (std::size_t i = 0; i < dats.size(); ++i) path += (i == 0 ? "" : ", ") + dats[i].path;
  const auto keepVerdict = [&](const DatVerdict& verdict, const LoadedDat* dat) {
    result.verdict = verdict;
    result.datPath = dat != nullptr ? dat->path : path;
  };
  // A record whose sizes the flashes' starts still hold names the game
  // without reading further, and the DATs are asked about that game.
  if (const std::optional<FlashRecord> record = RecordOfCartridge()) {
    const auto blocks = [](std::uint32_t size) { return (size + kBlockSize - 1) / kBlockSize * kBlockSize; };
    if (!ReadFlashes(result, flashes, GameSizes{blocks(record->prgSize), blocks(record->chrSize)})) return false;
    if (FlashesMatch(*record, flashes.PrgRead(), flashes.ChrRead())) {
      flashes.asFlashed = GameAsFlashed(*record, flashes.PrgRead(), flashes.ChrRead());
      result.record = record;
      result.sizes = GameSizes{flashes.asFlashed->prg.size(), flashes.asFlashed->chr.size()};
      if (!dats.empty()) {
        const auto [verdict, dat] = FindInDats(dats, flashes.asFlashed->prg, flashes.asFlashed->chr, result.sizes);
        keepVerdict(verdict, dat);
      }
      return true;
    }
  }
  if (!dats.empty()) {
    // As far as the DAT that needs most: each start grows with the largest
    // size an entry gives.
    GameSizes starts;
    for (const LoadedDat& dat : dats) {
      const GameSizes needs = convert::StartsForDat(dat.entries);
      starts = {std::max(starts.prg, needs.prg), std::max(starts.chr, needs.chr)};
    }
    if (!ReadFlashes(result, flashes, starts)) return false;
    const auto [verdict, dat] = FindInDats(dats, flashes.PrgRead(), flashes.ChrRead(), std::nullopt);
    if (verdict.kind == DatVerdict::Kind::kMatches || verdict.kind == DatVerdict::Kind::kBadDump) {
      keepVerdict(verdict, dat);
      result.sizeFromDat = true;
      result.sizes = verdict.sizes;
      return true;
    }
  }
  if (!ReadFlashes(result, flashes, kWholeFlashes)) return false;
  if (convert::IsBlank(flashes.prg)) {
    result.blank = true;
    return true;
  }
  const GameSizes fromData = convert::GameSizesFromData(flashes.prg, flashes.chr);
  result.sizes = fromData;
  if (dats.empty()) return true;
  const auto [verdict, dat] = FindInDats(dats, flashes.PrgRead(), flashes.ChrRead(), fromData);
  keepVerdict(verdict, dat);
  if (verdict.sizes != fromData) result.sizeFromDat = true;
  result.sizes = verdict.sizes;
  return true;
}

void GameOperations::LogPart(GameResult& result, const char* part, std::span<const std::uint8_t> bytes) {
  host_.AppendLog(SizeLine(part, bytes.size()));
  result.checksums.push_back(ChecksumsOf(part, bytes));
  LogChecksums(host_, result.checksums.back(), std::string(part) + " ");
}

// What the DATs say of the game, where its header comes from, and its two
// parts.
void GameOperations::LogGame(GameResult& result, const Flashes& flashes) {
  if (result.verdict)
    for (const std::string& line : VerdictLines(*result.verdict, result.datPath)) host_.AppendLog(line);
  host_.AppendLog(result.record ? "Header: as flashed on " + result.record->Date()
                                : std::string("Header: mapper 4 assumed (no record of this flash)"));
  LogPart(result, "PRG", flashes.GamePrg(result.sizes));
  LogPart(result, "CHR", flashes.GameChr(result.sizes));
}

GameResult GameOperations::Identify(const std::vector<LoadedDat>& dats, bool datGiven) {
  const CartOperations::Work work(ops_);
  GameResult result;
  Flashes flashes;
  if (!ReadGame(dats, flashes, result)) return result;
  host_.AppendLog("");
  if (result.blank) {
    host_.AppendLog("PRG: blank, no game on the cartridge");
    host_.AppendLog("");
    return result;
  }
  if (dats.empty() && !datGiven) {
    const std::optional<std::string> folder = host_.environment().DatFolder();
    host_.AppendLog("DAT: none" +
                    (folder ? " (keep one in " + Printable(*folder) + " to name the game)" : std::string()));
  }
  LogGame(result, flashes);
  host_.AppendLog("");
  return result;
}

GameResult GameOperations::DumpGame(const std::vector<LoadedDat>& dats, std::optional<int> saveBank,
                                    fileio::AtomicFile& game, fileio::AtomicFile* save) {
  const CartOperations::Work work(ops_);
  GameResult result;
  Flashes flashes;
  if (!ReadGame(dats, flashes, result)) return result;
  if (saveBank) {
    result.save.assign(kSramBankSize, 0);
    if (!result.blank) {
      const OperationRequest request{Storage::kSram, *saveBank, false, std::nullopt};
      if (!Step(result, "read SRAM bank " + std::to_string(*saveBank),
                [&] { return ops_.ReadInto(request, result.save); }))
        return result;
    }
  }
  if (result.blank) {
    const std::string line = "Error: the PRG flash is blank: there is no game to dump.";
    host_.AppendLog(line);
    // Nothing was there to take: a refusal, not a success.
    result.outcome = Outcome::Refused(Failure::kNone, line);
    return result;
  }
  LogGame(result, flashes);
  // Without the header it was flashed with: the cartridge's board, which
  // keeps its SRAM on a battery, whatever the game.
  result.image = flashes.asFlashed
                     ? flashes.asFlashed->image
                     : convert::Mmc3InesImage(flashes.GamePrg(result.sizes), flashes.GameChr(result.sizes), true);
  if (const fileio::AtomicFile* failed = CommitTogether(game, result.image, save, result.save)) {
    const std::string line = "Error: cannot write file " + Printable(failed->path()) + ": " + failed->error().message();
    host_.AppendLog(line);
    result.outcome = Outcome::Failed(Failure::kDumpUnwritable, line);
    return result;
  }
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(result.image);
  host_.AppendLog("Game file: " + Printable(game.path()) + " (iNES, mapper " + std::to_string(header->mapper) +
                  (header->battery ? ", battery, " : ", ") + std::to_string(result.image.size()) + " bytes)");
  if (save != nullptr) {
    result.checksums.push_back(ChecksumsOf("saves", result.save));
    host_.AppendLog("Save file: " + Printable(save->path()) + " (SRAM bank " + std::to_string(*saveBank) + ")");
  }
  host_.AppendLog("");
  return result;
}

}  // namespace quorvel::ops
