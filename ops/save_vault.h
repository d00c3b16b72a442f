// The save vault: a folder where every SRAM bank is kept, as it was, before an
// operation erases or writes it. One new file per operation, named after the
// cartridge, the local date and time and the bank:
//   QV0001 2026-12-24 17-07-55 bank 5.srm
//   QV0001 2026-12-24 17-07-55 all banks.srm
// A name already taken gets " (2)", " (3)" ... before ".srm"; no file of the
// vault is ever replaced or deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/cart_link.h"
#include "ops/process_environment.h"

namespace quorvel::ops {

// The log's lines about the vault.
inline constexpr std::string_view kSavesKeptPrefix = "Saves kept: ";  // followed by the file's path
inline constexpr std::string_view kVaultOffLine = "Saves not kept: the save vault is off for this command.";
inline constexpr std::string_view kVaultReadFailedLine =
    "Error: the saves could not be read for the save vault, so nothing was changed.";
// "Error: cannot keep the saves in <file or folder>: <reason>, so nothing was changed."
std::string VaultUnwritableLine(const std::string& where, const std::string& reason);

// The name a cartridge has in the files kept for it (the vault's and the
// flash records): its serial number, or for one without "port " and where it
// is plugged ("port 1-3.2"; on Windows the instance the system made up, "port
// 5&1a2b3c&0&2"), spelled by fileio::FileNameSafe; "unknown cartridge" for a
// device that has neither.
std::string VaultSerialOf(const usb::DeviceInfo& device);

// The name earlier versions gave the cartridge, from its device path: the
// serial number as the path spelled it ('#', '\', '&', '%', control bytes and
// bytes outside ASCII as '%' and two hexadecimal digits) or "port " and the
// port, with '_' for each character no file name may hold, so that two
// serial numbers could share it. The two names differ only for a serial
// number with one of those characters, a Windows port (whose '&' the former
// kept), a device name of Windows, a final '.' or ' ', and a spelling too long
// to stand whole; what was kept under the former name is still found.
std::string FormerVaultSerialOf(const usb::DeviceInfo& device);

// The parts of a vault file's name.
struct VaultFileName {
  std::string serial;
  std::string stamp;        // the local date and time, "YYYY-MM-DD HH-MM-SS"
  std::optional<int> bank;  // the one bank held; nothing for all 32
  int copy = 1;             // n of a " (n)" suffix; 1 for none
  bool operator==(const VaultFileName&) const = default;
};

std::string FormatVaultFileName(const VaultFileName& name);
// The parts of a file name (no folder) as FormatVaultFileName writes it;
// nothing for any other name.
std::optional<VaultFileName> ParseVaultFileName(std::string_view fileName);

// The size of a vault file of that name: one bank, or all 32.
std::size_t VaultFileSizeOf(const VaultFileName& name);

// One file that the vault holds.
struct VaultEntry {
  std::string path;
  VaultFileName name;
  std::uintmax_t size = 0;  // 0 for an entry that is no regular file
  // Why the entry cannot be the vault file its name says, so that nothing of
  // it is read as one: "not a regular file" (a symbolic link, a FIFO, a
  // device, a folder), "larger than ..." or "smaller than ..." its name's
  // bank or banks. Empty for a vault file.
  std::string unfit;
};

class SaveVault {
 public:
  // folder: where the files go, created when first needed (the
  // environment's VaultFolder, or one a test names); nothing when no folder
  // is known, and then every Keep fails. The environment's date stamp names
  // the files; it must outlive the vault.
  explicit SaveVault(std::optional<std::string> folder, const ProcessEnvironment& environment = TheSystemEnvironment());

  // False when the user turned the vault off for one command: the
  // operations then say so in the log and keep nothing.
  bool on = true;

  const std::optional<std::string>& folder() const { return folder_; }

  struct Kept {
    bool ok = false;
    std::string path;    // the new file when ok; otherwise the file or folder that failed
    std::string reason;  // why not, when !ok
  };
  // Creates the folder when needed and tries a temporary file in it (removed
  // at once), so that a vault that cannot take a file is found before the
  // cartridge is read. ok, or why not.
  Kept CheckWritable();
  // Writes bytes (one bank, or all banks when bank is nothing) as a new file
  // of the vault, whole or not at all.
  Kept Keep(std::string_view serial, std::optional<int> bank, std::span<const std::uint8_t> bytes);

  // Every entry of the folder with a vault file's name, newest first (a
  // later copy of one second before an earlier one), those that cannot be one
  // marked unfit; entries of other names are left out. Nothing is followed
  // or opened. An empty list, and error unset, for a vault that does not
  // exist yet.
  std::vector<VaultEntry> List(std::error_code& error) const;

 private:
  std::optional<std::string> folder_;
  const ProcessEnvironment* environment_;
};

}  // namespace quorvel::ops
