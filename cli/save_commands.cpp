#include "cli/save_commands.h"

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cart_session.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"

namespace quorvel::cli {

using link::kSramBankCount;
using link::kSramBankSize;
using ops::Failure;
using ops::OpenedSaves;
using ops::OpenSavesFile;
using ops::SaveFailure;
using ops::SavesResult;
using ops::SaveVault;
using ops::VaultEntry;

using convert::Checksums;
using convert::Printable;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The banks a saves command works on: the --bank one, or all from bank 0.
std::vector<int> BanksOf(const Arguments& args) {
  if (args.bankGiven) return {args.bank};
  std::vector<int> banks(kSramBankCount);
  for (int bank = 0; bank < kSramBankCount; ++bank) banks[bank] = bank;
  return banks;
}

// Writes the whole backup to an open stream and flushes it; false when any
// byte did not reach it.
bool WriteAndFlush(std::FILE* file, std::span<const std::uint8_t> bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fflush(file) == 0 && written;
}

// The backup as the file path, whole or not at all (fileio::AtomicFile).
std::optional<SaveFailure> SaveWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                                     fileio::Replace replace) {
  fileio::AtomicFile file(path, replace);
  if (!file.ok())
    return SaveFailure{Failure::kDumpNotCreated, "Error: cannot create " + path + ": " + ReasonOf(file.error()),
                       file.error()};
  if (file.Write(bytes) && file.Commit(replace)) return std::nullopt;
  return SaveFailure{Failure::kDumpUnwritable, "Error: cannot write file " + path + ": " + ReasonOf(file.error()),
                     file.error()};
}

// The backup under a name that replaces nothing: "Saves <stamp>.srm", or
// the first of its suffixed forms that no file has; path is the name used.
std::optional<SaveFailure> SaveUnderNewName(const std::string& stamp, std::span<const std::uint8_t> bytes,
                                            std::string& path) {
  constexpr int kNames = 1000;
  for (int n = 1; n <= kNames; ++n) {
    path = "Saves " + stamp + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".srm";
    if (fileio::FileExists(path)) continue;
    std::optional<SaveFailure> failed = SaveWhole(path, bytes, fileio::Replace::kNever);
    // A name taken between the look and the rename: the next one.
    if (failed && failed->error == std::errc::file_exists) continue;
    return failed;
  }
  return SaveFailure{Failure::kDumpNotCreated, "Error: cannot create " + path + ": every name of this time is taken",
                     std::make_error_code(std::errc::file_exists)};
}

}  // namespace

SaveVault VaultOf(const Arguments& args, const Environment& env) {
  SaveVault vault(env.process->VaultFolder(), *env.process);
  vault.on = args.vault;
  return vault;
}

int ListVault(const Arguments&, const CommandRun& run, CommandReport& report) {
  const SaveVault vault = VaultOf(Arguments{}, run.env);
  if (!vault.folder()) {
    Fail(report, run.err, "vault-unreadable",
         "quorvel-cli: no folder for the save vault: the environment names no home");
    return kExitFailed;
  }
  std::error_code error;
  const std::vector<VaultEntry> entries = vault.List(error);
  if (error) {
    Fail(report, run.err, "vault-unreadable",
         "quorvel-cli: cannot read the save vault " + Printable(*vault.folder()) + ": " + error.message());
    return kExitFailed;
  }
  std::string lines = "Save vault: " + Printable(*vault.folder()) + "\n";
  report.extra["vault"] = *vault.folder();
  report.extra["files"] = nlohmann::json::array();
  std::uintmax_t total = 0;
  for (const VaultEntry& entry : entries) {
    // Only a regular file of a vault file's size is read, whole: a link, a
    // FIFO or a file of another size is listed as what it is.
    std::optional<Bytes> bytes;
    if (entry.unfit.empty()) {
      std::error_code readError;
      bytes = fileio::ReadRegularFile(entry.path, ops::VaultFileSizeOf(entry.name), readError);
    }
    Checksums checksums;
    if (bytes) checksums.Update(*bytes);
    const std::string crc = bytes ? checksums.crc32.Hex() : "unreadable";
    const std::string bank = entry.name.bank ? "bank " + std::to_string(*entry.name.bank) : "all banks";
    lines.append(Printable(entry.name.serial)).append("  ").append(entry.name.stamp).append("  ").append(bank);
    lines.append("  ").append(std::to_string(entry.size)).append(" bytes  ");
    lines.append(entry.unfit.empty() ? "CRC32 " + crc : "not a vault file: " + entry.unfit).append("  ");
    lines.append(Printable(entry.path)).append("\n");
    nlohmann::json file = {{"path", entry.path},
                           {"serial", entry.name.serial},
                           {"date_time", entry.name.stamp},
                           {"bank", entry.name.bank ? nlohmann::json(*entry.name.bank) : nullptr},
                           {"size", entry.size},
                           {"crc32", bytes ? nlohmann::json(crc) : nullptr}};
    if (!entry.unfit.empty()) file["unfit"] = entry.unfit;
    report.extra["files"].push_back(std::move(file));
    total += entry.size;
  }
  lines += std::to_string(entries.size()) + (entries.size() == 1 ? " file, " : " files, ") + std::to_string(total) +
           " bytes.\n";
  Print(run.out, lines);
  return kExitOk;
}

int RunSavesBackup(const Arguments& args, const CommandRun& run, CommandReport& report) {
  // "-o -" writes the saves to standard output, so the log goes to standard error.
  const bool toOutput = args.output == "-";
  // Under --all each cartridge's backup carries its serial number, so that no
  // file holds two cartridges' saves.
  std::string stamp = run.env.process->DateTimeStamp();
  if (!run.fileTag.empty()) stamp += " " + run.fileTag;

  CartSession session(args, run, report, toOutput ? run.err : run.out);
  if (!session.ChooseDevice(args)) return session.status();
  const std::vector<int> banks = BanksOf(args);
  // Written only once every bank has come, and whole or not at all: a file
  // that stood under the name given stays as it was.
  const auto store = [&](std::span<const std::uint8_t> saves, std::string& path) -> std::optional<SaveFailure> {
    if (toOutput) {
      SetBinaryMode(run.out);
      path = std::string(1, '-');  // move-assigned: GCC 12 warns of a false overlap (-Wrestrict) for = "-"
      if (!WriteAndFlush(run.out, saves))
        return SaveFailure{Failure::kDumpUnwritable, "Error: cannot write file -", {}};
      return std::nullopt;
    }
    if (args.output) {
      path = *args.output;
      return SaveWhole(path, saves, fileio::Replace::kExisting);
    }
    return SaveUnderNewName(stamp, saves, path);
  };
  const SavesResult result = session.game().BackUpSaves(banks, store);
  if (!session.Took(result)) return session.status();
  if (!result.outcome.done()) {
    // The same failures as a dump that read leaves uncreated or unwritten.
    ReportOutcome(report, result.outcome);
    return kExitFailed;
  }
  AddChecksums(report, {*result.checksums});
  report.extra["file"] = result.path;
  return kExitOk;
}

int RunSavesRestore(const Arguments& args, const CommandRun& run, CommandReport& report) {
  // A vault file of one bank goes back to that bank; --bank still wins.
  const OpenedSaves opened = OpenSavesFile(args.file, args.bankGiven ? std::optional(args.bank) : std::nullopt);
  if (!opened.refusal.empty())
    return Refuse(run, report, opened.refusal, opened.unreadable ? "file-unreadable" : "refused");

  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const SavesResult result = session.game().RestoreSaves(opened.saves, opened.banks, args.file);
  if (!session.Took(result)) return session.status();
  AddChecksums(report, {*result.checksums});
  return kExitOk;
}

}  // namespace quorvel::cli
