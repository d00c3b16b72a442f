/*
 * Keeps copies of SRAM saves as files in one folder and lists them again. Keep first checks that
 * the folder takes files, then writes under a name made of the serial number, the date stamp, the
 * bank and a copy number, passing over names already taken. List goes the other way: it parses
 * each file name back into those parts and marks the entries that do not fit what their name says.
 * Formatting and parsing must therefore change together, or files kept earlier drop out of the
 * list.
 */
#include "ops/save_vault.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "fileio/file_name.h"
#include "link/storage.h"
#include "ops/time_of_day.h"

namespace quorvel::ops {

namespace {

constexpr std::string_view kExtension = ".srm";
constexpr const char* kUnknownCartridge = "unknown cartridge";
constexpr std::string_view kAllBanks = " all banks";
constexpr std::string_view kBank = " bank ";
// Names tried for one file before the vault gives up: far more than one
// second can see.
constexpr int kCopies = 1000;

// u8string gives UTF-8 on each system, where string() would give Windows' own narrow encoding. Its
// char8_t text does not convert to std::string, hence the copy.
std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A decimal number that takes the whole text, no sign and no leading zero.
std::optional<int> NumberOf(std::string_view text) {
  // Four characters at most keep the value well inside an int and still hold the highest copy
  // number, 1000. "0" passes, but "07" does not, as std::to_string never writes it.
  if (text.empty() || text.size() > 4 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that is no digit and still reports success, so "12a"
  // is refused only by the test of the end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// '_' for each character that no file name may hold.
std::string Underscored(std::string text) {
  for (char& c : text) {
    // Without the cast, the bytes of a UTF-8 letter would be negative where char is signed, and so
    // count as control characters.
    const bool forbidden = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                           std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    if (forbidden) c = '_';
  }
  return text;
}

}  // namespace

std::string VaultUnwritableLine(const std::string& where, const std::string& reason) {
  return "Error: cannot keep the saves in " + where + ": " + reason + ", so nothing was changed.";
}

std::string VaultSerialOf(const usb::DeviceInfo& device) {
  // The serial number comes first, then the USB port. Cartridges with neither share one name, and
  // only stamp, bank and copy number tell their files apart.
  if (!device.serial.empty()) return fileio::FileNameSafe(device.serial);
  if (!device.port.empty()) return fileio::FileNameSafe("port " + device.port);
  return kUnknownCartridge;
}

std::string FormerVaultSerialOf(const usb::DeviceInfo& device) {
  if (device.serial.empty()) return device.port.empty() ? kUnknownCartridge : Underscored("port " + device.port);
  // The path's escape of the serial number first.
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : device.serial) {
    const auto byte = static_cast<unsigned char>(c);
    // The serial "A#1" becomes "A%231", and a '%' becomes "%25". A '/' passes here and turns into
    // '_' below. Underscoring first would lose the backslash, which has to come out as "%5C".
    if (byte >= 0x20 && byte < 0x7F && std::string_view("#\\&%").find(c) == std::string_view::npos) {
      escaped += c;
    } else {
      escaped.append(1, '%').append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
    }
  }
  return Underscored(std::move(escaped));
}

std::string FormatVaultFileName(const VaultFileName& name) {
  // Serial AB12 with bank 3 and copy 2 gives "AB12", the stamp, then "bank 3 (2).srm". The first
  // copy carries no number.
  std::string text = name.serial + " " + name.stamp;
  text += name.bank ? std::string(kBank) + std::to_string(*name.bank) : std::string(kAllBanks);
  if (name.copy > 1) text += " (" + std::to_string(name.copy) + ")";
  return text + std::string(kExtension);
}

std::optional<VaultFileName> ParseVaultFileName(std::string_view text) {
  // Read from the end: the serial number, first, may hold anything.
  VaultFileName name;
  if (!text.ends_with(kExtension)) return std::nullopt;
  text.remove_suffix(kExtension.size());
  if (text.ends_with(')')) {
    const std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    // The 3 stands for the space and the two parentheses: in "x (2)" the size is 5 and open is 1,
    // which leaves one character, "2".
    const std::optional<int> copy = NumberOf(text.substr(open + 2, text.size() - open - 3));
    // The first copy is written without a number, so a name ending in "(1)" is not one that
    // FormatVaultFileName makes.
    if (!copy || *copy < 2) return std::nullopt;
    name.copy = *copy;
    text = text.substr(0, open);
  }
  if (text.ends_with(kAllBanks)) {
    text.remove_suffix(kAllBanks.size());
  } else {
    // The last " bank " counts, as the serial number may hold the same word.
    const std::size_t at = text.rfind(kBank);
    if (at == std::string_view::npos) return std::nullopt;
    const std::optional<int> bank = NumberOf(text.substr(at + kBank.size()));
    if (!bank || *bank >= link::kSramBankCount) return std::nullopt;
    name.bank = *bank;
    text = text.substr(0, at);
  }
  constexpr std::size_t kStampSize = 19;
  // Room for the stamp, the space before it and at least one character of serial number. The size
  // is tested first because the unsigned subtraction after it would wrap on a shorter text.
  if (text.size() < kStampSize + 2 || text[text.size() - kStampSize - 1] != ' ') return std::nullopt;
  name.stamp = std::string(text.substr(text.size() - kStampSize));
  if (!IsDateTimeStamp(name.stamp)) return std::nullopt;
  name.serial = std::string(text.substr(0, text.size() - kStampSize - 1));
  return name;
}

SaveVault::SaveVault(std::optional<std::string> folder, const ProcessEnvironment& environment)
    : folder_(std::move(folder)), environment_(&environment) {}

SaveVault::Kept SaveVault::CheckWritable() {
  Kept kept;
  if (!folder_ || folder_->empty()) {
    kept.path = "the save vault";
#ifdef _WIN32
    kept.reason = "no folder for it (neither LOCALAPPDATA nor USERPROFILE is set)";
#else
    kept.reason = "no folder for it (neither XDG_DATA_HOME nor HOME is set)";
#endif
    return kept;
  }
  const std::filesystem::path folder = fileio::PathOf(*folder_);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Set ahead of the checks, so that a failure names the folder too.
  kept.path = *folder_;
  if (error) {
    kept.reason = error.message();
    return kept;
  }
  // Only a temporary file of its own is made: nothing of the folder, which
  // anyone may have put anything in, is opened.
  if (const std::error_code probe = fileio::ProbeFolder(*folder_)) {
    kept.reason = probe.message();
    return kept;
  }
  kept.ok = true;
  return kept;
}

SaveVault::Kept SaveVault::Keep(std::string_view serial, std::optional<int> bank, std::span<const std::uint8_t> bytes) {
  Kept kept = CheckWritable();
  if (!kept.ok) return kept;
  // So far only the folder has passed; from here on, ok means that the file itself was committed.
  kept.ok = false;
  const std::filesystem::path folder = fileio::PathOf(*folder_);
  // The stamp is taken once, so the names tried in the loop differ in their copy number alone.
  VaultFileName name{std::string(serial), environment_->DateTimeStamp(), bank, 1};
  for (; name.copy <= kCopies; ++name.copy) {
    kept.path = Utf8Of(folder / fileio::PathOf(FormatVaultFileName(name)));
    fileio::AtomicFile file(kept.path, fileio::Replace::kNever);
    // The file counts as kept only after both the write and the commit succeed.
    if (file.Write(bytes) && file.Commit(fileio::Replace::kNever)) {
      kept.ok = true;
      return kept;
    }
    // Only a taken name leads on to the next copy number. Any other error ends the search and
    // returns its reason, with path naming the file that failed.
    if (file.error() != std::errc::file_exists) {
      kept.reason = file.error().message();
      return kept;
    }
  }
  kept.reason = "every name for the file is taken";
  return kept;
}

std::size_t VaultFileSizeOf(const VaultFileName& name) {
  return name.bank ? link::kSramBankSize : std::size_t{link::kSramBankCount} * link::kSramBankSize;
}

std::vector<VaultEntry> SaveVault::List(std::error_code& error) const {
  error.clear();
  std::vector<VaultEntry> entries;
  if (!folder_ || folder_->empty()) return entries;
  const std::filesystem::path folder = fileio::PathOf(*folder_);
  // A folder that does not exist yet gives an empty list and no error.
  if (!std::filesystem::exists(folder, error)) return entries;
  // increment reports through error where ++ would throw. If the walk breaks off, the entries
  // found so far are still sorted and returned, with error set, so a caller has to look at both.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::optional<VaultFileName> name = ParseVaultFileName(Utf8Of(it->path().filename()));
    if (!name) continue;
    // An entry that cannot be looked at (gone meanwhile) is left out.
    std::error_code entryError;
    // The link itself is looked at, not its target, so a symbolic link with a fitting name is
    // listed as not a regular file.
    const std::filesystem::file_status status = it->symlink_status(entryError);
    if (entryError) continue;
    VaultEntry entry{Utf8Of(it->path()), *name, 0, {}};
    if (std::filesystem::is_regular_file(status)) {
      entry.size = it->file_size(entryError);
      if (entryError) continue;
      const std::size_t banks = VaultFileSizeOf(*name);
      const char* what = name->bank ? "one SRAM bank" : "32 SRAM banks";
      // unfit stays empty when the size matches exactly; a bank's file one byte short gets
      // "smaller than one SRAM bank".
      if (entry.size != banks) entry.unfit = std::string(entry.size > banks ? "larger than " : "smaller than ") + what;
    } else {
      entry.unfit = "not a regular file";
    }
    entries.push_back(std::move(entry));
  }
  // Newest first. The stamp has a fixed width and runs from year to second, so comparing it as
  // text orders by time. Within one stamp the higher copy number is the later one, and the path
  // settles the rest, as a directory walk has no set order.
  std::sort(entries.begin(), entries.end(), [](const VaultEntry& a, const VaultEntry& b) {
    if (a.name.stamp != b.name.stamp) return a.name.stamp > b.name.stamp;
    if (a.name.copy != b.name.copy) return a.name.copy > b.name.copy;
    return a.path < b.path;
  });
  return entries;
}

}  // namespace quorvel::ops
