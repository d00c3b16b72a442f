// The files the game work takes: a game to flash, a saves file to restore,
// and the save file beside a dump.
#include <system_error>

#include "convert/printable.h"
#include "fileio/file_io.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"

namespace quorvel::ops {

using link::kSramBankCount;
using link::kSramBankSize;

using convert::Printable;

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

// Works on the text of the path alone, with both slash and backslash as separators; the file need
// not exist.
std::string SaveFileBeside(const std::string& game) {
  const std::size_t slash = game.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = game.rfind('.');
  // A dot starts an extension only past the first character of the file name: in "roms.v2/game"
  // the dot at 4 lies before the name at 8, giving "roms.v2/game.sav", and ".nes" gives
  // ".nes.sav".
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
  // A bank the caller asks for wins; the file's name is consulted only without one.
  if (!bank) {
    // A vault file of one bank goes back to that bank.
    const std::u8string fileName = fileio::PathOf(path).filename().u8string();
    const std::optional<VaultFileName> vaultName = ParseVaultFileName(std::string(fileName.begin(), fileName.end()));
    if (vaultName && vaultName->bank) bank = *vaultName->bank;
  }
  if (bank) {
    opened.banks = {*bank};
  } else {
    // The order matters: the file's bytes belong to the banks by position, so byte 8192 of a full
    // file is the first of bank 1.
    for (int n = 0; n < kSramBankCount; ++n) opened.banks.push_back(n);
  }
  const bool oneBank = opened.banks.size() == 1;
  const std::size_t expected = opened.banks.size() * kSramBankSize;
  // One byte past the expected size is enough to tell a longer file from an exact one: for one
  // bank at most 8193 bytes are read, however long the file is.
  std::optional<Bytes> saves = fileio::ReadFileUpTo(path, expected + 1);
  if (!saves) {
    opened.refusal = "Error: cannot read file " + name;
    opened.unreadable = true;
    return opened;
  }
  // banks is already filled when a refusal is returned, here or above, so a caller has to look at
  // refusal before using it.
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

}  // namespace quorvel::ops
