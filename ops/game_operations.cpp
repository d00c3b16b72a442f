#include "ops/game_operations.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "convert/checksums.h"
#include "convert/game_dump.h"
#include "convert/ines_header.h"
#include "convert/printable.h"
#include "fileio/data_folder.h"
#include "fileio/file_io.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::kSramBankCount;
using link::kSramBankSize;
using link::Storage;
using link::TraitsOf;

using convert::DatVerdict;
using convert::GameSizes;
using convert::Printable;

namespace {

using Bytes = std::vector<std::uint8_t>;

void LogChecksums(OperationHost& host, const GameChecksums& checksums, const std::string& prefix = "") {
  host.AppendLog(prefix + "CRC32: " + checksums.crc32);
  host.AppendLog(prefix + "SHA-1: " + checksums.sha1);
}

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

GameChecksums ChecksumsOf(std::string what, std::span<const std::uint8_t> bytes) {
  convert::Checksums checksums;
  checksums.Update(bytes);
  return GameChecksums{std::move(what), static_cast<std::int64_t>(bytes.size()), checksums.crc32.Hex(),
                       checksums.sha1.Hex()};
}

std::string SaveFileBeside(const std::string& game) {
  const std::size_t slash = game.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = game.rfind('.');
  if (dot == std::string::npos || dot <= base) return game + ".sav";
  return game.substr(0, dot) + ".sav";
}

std::string SaveFileExistsLine(const std::string& savePath) {
  return "Error: " + Printable(savePath) + " exists; dump never replaces a save file";
}

OpenedGame OpenGameFile(const std::string& path) {
  OpenedGame opened;
  const std::string name = Printable(path);
  const std::optional<Bytes> file = fileio::ReadFileUpTo(path, convert::kLargestFlashFile);
  if (!file) {
    opened.refusal = "Error: cannot read file " + name;
    opened.unreadable = true;
    return opened;
  }
  auto laidOut = convert::FlashImagesOf(*file);
  if (const auto* refusal = std::get_if<convert::FlashRefusal>(&laidOut)) {
    opened.refusal = "Error: cannot flash " + name + ": " + refusal->text;
    opened.notInes = refusal->kind == convert::FlashRefusalKind::kNotInes;
    return opened;
  }
  opened.images = std::move(std::get<convert::FlashImages>(laidOut));
  return opened;
}

OpenedSaves OpenSavesFile(const std::string& path, std::optional<int> bank) {
  OpenedSaves opened;
  const std::string name = Printable(path);
  if (!bank) {
    // A vault file of one bank goes back to that bank.
    const std::u8string fileName = fileio::PathOf(path).filename().u8string();
    const std::optional<VaultFileName> vaultName = ParseVaultFileName(std::string(fileName.begin(), fileName.end()));
    if (vaultName && vaultName->bank) bank = *vaultName->bank;
  }
  if (bank) {
    opened.banks = {*bank};
  } else {
    for (int n = 0; n < kSramBankCount; ++n) opened.banks.push_back(n);
  }
  const bool oneBank = opened.banks.size() == 1;
  const std::size_t expected = opened.banks.size() * kSramBankSize;
  std::optional<Bytes> saves = fileio::ReadFileUpTo(path, expected + 1);
  if (!saves) {
    opened.refusal = "Error: cannot read file " + name;
    opened.unreadable = true;
    return opened;
  }
  if (saves->size() != expected) {
    const std::string size =
        saves->size() > expected ? "more than " + std::to_string(expected) : std::to_string(saves->size());
    opened.refusal = "Error: " + name + " holds " + size + " bytes; saves restore takes " + std::to_string(expected) +
                     (oneBank ? " (one SRAM bank)" : " (32 SRAM banks of 8192 bytes)");
    return opened;
  }
  opened.saves = std::move(*saves);
  return opened;
}

std::vector<std::string> KeptDatFiles() {
  std::vector<std::string> files;
  const std::optional<std::string> folder = fileio::DataSubfolder("dat", "Dat");
  if (!folder) return files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fileio::PathOf(*folder), error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A link, a FIFO or a device is no DAT of the folder, whatever its name.
    if (extension != ".dat" && extension != ".xml") continue;
    std::error_code entryError;
    if (!std::filesystem::is_regular_file(it->symlink_status(entryError))) continue;
    const std::u8string name = it->path().u8string();
    files.emplace_back(name.begin(), name.end());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs one step; false when the work must stop there: the step was not done,
// or a stop was asked for before it began (a stop between two steps must not
// let the next one erase anything).
bool GameOperations::Step(WorkResult& result, const std::string& name, const std::function<Outcome()>& run) {
  const auto stop = [&](std::string line, bool interrupted) {
    frontEnd_.Stopped(line);
    result.stop = StepStop{name, std::move(line), interrupted};
    return false;
  };
  if (frontEnd_.StopRequested()) {
    result.outcome = Outcome::Cancelled(0);
    return stop("Interrupted before: " + name, true);
  }
  host_.AppendLog("Step: " + name);
  frontEnd_.StepBegins(name);
  result.outcome = run();
  result.bytes += result.outcome.bytesDone;
  if (result.outcome.done()) return true;
  if (frontEnd_.StopRequested()) return stop("Interrupted during: " + name, true);
  return stop("Error: stopped during: " + name, false);
}

// One storage of a flash as FlashGame works on it: its image, the names of
// its steps, and what it records of them.
struct GameOperations::FlashStep {
  FlashPart& part;
  const Bytes& bytes;
  const std::string& imageName;
  std::string name;  // "PRG"
  // Each erase is a step of its own: no write erases first.
  OperationRequest Request() const { return OperationRequest{part.storage, 0, false, std::nullopt}; }
};

FlashResult GameOperations::FlashGame(const convert::FlashImages& images, const std::string& fileName,
                                      const FlashOptions& options) {
  FlashResult result;
  const std::string prgName = "PRG of " + fileName;
  const std::string chrName = "CHR of " + fileName;
  std::string summary = "Game: " + Printable(fileName) + ", mapper " + std::to_string(images.header.mapper) +
                        ", PRG ROM " + std::to_string(images.header.prgRomSize) + " bytes, CHR ROM " +
                        std::to_string(images.header.chrRomSize) + " bytes";
  if (images.header.mapper == 0) summary += ", laid out for MMC3 as nrom2mmc3 does";
  host_.AppendLog(summary);
  host_.AppendLog("");
  FlashStep parts[] = {{result.prg, images.prg, prgName, "PRG"}, {result.chr, images.chr, chrName, "CHR"}};
  // A flash that stops says what each storage now holds, so that the user
  // knows whether the cartridge can still run the game it had.
  const auto stopped = [&] {
    for (const FlashStep& part : parts) host_.AppendLog(FlashStateLine(part.name, part.part.state));
    host_.AppendLog("");
    return result;
  };

  // Both storages are read back before either is touched: a read-back that
  // fails stops the work while the cartridge is as it was.
  for (FlashStep& part : parts)
    if (!PlanPart(result, part, options)) return stopped();
  if (options.forceErase) host_.AppendLog("");

  for (FlashStep& part : parts)
    if (!WritePart(result, part)) return stopped();
  if (options.verify) {
    for (FlashStep& part : parts) {
      Outcome verified;
      if (!Step(result, "verify " + part.name,
                [&] { return verified = ops_.Verify(part.Request(), part.bytes, part.imageName); })) {
        if (verified.failure == Failure::kMismatch) part.part.state.stage = FlashStage::kMismatch;
        return stopped();
      }
      part.part.state.stage = FlashStage::kVerified;
    }
  }
  KeepFlashRecord(images);
  for (const auto& [what, bytes] : {std::pair{"PRG", &images.prg}, std::pair{"CHR", &images.chr}}) {
    result.checksums.push_back(ChecksumsOf(what, *bytes));
    LogChecksums(host_, result.checksums.back(), std::string(what) + " ");
  }
  host_.AppendLog("");
  return result;
}

// The plan of one storage: from its read-back, or an erase that --erase
// asks for. False when the check's step did not finish.
bool GameOperations::PlanPart(FlashResult& result, FlashStep& part, const FlashOptions& options) {
  if (options.forceErase) {
    part.part.plan = PlanErase(part.bytes);
    host_.AppendLog(part.name + " is to be erased: --erase asks for it");
    return true;
  }
  return Step(result, "check " + part.name,
              [&] { return ops_.CheckFlash(part.Request(), part.bytes, part.imageName, part.part.plan); });
}

// The erase one storage's plan asks for, then its blocks that differ; false
// when a step did not finish, with the state it left the storage in.
bool GameOperations::WritePart(FlashResult& result, FlashStep& part) {
  FlashState& state = part.part.state;
  const FlashPlan& plan = part.part.plan;
  state.bytesToWrite = static_cast<std::int64_t>(part.bytes.size());
  if (plan.erase) {
    std::optional<Outcome> erased;  // none: stopped before the step began
    const bool done = Step(result, "erase " + part.name, [&] { return *(erased = ops_.Erase(part.Request())); });
    // Only a cartridge that was never reached is as it was.
    if (erased && erased->failure != Failure::kNotFound && erased->failure != Failure::kAccessDenied)
      state.stage = done ? FlashStage::kErased : FlashStage::kEraseCut;
    if (!done) return false;
  }
  if (plan.BlocksToWrite() == 0) {
    state.stage = FlashStage::kWritten;
    return true;
  }
  Outcome written;
  const bool done = Step(result, "write " + part.name,
                         [&] { return written = ops_.Write(part.Request(), part.bytes, part.imageName, plan.blocks); });
  if (done) {
    state.stage = FlashStage::kWritten;
    return true;
  }
  if (written.bytesDone > 0) {
    state.stage = FlashStage::kPartlyWritten;
    state.bytesWritten = written.bytesDone;
    state.bytesToWrite = 0;
    for (std::size_t block = 0; block < plan.blocks.size(); ++block)
      if (plan.blocks[block])
        state.bytesToWrite +=
            std::min<std::int64_t>(static_cast<std::int64_t>(part.bytes.size() - block * kBlockSize), kBlockSize);
    state.bytesWritten = std::min(state.bytesWritten, state.bytesToWrite);
  }
  return false;
}

SavesResult GameOperations::BackUpSaves(std::span<const int> banks, const StoreSaves& store) {
  SavesResult result;
  result.saves.resize(banks.size() * kSramBankSize);
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const OperationRequest request{Storage::kSram, banks[i], false, std::nullopt};
    const std::span<std::uint8_t> bank(result.saves.data() + i * kSramBankSize, kSramBankSize);
    if (!Step(result, "read SRAM bank " + std::to_string(banks[i]), [&] { return ops_.ReadInto(request, bank); }))
      return result;
  }
  // Stored only now that every bank has come: a failed backup leaves no file
  // that looks like one.
  if (const std::optional<SaveFailure> failed = store(result.saves, result.path)) {
    host_.AppendLog(failed->line);
    result.outcome = Outcome::Failed(failed->failure, failed->line, result.outcome.bytesDone);
    return result;
  }
  host_.AppendLog("Saves file: " + result.path);
  host_.AppendLog(std::to_string(banks.size()) + (banks.size() == 1 ? " bank, " : " banks, ") +
                  std::to_string(result.saves.size()) + " bytes.");
  result.checksums = ChecksumsOf("saves", result.saves);
  LogChecksums(host_, *result.checksums);
  host_.AppendLog("");
  return result;
}

SavesResult GameOperations::RestoreSaves(std::span<const std::uint8_t> saves, std::span<const int> banks,
                                         const std::string& fileName) {
  SavesResult result;
  const bool oneBank = banks.size() == 1;
  // The banks kept here count as kept only until the restore ends: an SRAM
  // change after it keeps its own copy of what the restore left.
  struct ForgetKept {
    CartOperations& ops;
    ~ForgetKept() { ops.ForgetKeptSaves(); }
  } forgetKept{ops_};
  // Every bank the restore changes goes into one vault file before the first
  // is written.
  if (!Step(result, oneBank ? "keep SRAM bank " + std::to_string(banks.front()) : std::string("keep all SRAM banks"),
            [&] { return ops_.KeepSaves(oneBank ? std::optional(banks.front()) : std::nullopt); }))
    return result;
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const std::string bankName = "SRAM bank " + std::to_string(banks[i]);
    const std::span<const std::uint8_t> bank(saves.data() + i * kSramBankSize, kSramBankSize);
    std::string imageName = bankName;
    imageName.append(" of ").append(fileName);
    // Each write fills the whole bank: an erase before it would only cost
    // its wait.
    const OperationRequest request{Storage::kSram, banks[i], false, std::nullopt};
    if (!Step(result, "write " + bankName, [&] { return ops_.Write(request, bank, imageName); }) ||
        !Step(result, "verify " + bankName, [&] { return ops_.Verify(request, bank, imageName); }))
      return result;
  }
  host_.AppendLog("Restored " + std::to_string(banks.size()) + (banks.size() == 1 ? " bank" : " banks") + " from " +
                  fileName + ", each verified.");
  result.checksums = ChecksumsOf("saves", saves);
  LogChecksums(host_, *result.checksums);
  host_.AppendLog("");
  return result;
}

WorkResult GameOperations::BlankCheck(const OperationRequest& request, BlankCount& count) {
  WorkResult result;
  result.outcome = ops_.BlankCheck(request, count);
  result.bytes = result.outcome.bytesDone;
  return result;
}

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

void GameOperations::KeepFlashRecord(const convert::FlashImages& images) {
  if (records_ == nullptr) return;
  // The cartridge the flash wrote to, not whichever a new search finds now.
  const std::optional<usb::DeviceInfo> cart = ops_.ConnectedDevice();
  const std::optional<std::string> failed = !cart ? std::optional<std::string>("the cartridge is gone")
                                                  : records_->Keep(VaultSerialOf(*cart), FlashRecordOf(images, ""));
  if (failed)
    host_.AppendLog("Warning: no record of this flash was kept (" + *failed + "), so dump will assume mapper 4");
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
    const std::optional<std::string> folder = fileio::DataSubfolder("dat", "Dat");
    host_.AppendLog("DAT: none" +
                    (folder ? " (keep one in " + Printable(*folder) + " to name the game)" : std::string()));
  }
  LogGame(result, flashes);
  host_.AppendLog("");
  return result;
}

GameResult GameOperations::DumpGame(const std::vector<LoadedDat>& dats, std::optional<int> saveBank,
                                    fileio::AtomicFile& game, fileio::AtomicFile* save) {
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
