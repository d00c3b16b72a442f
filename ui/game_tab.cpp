// The commands of the tab "Game": choose a game, flash it, dump the game the
// cartridge holds, back up and restore the saves, check a storage for blank
// and identify the game. Each runs the operations in the steps and with the
// log lines of its command in quorvel-cli; the selectors of the tab "Quorvel"
// give the storage of the blank check.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "fileio/atomic_file.h"
#include "fileio/data_folder.h"
#include "fileio/file_io.h"
#include "link/commands.h"
#include "link/storage.h"
#include "ops/flash_plan.h"
#include "ops/time_of_day.h"
#include "ui/window_presenter.h"

namespace quorvel::ui {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The controls of the tab "Game" that show the chosen game.
constexpr std::string_view kGameNameLabel = "Label2";
constexpr std::string_view kMapperLabel = "Label3";
constexpr std::string_view kPrgLabel = "Label4";
constexpr std::string_view kChrLabel = "Label5";
constexpr std::string_view kBatteryLabel = "Label6";
constexpr std::string_view kCrc32Label = "Label7";
// The tab that shows the log and the bar.
constexpr std::string_view kOperationsTab = "TabSheet2";

constexpr std::string_view kRestoreCaption = "Restore Saves";

// CRC-32 (the IEEE polynomial, reflected), as the command line prints it:
// eight lower-case hexadecimal digits.
std::string Crc32Hex(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1U) != 0 ? 0xEDB88320U ^ (value >> 1) : value >> 1;
      entries[i] = value;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const std::uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFFU] ^ (crc >> 8);
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(~crc));
  return text.data();
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SizeLine(const char* part, std::size_t bytes) {
  std::string text = std::string(part) + ": " + std::to_string(bytes) + " bytes";
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  if (bytes >= kMiB) return text + " (" + std::to_string(bytes / kMiB) + " MiB)";
  return text + " (" + std::to_string(bytes / 1024) + " KiB)";
}

}  // namespace

// --- Steps: one operation each, on a storage and bank of the step's own.

bool WindowPresenter::Step(const std::string& name, Storage storage, int bank, const std::function<Outcome()>& run) {
  if (stepsCancelled_) {
    AppendLog("Interrupted before: " + name);
    return false;
  }
  AppendLog("Step: " + name);
  // The selectors count again after the step, also when it threw.
  struct Selection {
    WindowPresenter& presenter;
    ~Selection() { presenter.stepStorage_.reset(); }
  } selection{*this};
  stepStorage_ = storage;
  stepBank_ = bank;
  const Outcome done = run();
  if (done.done()) return true;
  if (done.result == Result::kCancelled) {
    stepsCancelled_ = true;
    AppendLog("Interrupted during: " + name);
  } else {
    AppendLog("Error: stopped during: " + name);
  }
  return false;
}

void WindowPresenter::RunSteps(const std::function<void()>& work) {
  // The log and the bar show the work; the window stays busy from the first
  // step to the last, not only while each runs.
  view_.ShowTabSheet(kOperationsTab);
  RunWork([this, &work] {
    ShowBusyControls();
    stepsRunning_ = true;
    stepsCancelled_ = false;
    struct Idle {
      WindowPresenter& presenter;
      ~Idle() {
        presenter.eraseOnWritingOff_ = false;
        presenter.stepsRunning_ = false;
        presenter.ShowIdleControls();
      }
    } idle{*this};
    work();
  });
}

// --- The chosen game.

void WindowPresenter::OnOpenGame() {
  const std::optional<std::string> path = view_.RunOpenDialog();
  if (!path) return;
  ChosenGame game;
  game.path = *path;
  game.name = FileNameOf(*path);
  const std::optional<Bytes> file = fileio::ReadFileUpTo(*path, convert::kLargestFlashFile);
  if (!file) {
    view_.ShowBox(convert::kRefusalCaption, "Error: cannot read file " + *path);
    return;
  }
  game.laidOut = convert::FlashImagesOf(*file);
  view_.SetText(kGameNameLabel, "Game: " + game.name);
  if (const auto* images = std::get_if<convert::FlashImages>(&game.laidOut)) {
    view_.SetText(kMapperLabel, "Mapper: " + std::to_string(images->header.mapper));
    view_.SetText(kPrgLabel, "PRG ROM: " + std::to_string(images->header.prgRomSize) + " bytes");
    view_.SetText(kChrLabel, "CHR ROM: " + std::to_string(images->header.chrRomSize) + " bytes");
    view_.SetText(kBatteryLabel, std::string("Battery: ") + (images->header.battery ? "yes" : "no"));
    view_.SetText(kCrc32Label, "CRC32: " + Crc32Hex(images->romData));
  } else {
    // Flash Game names the refusal.
    view_.SetText(kMapperLabel, "Mapper:");
    view_.SetText(kPrgLabel, "PRG ROM:");
    view_.SetText(kChrLabel, "CHR ROM:");
    view_.SetText(kBatteryLabel, "Battery:");
    view_.SetText(kCrc32Label, "CRC32:");
  }
  game_ = std::move(game);
}

// --- Flash Game.

void WindowPresenter::OnFlashGame() {
  // Without a game chosen, the click chooses one first.
  if (!game_) OnOpenGame();
  if (!game_) return;
  if (const auto* refusal = std::get_if<convert::FlashRefusal>(&game_->laidOut)) {
    const std::string line = "Error: cannot flash " + game_->path + ": " + refusal->text;
    AppendLog(line);
    view_.ShowBox(convert::kRefusalCaption, line);
    return;
  }
  const convert::FlashImages& images = std::get<convert::FlashImages>(game_->laidOut);
  const std::string& file = game_->path;
  RunSteps([&] {
    std::string summary = "Game: " + file + ", mapper " + std::to_string(images.header.mapper) + ", PRG ROM " +
                          std::to_string(images.header.prgRomSize) + " bytes, CHR ROM " +
                          std::to_string(images.header.chrRomSize) + " bytes";
    if (images.header.mapper == 0) summary += ", laid out for MMC3 as nrom2mmc3 does";
    AppendLog(summary);
    AppendLog("");
    // Each erase is a step of its own.
    eraseOnWritingOff_ = true;
    struct Part {
      Storage storage;
      const Bytes& bytes;
      std::string imageName;
      std::string name;
      FlashPlan plan;
      FlashState state;
    };
    Part parts[] = {{Storage::kPrg, images.prg, "PRG of " + file, "PRG", {}, {}},
                    {Storage::kChr, images.chr, "CHR of " + file, "CHR", {}, {}}};
    // A flash that stops says what each storage now holds.
    const auto stopped = [&] {
      for (const Part& part : parts) AppendLog(FlashStateLine(part.name, part.state));
      AppendLog("");
    };
    // Both storages are read back before either is touched.
    for (Part& part : parts) {
      if (!Step("check " + part.name, part.storage, 0,
                [&] { return ops_.CheckFlash(part.bytes, part.imageName, part.plan); }))
        return stopped();
    }
    for (Part& part : parts) {
      part.state.bytesToWrite = static_cast<std::int64_t>(part.bytes.size());
      if (part.plan.erase) {
        std::optional<Outcome> erased;  // none: stopped before the step began
        const bool done = Step("erase " + part.name, part.storage, 0, [&] { return *(erased = ops_.Erase()); });
        // Only a cartridge that was never reached is as it was.
        if (erased && erased->failure != Failure::kNotFound && erased->failure != Failure::kAccessDenied)
          part.state.stage = done ? FlashStage::kErased : FlashStage::kEraseCut;
        if (!done) return stopped();
      }
      if (part.plan.BlocksToWrite() == 0) {
        part.state.stage = FlashStage::kWritten;
        continue;
      }
      Outcome written;
      if (Step("write " + part.name, part.storage, 0,
               [&] { return written = ops_.Write(part.bytes, part.imageName, part.plan.blocks); })) {
        part.state.stage = FlashStage::kWritten;
        continue;
      }
      if (written.bytesDone > 0) {
        part.state.stage = FlashStage::kPartlyWritten;
        part.state.bytesToWrite = 0;
        for (std::size_t block = 0; block < part.plan.blocks.size(); ++block)
          if (part.plan.blocks[block])
            part.state.bytesToWrite +=
                std::min<std::int64_t>(static_cast<std::int64_t>(part.bytes.size() - block * kBlockSize), kBlockSize);
        part.state.bytesWritten = std::min(written.bytesDone, part.state.bytesToWrite);
      }
      return stopped();
    }
    for (Part& part : parts) {
      Outcome verified;
      if (!Step("verify " + part.name, part.storage, 0,
                [&] { return verified = ops_.Verify(part.bytes, part.imageName); })) {
        if (verified.failure == Failure::kMismatch) part.state.stage = FlashStage::kMismatch;
        return stopped();
      }
      part.state.stage = FlashStage::kVerified;
    }
    for (const Part& part : parts) AppendLog(part.name + " CRC32: " + Crc32Hex(part.bytes));
    AppendLog("");
  });
}

// --- Dump Game and Identify: the game the cartridge holds.

bool WindowPresenter::ReadCartGame(Bytes& prg, Bytes& chr, bool& blank) {
  prg.assign(TraitsOf(Storage::kPrg).size, 0xFF);
  chr.assign(TraitsOf(Storage::kChr).size, 0xFF);
  if (!Step("read PRG", Storage::kPrg, 0, [&] { return ops_.ReadRange(0, prg); }) ||
      !Step("read CHR", Storage::kChr, 0, [&] { return ops_.ReadRange(0, chr); }))
    return false;
  blank = convert::IsBlank(prg);
  if (!blank) {
    prg.resize(convert::GameSizeOf(prg, convert::kSmallestPrgGame));
    chr.resize(convert::GameSizeOf(chr, convert::kSmallestChrGame));
  }
  return true;
}

void WindowPresenter::OnDumpGame() {
  const std::optional<std::string> path = view_.RunSaveDialog("Dump Game.nes");
  if (!path) return;
  RunSteps([&] {
    // Made before the cartridge is read, so that a folder that takes no file
    // costs no read.
    fileio::AtomicFile game(*path);
    if (!game.ok()) {
      AppendLog("Error: cannot create " + *path + ": " + game.error().message());
      return;
    }
    Bytes prg;
    Bytes chr;
    bool blank = false;
    if (!ReadCartGame(prg, chr, blank)) return;
    if (blank) {
      AppendLog("Error: the PRG flash is blank: there is no game to dump.");
      return;
    }
    AppendLog(SizeLine("PRG", prg.size()));
    AppendLog("PRG CRC32: " + Crc32Hex(prg));
    AppendLog(SizeLine("CHR", chr.size()));
    AppendLog("CHR CRC32: " + Crc32Hex(chr));
    // The cartridge's board keeps its SRAM on a battery, whatever the game.
    const Bytes image = convert::Mmc3InesImage(prg, chr, true);
    if (!(game.Write(image) && game.Commit())) {
      AppendLog("Error: cannot write file " + *path + ": " + game.error().message());
      return;
    }
    AppendLog("Game file: " + *path + " (iNES, mapper 4, battery, " + std::to_string(image.size()) + " bytes)");
    AppendLog("");
  });
}

void WindowPresenter::OnIdentify() {
  RunSteps([&] {
    Bytes prg;
    Bytes chr;
    bool blank = false;
    if (!ReadCartGame(prg, chr, blank)) return;
    AppendLog("");
    if (blank) {
      AppendLog("PRG: blank, no game on the cartridge");
      AppendLog("");
      return;
    }
    const std::optional<std::string> folder = fileio::DataSubfolder("dat", "Dat");
    AppendLog("DAT: none" + (folder ? " (keep one in " + *folder + " to name the game)" : std::string()));
    AppendLog(SizeLine("PRG", prg.size()));
    AppendLog("PRG CRC32: " + Crc32Hex(prg));
    AppendLog(SizeLine("CHR", chr.size()));
    AppendLog("CHR CRC32: " + Crc32Hex(chr));
    AppendLog("");
  });
}

// --- The saves: all 32 SRAM banks in one file.

void WindowPresenter::OnBackUpSaves() {
  const std::optional<std::string> path = view_.RunSaveDialog("Saves " + LocalDateTimeStamp() + ".srm");
  if (!path) return;
  RunSteps([&] {
    Bytes saves(std::size_t{kSramBankCount} * kSramBankSize);
    for (int bank = 0; bank < kSramBankCount; ++bank) {
      const std::span<std::uint8_t> part(saves.data() + static_cast<std::size_t>(bank) * kSramBankSize, kSramBankSize);
      if (!Step("read SRAM bank " + std::to_string(bank), Storage::kSram, bank, [&] { return ops_.ReadInto(part); }))
        return;
    }
    // Written only now that every bank has come, and whole or not at all.
    std::error_code error;
    if (!fileio::WriteWholeFile(*path, saves, fileio::Replace::kExisting, &error)) {
      AppendLog("Error: cannot write file " + *path + ": " + error.message());
      return;
    }
    AppendLog("Saves file: " + *path);
    AppendLog(std::to_string(kSramBankCount) + " banks, " + std::to_string(saves.size()) + " bytes.");
    AppendLog("CRC32: " + Crc32Hex(saves));
    AppendLog("");
  });
}

void WindowPresenter::OnRestoreSaves() {
  const std::optional<std::string> path = view_.RunOpenDialog();
  if (!path) return;
  constexpr std::size_t kExpected = std::size_t{kSramBankCount} * kSramBankSize;
  const std::optional<Bytes> saves = fileio::ReadFileUpTo(*path, kExpected + 1);
  if (!saves) {
    view_.ShowBox(kRestoreCaption, "Error: cannot read file " + *path);
    return;
  }
  if (saves->size() != kExpected) {
    const std::string size =
        saves->size() > kExpected ? "more than " + std::to_string(kExpected) : std::to_string(saves->size());
    view_.ShowBox(kRestoreCaption, "Error: " + *path + " holds " + size + " bytes; saves restore takes " +
                                       std::to_string(kExpected) + " (32 SRAM banks of 8192 bytes)");
    return;
  }
  if (!view_.AskQuestion(kRestoreCaption, "Restore all 32 SRAM banks from " + FileNameOf(*path) +
                                              "? The saves on the cartridge are replaced; the vault keeps them."))
    return;
  RunSteps([&] {
    // Each write fills the whole bank: an erase before it would only cost its wait.
    eraseOnWritingOff_ = true;
    // Every bank goes into one vault file before the first is written.
    struct Forget {
      CartOperations& ops;
      ~Forget() { ops.ForgetKeptSaves(); }
    } forget{ops_};
    if (!Step("keep all SRAM banks", Storage::kSram, 0, [&] { return ops_.KeepSaves(std::nullopt); })) return;
    for (int bank = 0; bank < kSramBankCount; ++bank) {
      const std::string bankName = "SRAM bank " + std::to_string(bank);
      const std::span<const std::uint8_t> part(saves->data() + static_cast<std::size_t>(bank) * kSramBankSize,
                                               kSramBankSize);
      const std::string imageName = bankName + " of " + *path;
      if (!Step("write " + bankName, Storage::kSram, bank, [&] { return ops_.Write(part, imageName); }) ||
          !Step("verify " + bankName, Storage::kSram, bank, [&] { return ops_.Verify(part, imageName); }))
        return;
    }
    AppendLog("Restored " + std::to_string(kSramBankCount) + " banks from " + *path + ", each verified.");
    AppendLog("CRC32: " + Crc32Hex(*saves));
    AppendLog("");
  });
}

// --- Blank Check: the storage (and bank) chosen on the tab "Quorvel".

void WindowPresenter::OnBlankCheck() {
  RunSteps([&] {
    BlankCount count;
    (void)ops_.BlankCheck(count);
  });
}

}  // namespace quorvel::ui
