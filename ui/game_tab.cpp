// The commands of the tab "Game": choose a game, flash it, dump the game the
// cartridge holds, back up and restore the saves, check a storage for blank
// and identify the game. Each runs the core's game work (ops/game_operations.h)
// that the matching quorvel-cli command runs, with the same log lines; the
// presenter is its front end. Only Blank Check goes by the selectors of the
// tab "Quorvel"; the other work chooses the storage of each of its steps,
// and takes the options of the tab "Game" as the command line's options:
// "Verify after flashing" (unticked: --no-verify), "Erase first" (--erase),
// "Dump the saves too" (dump --saves) and the bank list (--bank).
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "convert/checksums.h"
#include "convert/dat.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/commands.h"
#include "ops/game_operations.h"
#include "ops/time_of_day.h"
#include "ui/window_presenter.h"

namespace quorvel::ui {

using link::kSramBankCount;
using ops::Failure;
using ops::FlashOptions;
using ops::GameOperations;
using ops::KeptDatFiles;
using ops::LoadedDat;
using ops::LocalDateTimeStamp;
using ops::OpenedGame;
using ops::OpenedSaves;
using ops::OpenGameFile;
using ops::OpenSavesFile;
using ops::SaveFailure;
using ops::SaveFileBeside;
using ops::SaveFileExistsLine;
using ops::StoreSaves;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kRestoreCaption = "Restore Saves";
constexpr std::string_view kDumpCaption = "Dump Game";

// The bank chosen in the bank list; nothing for "All banks".
std::optional<int> ChosenBank(WindowView& view) {
  const std::string text = view.Text(kSavesBankChoice);
  int bank = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bank);
  if (error != std::errc() || end != text.data() + text.size() || bank < 0 || bank >= kSramBankCount)
    return std::nullopt;
  return bank;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

using Warn = std::function<void(const std::string& line)>;

// The DATs kept in the data folder that this build can read; one that
// cannot be read is passed over with a warning, as the command line passes
// it over when it was not asked for it.
std::vector<LoadedDat> KeptDats(const Warn& warn) {
  std::vector<LoadedDat> dats;
  if (!convert::DatSupported()) return dats;
  for (const std::string& path : KeptDatFiles()) {
    std::variant<convert::Dat, convert::DatError> roms =
        convert::ReadDat(path, convert::kLargestDat, convert::DatSource::kKept);
    if (auto* read = std::get_if<convert::Dat>(&roms)) {
      dats.push_back({path, std::move(*read)});
    } else {
      warn(convert::PassedOverLine(std::get<convert::DatError>(roms)));
    }
  }
  return dats;
}

// The game's name in the first kept DAT that names its ROM data; the DATs
// before it that cannot be read are passed over with a warning.
std::optional<std::string> NameInKeptDats(std::span<const std::uint8_t> romData, const Warn& warn) {
  if (!convert::DatSupported()) return std::nullopt;
  const convert::RomDigest digest = convert::DigestOf(romData);
  for (const std::string& path : KeptDatFiles()) {
    const std::variant<convert::DatMatch, convert::DatError> match =
        convert::LookUpInDat(path, digest, convert::DatSource::kKept);
    if (const auto* error = std::get_if<convert::DatError>(&match)) warn(convert::PassedOverLine(*error));
    const auto* found = std::get_if<convert::DatMatch>(&match);
    if (found != nullptr && found->kind != convert::DatMatch::Kind::kNotInDat) return convert::Printable(found->game);
  }
  return std::nullopt;
}

}  // namespace

void WindowPresenter::RunGameWork(const std::function<void(GameOperations&)>& work) {
  // The log and the bar show the work; the window stays busy from its first
  // step to its last, not only while each runs.
  view_.ShowTabSheet(kQuorvelTab);
  RunWork([this, &work] {
    ShowBusyControls();
    stepsRunning_ = true;
    struct Idle {
      WindowPresenter& presenter;
      ~Idle() {
        presenter.stepsRunning_ = false;
        presenter.ShowIdleControls();
      }
    } idle{*this};
    GameOperations game(ops_);
    // Flash keeps its record in the data folder, where Dump Game and
    // Identify look for it.
    const ops::FlashRecords records(flashRecordFolder_ ? flashRecordFolder_ : ops::FlashRecordFolder());
    game.SetFlashRecords(&records);
    work(game);
  });
}

// --- The chosen game.

void WindowPresenter::OnOpenGame() {
  const std::optional<std::string> path = view_.RunOpenDialog();
  if (path) ChooseGame(*path, OpenGameFile(*path));
}

bool WindowPresenter::OpenGivenGame(const std::string& given) {
  if (Busy()) return false;
  // The full path, as the open dialog gives it: the log names the game by it
  // whatever folder the window was started in.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(fileio::PathOf(given), error);
  const std::u8string utf8 = full.u8string();
  const std::string path = error ? given : std::string(utf8.begin(), utf8.end());
  view_.ShowTabSheet(kGameTab);
  OpenedGame opened = OpenGameFile(path);
  if (!opened.images) {
    view_.ShowBox(convert::kRefusalCaption, opened.refusal);
    return false;
  }
  ChooseGame(path, std::move(opened));
  return true;
}

void WindowPresenter::ChooseGame(const std::string& path, OpenedGame opened) {
  if (opened.unreadable) {
    view_.ShowBox(convert::kRefusalCaption, opened.refusal);
    return;
  }
  ChosenGame game{path, std::move(opened)};
  if (const std::optional<convert::FlashImages>& images = game.opened.images) {
    const std::optional<std::string> name =
        NameInKeptDats(images->romData, [this](const std::string& line) { AppendLog(line); });
    view_.SetText(kGameName, "Game: " + (name ? *name : convert::Printable(FileNameOf(path))));
    view_.SetText(kGameMapper, "Mapper: " + std::to_string(images->header.mapper));
    view_.SetText(kGamePrgSize, "PRG ROM: " + std::to_string(images->header.prgRomSize) + " bytes");
    view_.SetText(kGameChrSize, "CHR ROM: " + std::to_string(images->header.chrRomSize) + " bytes");
    view_.SetText(kGameBattery, std::string("Battery: ") + (images->header.battery ? "yes" : "no"));
    convert::Crc32 crc;
    crc.Update(images->romData);
    view_.SetText(kGameCrc32, "CRC32: " + crc.Hex());
  } else {
    // A game the cartridge cannot run: Flash Game says why.
    view_.SetText(kGameName, "Game: " + convert::Printable(FileNameOf(path)));
    // The rest of the card shows its captions, as before a game is chosen.
    for (const std::string_view label : {kGameMapper, kGamePrgSize, kGameChrSize, kGameBattery, kGameCrc32})
      view_.SetText(label, FindControl(label)->caption);
  }
  game_ = std::move(game);
}

// --- Flash Game, Dump Game and Identify.

void WindowPresenter::OnFlashGame() {
  // Without a game chosen, the click chooses one first.
  if (!game_) OnOpenGame();
  if (!game_) return;
  if (!game_->opened.images) {
    AppendLog(game_->opened.refusal);
    view_.ShowBox(convert::kRefusalCaption, game_->opened.refusal);
    return;
  }
  const convert::FlashImages& images = *game_->opened.images;
  const std::string& path = game_->path;
  const FlashOptions options{.forceErase = view_.IsChecked(kEraseFirstBox), .verify = view_.IsChecked(kVerifyBox)};
  RunGameWork([&](GameOperations& game) { (void)game.FlashGame(images, path, options); });
}

void WindowPresenter::OnDumpGame() {
  const std::optional<std::string> path = view_.RunSaveDialog("Dump Game.nes");
  if (!path) return;
  const bool withSaves = view_.IsChecked(kDumpSavesBox);
  const std::string savePath = SaveFileBeside(*path);
  // A save that stands there may hold play that the cartridge's does not.
  if (withSaves && fileio::FileExists(savePath)) {
    view_.ShowBox(kDumpCaption, SaveFileExistsLine(savePath));
    return;
  }
  const auto cannotCreate = [this](const fileio::AtomicFile& file) {
    view_.ShowBox(kDumpCaption,
                  "Error: cannot create " + convert::Printable(file.path()) + ": " + file.error().message());
  };
  // Both made before the cartridge is read, so that a folder that takes no
  // file costs no read.
  fileio::AtomicFile file(*path);
  if (!file.ok()) return cannotCreate(file);
  std::optional<fileio::AtomicFile> save;
  if (withSaves) {
    save.emplace(savePath, fileio::Replace::kNever);
    if (!save->ok()) return cannotCreate(*save);
  }
  // With "All banks" the save is bank 0, as dump --saves takes it without --bank.
  const std::optional<int> saveBank = withSaves ? std::optional(ChosenBank(view_).value_or(0)) : std::nullopt;
  RunGameWork([&](GameOperations& game) { (void)game.DumpGame({}, saveBank, file, save ? &*save : nullptr); });
}

void WindowPresenter::OnIdentify() {
  const std::vector<LoadedDat> dats = KeptDats([this](const std::string& line) { AppendLog(line); });
  RunGameWork([&](GameOperations& game) { (void)game.Identify(dats, false); });
}

// --- The saves: the bank chosen in the bank list, or all 32 in one file.

void WindowPresenter::OnBackUpSaves() {
  const std::optional<std::string> path = view_.RunSaveDialog("Saves " + LocalDateTimeStamp() + ".srm");
  if (!path) return;
  std::vector<int> banks;
  if (const std::optional<int> chosen = ChosenBank(view_)) {
    banks.push_back(*chosen);
  } else {
    for (int bank = 0; bank < kSramBankCount; ++bank) banks.push_back(bank);
  }
  // Written only once every bank has come, and whole or not at all.
  const StoreSaves store = [&path](std::span<const std::uint8_t> saves,
                                   std::string& stored) -> std::optional<SaveFailure> {
    stored = *path;
    std::error_code error;
    if (fileio::WriteWholeFile(*path, saves, fileio::Replace::kExisting, &error)) return std::nullopt;
    return SaveFailure{Failure::kDumpUnwritable,
                       "Error: cannot write file " + convert::Printable(*path) + ": " + error.message(), error};
  };
  RunGameWork([&](GameOperations& game) { (void)game.BackUpSaves(banks, store); });
}

void WindowPresenter::OnRestoreSaves() {
  const std::optional<std::string> path = view_.RunOpenDialog();
  if (!path) return;
  // With "All banks", a vault file of one bank goes back to that bank and
  // any other file holds all 32; a bank chosen takes a file of one bank.
  const OpenedSaves opened = OpenSavesFile(*path, ChosenBank(view_));
  if (!opened.refusal.empty()) {
    view_.ShowBox(kRestoreCaption, opened.refusal);
    return;
  }
  const std::string banks =
      opened.banks.size() == 1 ? "SRAM bank " + std::to_string(opened.banks.front()) : std::string("all SRAM banks");
  if (!view_.AskQuestion(kRestoreCaption, "Restore " + banks + " from " + convert::Printable(FileNameOf(*path)) +
                                              "? The saves on the cartridge are replaced; the vault keeps them."))
    return;
  RunGameWork([&](GameOperations& game) { (void)game.RestoreSaves(opened.saves, opened.banks, *path); });
}

// --- Blank Check: the storage (and bank) chosen on the tab "Quorvel".

void WindowPresenter::OnBlankCheck() {
  RunGameWork([this](GameOperations& game) { (void)game.BlankCheck(RequestFromSelectors()); });
}

}  // namespace quorvel::ui
