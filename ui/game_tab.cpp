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
#include <vector>

#include "convert/checksums.h"
#include "convert/converters.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/commands.h"
#include "ops/dat_files.h"
#include "ops/game_operations.h"
#include "ui/presenter_parts.h"
#include "ui/window_presenter.h"

namespace quorvel::ui {

using link::kSramBankCount;
using ops::Failure;
using ops::FlashOptions;
using ops::GameOperations;
using ops::LoadedDat;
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

// The kept DATs before the one that names a game, or all of them, that
// cannot be read are passed over with a warning in the log.
ops::DatWarning LogWarning(WindowPresenter& presenter) {
  return [&presenter](const std::string& line) { presenter.AppendLog(line); };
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
    GameOperations game(parts_->ops);
    // Flash keeps its record in the data folder, where Dump Game and
    // Identify look for it.
    const ops::FlashRecords records(environment().FlashRecordFolder(), environment());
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
  Parts::ChosenGame game{path, std::move(opened)};
  if (const std::optional<convert::FlashImages>& images = game.opened.images) {
    const std::optional<std::string> name = ops::NameInKeptDats(images->romData, environment(), LogWarning(*this));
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
  parts_->game = std::move(game);
}

// --- Flash Game, Dump Game and Identify.

void WindowPresenter::OnFlashGame() {
  // Without a game chosen, the click chooses one first.
  if (!parts_->game) OnOpenGame();
  if (!parts_->game) return;
  if (!parts_->game->opened.images) {
    AppendLog(parts_->game->opened.refusal);
    view_.ShowBox(convert::kRefusalCaption, parts_->game->opened.refusal);
    return;
  }
  const convert::FlashImages& images = *parts_->game->opened.images;
  const std::string& path = parts_->game->path;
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
  const std::vector<LoadedDat> dats = ops::LoadDats(std::nullopt, environment(), LogWarning(*this)).dats;
  RunGameWork([&](GameOperations& game) { (void)game.Identify(dats, false); });
}

// --- The saves: the bank chosen in the bank list, or all 32 in one file.

void WindowPresenter::OnBackUpSaves() {
  const std::optional<std::string> path = view_.RunSaveDialog("Saves " + environment().DateTimeStamp() + ".srm");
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
