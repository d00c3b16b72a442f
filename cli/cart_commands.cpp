#include "cli/cart_commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/terminal_host.h"
#include "convert/cart_game.h"
#include "convert/checksums.h"
#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/data_folder.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/flash_plan.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatRom;
using convert::DatSupported;
using convert::DatVerdict;
using convert::DigestOf;
using convert::FindGameInDat;
using convert::GameSizes;
using convert::GameSizesFromData;
using convert::LookUpInDat;
using convert::Printable;
using convert::ReadDat;
using convert::StartsForDat;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A refusal before the cartridge is opened: the line on standard error.
int Refuse(CliContext& context, CommandReport& report, const std::string& line, const char* kind = "refused") {
  Fail(report, context.err, kind, line);
  return kExitFailed;
}

ChecksumReport ChecksumsOf(const char* what, std::span<const std::uint8_t> bytes) {
  Checksums checksums;
  checksums.Update(bytes);
  return ChecksumReport{what, static_cast<std::int64_t>(bytes.size()), checksums.crc32.Hex(), checksums.sha1.Hex()};
}

// The cartridge, the link and the operations for one command, with the steps
// it runs one after the other.
class CartSession {
 public:
  CartSession(const Arguments& args, const CliContext& context, CommandReport& report)
      : context_(context),
        report_(report),
        platform_(context.makePlatform()),
        host_(args, context_),
        link_(*platform_),
        ops_(host_, link_),
        vault_(VaultOf(args, context_)) {
    ops_.SetVault(&vault_);
    host_.SetCancel([this] { ops_.Cancel(); });
    // A new process cannot know what an earlier run left the cartridge
    // waiting for: the first operation begins with the echo.
    link_.MarkMayBeOutOfStep();
  }
  ~CartSession() { host_.ClearProgress(); }

  // The cartridge the command uses (--device, or the first); false when
  // --device names none, and the command must stop.
  bool ChooseDevice(const Arguments& args) {
    if (cli::ChooseDevice(args, link_, context_, report_)) return true;
    status_ = kExitFailed;
    return false;
  }

  TerminalHost& host() { return host_; }
  CartOperations& ops() { return ops_; }

  // Runs one step; false when the command must stop there: the step was not
  // done, or an interrupt came before it began (a Ctrl-C between two steps
  // must not let the next one erase anything). The stop is named on standard
  // error, and the report takes its outcome; its error text is the line the
  // operation logged of what went wrong, when it logged one.
  bool Step(const std::string& name, const std::function<Outcome()>& run) {
    if (host_.Interrupted()) {
      report_.outcome = Outcome::Cancelled(0);
      return Stop("Interrupted before: " + name, "interrupted", "");
    }
    host_.AppendLog("Step: " + name);
    host_.SetProgressLabel(name);
    const Outcome outcome = run();
    report_.outcome = outcome;
    report_.bytes += outcome.bytesDone;
    if (outcome.done()) return true;
    if (host_.Interrupted()) return Stop("Interrupted during: " + name, "interrupted", outcome.errorLine);
    return Stop("Error: stopped during: " + name, ErrorKindOf(outcome), outcome.errorLine);
  }

  int status() const { return status_; }

 private:
  bool Stop(const std::string& line, const std::string& kind, const std::string& errorLine) {
    host_.ClearProgress();
    Fail(report_, context_.err, kind, line);
    if (!errorLine.empty()) report_.errorText = errorLine;
    status_ = kExitFailed;
    return false;
  }

  CliContext context_;  // the host keeps a reference to it
  CommandReport& report_;
  // Declared before the link, which closes its pipes on the platform.
  std::unique_ptr<usb::PipePlatform> platform_;
  TerminalHost host_;
  CartLink link_;
  CartOperations ops_;
  SaveVault vault_;
  int status_ = kExitOk;
};

// The banks a saves command works on: the --bank one, or all from bank 0.
std::vector<int> BanksOf(const Arguments& args) {
  if (args.bankGiven) return {args.bank};
  std::vector<int> banks(kSramBankCount);
  for (int bank = 0; bank < kSramBankCount; ++bank) banks[bank] = bank;
  return banks;
}

void LogChecksums(TerminalHost& host, const ChecksumReport& checksums, const std::string& prefix = "") {
  host.AppendLog(prefix + "CRC32: " + checksums.crc32);
  host.AppendLog(prefix + "SHA-1: " + checksums.sha1);
}

// Writes the whole backup to an open stream and flushes it; false when any
// byte did not reach it.
bool WriteAndFlush(std::FILE* file, std::span<const std::uint8_t> bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fflush(file) == 0 && written;
}

// How a backup file ended: nothing when it is in place, else the failure
// and the line that says why.
struct SaveFailure {
  Failure failure;
  std::string line;
  std::error_code error;
};

// The backup as the file path, whole or not at all (fileio::AtomicFile).
std::optional<SaveFailure> SaveWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                                     fileio::Replace replace) {
  fileio::AtomicFile file(path);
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

// The last part of a path, as UTF-8, which names a vault file.
std::string Utf8FileNameOf(const std::string& path) {
  const std::u8string name = fileio::PathOf(path).filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

SaveVault VaultOf(const Arguments& args, const CliContext& context) {
  SaveVault vault(context.vaultFolder ? context.vaultFolder : VaultFolder(), context.dateTimeStamp);
  vault.on = args.vault;
  return vault;
}

int ListVault(const Arguments&, CliContext& context, CommandReport& report) {
  const SaveVault vault = VaultOf(Arguments{}, context);
  if (!vault.folder()) {
    Fail(report, context.err, "vault-unreadable",
         "quorvel-cli: no folder for the save vault: the environment names no home");
    return kExitFailed;
  }
  std::error_code error;
  const std::vector<VaultEntry> entries = vault.List(error);
  if (error) {
    Fail(report, context.err, "vault-unreadable",
         "quorvel-cli: cannot read the save vault " + Printable(*vault.folder()) + ": " + error.message());
    return kExitFailed;
  }
  std::string lines = "Save vault: " + Printable(*vault.folder()) + "\n";
  report.extra["vault"] = *vault.folder();
  report.extra["files"] = nlohmann::json::array();
  std::uintmax_t total = 0;
  for (const VaultEntry& entry : entries) {
    Checksums checksums;
    const std::optional<Bytes> bytes = fileio::ReadFileUpTo(entry.path, kSramBankCount * kSramBankSize + 1);
    if (bytes) checksums.Update(*bytes);
    const std::string crc = bytes ? checksums.crc32.Hex() : "unreadable";
    const std::string bank = entry.name.bank ? "bank " + std::to_string(*entry.name.bank) : "all banks";
    lines.append(Printable(entry.name.serial)).append("  ").append(entry.name.stamp).append("  ").append(bank);
    lines.append("  ").append(std::to_string(entry.size)).append(" bytes  CRC32 ").append(crc).append("  ");
    lines.append(Printable(entry.path)).append("\n");
    report.extra["files"].push_back({{"path", entry.path},
                                     {"serial", entry.name.serial},
                                     {"date_time", entry.name.stamp},
                                     {"bank", entry.name.bank ? nlohmann::json(*entry.name.bank) : nullptr},
                                     {"size", entry.size},
                                     {"crc32", bytes ? nlohmann::json(crc) : nullptr}});
    total += entry.size;
  }
  lines += std::to_string(entries.size()) + (entries.size() == 1 ? " file, " : " files, ") + std::to_string(total) +
           " bytes.\n";
  Print(context.out, lines);
  return kExitOk;
}

int BlankCheckStatus(const Outcome& outcome, const BlankCount& count, CommandReport& report) {
  ReportOutcome(report, outcome);
  report.extra["blank"] = outcome.done();
  report.extra["bytes_checked"] = count.bytesChecked;
  report.extra["bytes_not_blank"] = count.notBlank;
  if (count.firstNotBlank) report.extra["first_not_blank"] = *count.firstNotBlank;
  return outcome.done() ? kExitOk : kExitFailed;
}

int RunBlankCheck(const Arguments& args, CliContext& context, CommandReport& report) {
  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  BlankCount count;
  const Outcome outcome = session.ops().BlankCheck(count);
  report.bytes += outcome.bytesDone;
  return BlankCheckStatus(outcome, count, report);
}

int RunFlash(const Arguments& args, CliContext& context, CommandReport& report) {
  const std::string name = Printable(args.file);
  const std::optional<Bytes> file = fileio::ReadFileUpTo(args.file, convert::kLargestFlashFile);
  if (!file) return Refuse(context, report, "Error: cannot read file " + name, "file-unreadable");
  const auto laidOut = convert::FlashImagesOf(*file);
  if (const auto* refusal = std::get_if<convert::FlashRefusal>(&laidOut))
    return Refuse(context, report, "Error: cannot flash " + name + ": " + refusal->text);
  const convert::FlashImages& images = std::get<convert::FlashImages>(laidOut);
  // The game is named before anything is erased: a DAT that cannot be read
  // stops the command while the cartridge is still as it was.
  if (args.dat) {
    if (!DatSupported())
      return Refuse(context, report, "quorvel-cli: --dat is not available: this build cannot read DAT files",
                    "unsupported");
    const std::variant<DatMatch, DatError> match = LookUpInDat(*args.dat, DigestOf(images.romData));
    if (const DatError* error = std::get_if<DatError>(&match)) return Refuse(context, report, error->text, "dat");
    Print(context.out, DatMatchLines(std::get<DatMatch>(match), Printable(*args.dat)));
    report.extra["dat"] = DatMatchJson(std::get<DatMatch>(match));
  }

  const std::string prgName = "PRG of " + args.file;
  const std::string chrName = "CHR of " + args.file;
  std::string summary = "Game: " + name + ", mapper " + std::to_string(images.header.mapper) + ", PRG ROM " +
                        std::to_string(images.header.prgRomSize) + " bytes, CHR ROM " +
                        std::to_string(images.header.chrRomSize) + " bytes";
  if (images.header.mapper == 0) summary += ", laid out for MMC3 as nrom2mmc3 does";
  report.extra["mapper"] = images.header.mapper;

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  CartOperations& ops = session.ops();
  host.AppendLog(summary);
  host.AppendLog("");
  host.SetEraseOnWriting(false);  // each erase is a step of its own
  struct Part {
    Storage storage;
    const Bytes& bytes;
    const std::string& imageName;
    std::string name;  // "PRG"
    FlashPlan plan;
    FlashState state;
  };
  Part parts[] = {{Storage::kPrg, images.prg, prgName, "PRG", {}, {}},
                  {Storage::kChr, images.chr, chrName, "CHR", {}, {}}};
  // A flash that stops says what each storage now holds, so that the user
  // knows whether the cartridge can still run the game it had.
  const auto stopped = [&] {
    for (const Part& part : parts) host.AppendLog(FlashStateLine(part.name, part.state));
    host.AppendLog("");
    return session.status();
  };

  // Both storages are read back before either is touched: a read-back that
  // fails stops the command while the cartridge is as it was.
  for (Part& part : parts) {
    host.Select(part.storage, 0);
    if (args.forceErase) {
      part.plan = PlanErase(part.bytes);
      host.AppendLog(part.name + " is to be erased: --erase asks for it");
      continue;
    }
    if (!session.Step("check " + part.name, [&] { return ops.CheckFlash(part.bytes, part.imageName, part.plan); }))
      return stopped();
  }
  if (args.forceErase) host.AppendLog("");

  for (Part& part : parts) {
    host.Select(part.storage, 0);
    part.state.bytesToWrite = static_cast<std::int64_t>(part.bytes.size());
    if (part.plan.erase) {
      std::optional<Outcome> erased;  // none: stopped before the step began
      const bool done = session.Step("erase " + part.name, [&] { return *(erased = ops.Erase()); });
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
    const bool done = session.Step("write " + part.name,
                                   [&] { return written = ops.Write(part.bytes, part.imageName, part.plan.blocks); });
    if (done) {
      part.state.stage = FlashStage::kWritten;
      continue;
    }
    if (written.bytesDone > 0) {
      part.state.stage = FlashStage::kPartlyWritten;
      part.state.bytesWritten = written.bytesDone;
      part.state.bytesToWrite = 0;
      for (std::size_t block = 0; block < part.plan.blocks.size(); ++block)
        if (part.plan.blocks[block])
          part.state.bytesToWrite +=
              std::min<std::int64_t>(static_cast<std::int64_t>(part.bytes.size() - block * kBlockSize), kBlockSize);
      part.state.bytesWritten = std::min(part.state.bytesWritten, part.state.bytesToWrite);
    }
    return stopped();
  }
  if (args.verify) {
    for (Part& part : parts) {
      host.Select(part.storage, 0);
      Outcome verified;
      if (!session.Step("verify " + part.name, [&] { return verified = ops.Verify(part.bytes, part.imageName); })) {
        if (verified.failure == Failure::kMismatch) part.state.stage = FlashStage::kMismatch;
        return stopped();
      }
      part.state.stage = FlashStage::kVerified;
    }
  }
  for (const auto& [what, bytes] : {std::pair{"PRG", &images.prg}, std::pair{"CHR", &images.chr}}) {
    report.checksums.push_back(ChecksumsOf(what, *bytes));
    LogChecksums(host, report.checksums.back(), std::string(what) + " ");
  }
  host.AppendLog("");
  return kExitOk;
}

int RunSavesBackup(const Arguments& args, CliContext& context, CommandReport& report) {
  // "-o -" writes the saves to standard output, so the log goes to standard error.
  const bool toOutput = args.output == "-";
  CliContext hostContext = context;
  if (toOutput) hostContext.out = context.err;
  // Under --all each cartridge's backup carries its serial number, so that no
  // file holds two cartridges' saves.
  std::string stamp = context.dateTimeStamp ? context.dateTimeStamp() : LocalDateTimeStamp();
  if (!context.fileTag.empty()) stamp += " " + context.fileTag;

  CartSession session(args, hostContext, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  const std::vector<int> banks = BanksOf(args);
  Bytes saves(banks.size() * kSramBankSize);
  for (std::size_t i = 0; i < banks.size(); ++i) {
    host.Select(Storage::kSram, banks[i]);
    const std::span<std::uint8_t> bank(saves.data() + i * kSramBankSize, kSramBankSize);
    if (!session.Step("read SRAM bank " + std::to_string(banks[i]), [&] { return session.ops().ReadInto(bank); }))
      return session.status();
  }

  // Written only now that every bank has come, and whole or not at all: a
  // failed backup leaves no file that looks like one, and a file that stood
  // under the name given stays as it was.
  std::string path;
  std::optional<SaveFailure> failed;
  if (toOutput) {
    SetBinaryMode(context.out);
    path = "-";
    if (!WriteAndFlush(context.out, saves))
      failed = SaveFailure{Failure::kDumpUnwritable, "Error: cannot write file -", {}};
  } else if (args.output) {
    path = *args.output;
    failed = SaveWhole(path, saves, fileio::Replace::kExisting);
  } else {
    failed = SaveUnderNewName(stamp, saves, path);
  }
  if (failed) {
    host.AppendLog(failed->line);
    // The same failures as a dump that read leaves uncreated or unwritten.
    ReportOutcome(report, Outcome::Failed(failed->failure, failed->line, report.outcome->bytesDone));
    return kExitFailed;
  }
  host.AppendLog("Saves file: " + path);
  host.AppendLog(std::to_string(banks.size()) + (banks.size() == 1 ? " bank, " : " banks, ") +
                 std::to_string(saves.size()) + " bytes.");
  report.checksums.push_back(ChecksumsOf("saves", saves));
  LogChecksums(host, report.checksums.back());
  host.AppendLog("");
  report.extra["file"] = path;
  return kExitOk;
}

int RunSavesRestore(const Arguments& args, CliContext& context, CommandReport& report) {
  const std::string name = Printable(args.file);
  // A vault file of one bank goes back to that bank; --bank still wins.
  std::vector<int> banks = BanksOf(args);
  const std::optional<VaultFileName> vaultName = ParseVaultFileName(Utf8FileNameOf(args.file));
  if (!args.bankGiven && vaultName && vaultName->bank) banks = {*vaultName->bank};
  const bool oneBank = banks.size() == 1;
  const std::size_t expected = banks.size() * kSramBankSize;
  const std::optional<Bytes> saves = fileio::ReadFileUpTo(args.file, expected + 1);
  if (!saves) return Refuse(context, report, "Error: cannot read file " + name, "file-unreadable");
  if (saves->size() != expected) {
    const std::string size =
        saves->size() > expected ? "more than " + std::to_string(expected) : std::to_string(saves->size());
    return Refuse(context, report,
                  "Error: " + name + " holds " + size + " bytes; saves restore takes " + std::to_string(expected) +
                      (oneBank ? " (one SRAM bank)" : " (32 SRAM banks of 8192 bytes)"));
  }

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  CartOperations& ops = session.ops();
  // Each write fills the whole bank: an erase before it would only cost its
  // wait.
  host.SetEraseOnWriting(false);
  // Every bank the restore changes goes into one vault file before the first
  // is written.
  if (!session.Step(oneBank ? "keep SRAM bank " + std::to_string(banks.front()) : std::string("keep all SRAM banks"),
                    [&] { return ops.KeepSaves(oneBank ? std::optional(banks.front()) : std::nullopt); }))
    return session.status();
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const std::string bankName = "SRAM bank " + std::to_string(banks[i]);
    const std::span<const std::uint8_t> bank(saves->data() + i * kSramBankSize, kSramBankSize);
    const std::string imageName = bankName + " of " + args.file;
    host.Select(Storage::kSram, banks[i]);
    if (!session.Step("write " + bankName, [&] { return ops.Write(bank, imageName); }) ||
        !session.Step("verify " + bankName, [&] { return ops.Verify(bank, imageName); }))
      return session.status();
  }
  host.AppendLog("Restored " + std::to_string(banks.size()) + (banks.size() == 1 ? " bank" : " banks") + " from " +
                 args.file + ", each verified.");
  report.checksums.push_back(ChecksumsOf("saves", *saves));
  LogChecksums(host, report.checksums.back());
  host.AppendLog("");
  return kExitOk;
}

namespace {

// What the cartridge's two flashes hold, as far as they have been read.
struct Flashes {
  Bytes prg = Bytes(TraitsOf(Storage::kPrg).size, 0xFF);
  Bytes chr = Bytes(TraitsOf(Storage::kChr).size, 0xFF);
  GameSizes read;  // how much of each, from its start

  std::span<const std::uint8_t> PrgRead() const { return {prg.data(), read.prg}; }
  std::span<const std::uint8_t> ChrRead() const { return {chr.data(), read.chr}; }
};

// Reads each flash on from where the last read of it stopped, up to the size
// given (whole blocks); false when a step did not finish.
bool ReadFlashes(CartSession& session, Flashes& flashes, const GameSizes& upTo) {
  for (const Storage storage : {Storage::kPrg, Storage::kChr}) {
    Bytes& bytes = storage == Storage::kPrg ? flashes.prg : flashes.chr;
    std::size_t& read = storage == Storage::kPrg ? flashes.read.prg : flashes.read.chr;
    const std::size_t end = storage == Storage::kPrg ? upTo.prg : upTo.chr;
    if (read >= end) continue;
    const std::string name = std::string(read == 0 ? "read " : "read the rest of ").append(TraitsOf(storage).name);
    const std::span<std::uint8_t> part(bytes.data() + read, end - read);
    session.host().Select(storage, 0);
    if (!session.Step(name, [&] { return session.ops().ReadRange(static_cast<std::uint32_t>(read), part); }))
      return false;
    read = end;
  }
  return true;
}

const GameSizes kWholeFlashes{static_cast<std::size_t>(TraitsOf(Storage::kPrg).size),
                              static_cast<std::size_t>(TraitsOf(Storage::kChr).size)};

std::string SizeLine(const char* part, std::size_t bytes) {
  std::string text = std::string(part) + ": " + std::to_string(bytes) + " bytes";
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  if (bytes >= kMiB) return text + " (" + std::to_string(bytes / kMiB) + " MiB)";
  return text + " (" + std::to_string(bytes / 1024) + " KiB)";
}

// The DAT files a lookup reads: the one given, or those kept in the data
// folder, in name order.
std::vector<std::string> DatFilesOf(const Arguments& args) {
  if (args.dat) return {*args.dat};
  std::vector<std::string> files;
  const std::optional<std::string> folder = fileio::DataSubfolder("dat", "Dat");
  if (!folder) return files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fileio::PathOf(*folder), error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if ((extension != ".dat" && extension != ".xml") || !it->is_regular_file(error)) continue;
    const std::u8string name = it->path().u8string();
    files.emplace_back(name.begin(), name.end());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct LoadedDat {
  std::string path;
  std::vector<DatRom> roms;
};

// Reads the DAT files; false (the error on standard error) when one cannot
// be read. A file kept in the data folder that cannot be read is passed over
// with a warning: the command was not asked for it.
bool LoadDats(const Arguments& args, CliContext& context, CommandReport& report, std::vector<LoadedDat>& dats) {
  const std::vector<std::string> files = DatFilesOf(args);
  if (files.empty()) return true;
  if (!DatSupported()) {
    if (!args.dat) return true;
    Refuse(context, report, "quorvel-cli: --dat is not available: this build cannot read DAT files", "unsupported");
    return false;
  }
  for (const std::string& path : files) {
    std::variant<std::vector<DatRom>, DatError> roms = ReadDat(path);
    if (const DatError* error = std::get_if<DatError>(&roms)) {
      if (args.dat) {
        Refuse(context, report, error->text, "dat");
        return false;
      }
      Print(context.err, "Warning: " + error->text + "\n");
      continue;
    }
    dats.push_back({path, std::move(std::get<std::vector<DatRom>>(roms))});
  }
  return true;
}

// The verdict of the first DAT that names the game; of the first that has it
// with other checksums; else not in any (and no DAT).
std::pair<DatVerdict, const LoadedDat*> FindInDats(const std::vector<LoadedDat>& dats, const Flashes& flashes,
                                                   const std::optional<GameSizes>& fromData) {
  std::optional<std::pair<DatVerdict, const LoadedDat*>> differs;
  for (const LoadedDat& dat : dats) {
    DatVerdict verdict = FindGameInDat(flashes.PrgRead(), flashes.ChrRead(), dat.roms, fromData);
    if (verdict.kind == DatVerdict::Kind::kMatches || verdict.kind == DatVerdict::Kind::kBadDump)
      return {verdict, &dat};
    if (verdict.kind == DatVerdict::Kind::kDiffers && !differs) differs = std::pair{verdict, &dat};
  }
  if (differs) return *differs;
  DatVerdict none;
  none.sizes = fromData.value_or(GameSizes{});
  return {none, nullptr};
}

const char* VerdictToken(DatVerdict::Kind kind) {
  switch (kind) {
    case DatVerdict::Kind::kMatches: return "matches";
    case DatVerdict::Kind::kBadDump: return "bad-dump";
    case DatVerdict::Kind::kDiffers: return "differs";
    case DatVerdict::Kind::kNotInDat:
    default: return "not-in-dat";
  }
}

// The lines that say what the DAT holds of the game, and the same as JSON.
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

nlohmann::json VerdictJson(const DatVerdict& verdict, const std::string& datPath) {
  return {
      {"file", datPath},
      {"verdict", VerdictToken(verdict.kind)},
      {"game", verdict.kind == DatVerdict::Kind::kNotInDat ? nlohmann::json(nullptr) : nlohmann::json(verdict.game)},
      {"nrom_layout", verdict.nromLayout}};
}

// Reads the flashes as far as naming the game needs and gives its sizes:
// those of the DAT entry that names the data, else those found from the
// data. With DATs, only the starts that their sizes need are read first; the
// rest only when no entry names those starts, since whether a flash is blank
// after the game takes every byte of it. datLines receives what the DATs say.
// False when a read did not finish; blank tells a PRG flash that holds no
// game.
bool ReadGame(CartSession& session, const std::vector<LoadedDat>& dats, Flashes& flashes, CommandReport& report,
              GameSizes& sizes, bool& blank, std::vector<std::string>& datLines) {
  blank = false;
  report.extra["size_from"] = "data";
  std::string path;
  for (std::size_t i = 0; i < dats.size(); ++i) path += (i == 0 ? "" : ", ") + dats[i].path;
  const auto logVerdict = [&](const DatVerdict& verdict, const LoadedDat* dat) {
    datLines = VerdictLines(verdict, dat != nullptr ? dat->path : path);
    report.extra["dat"] = VerdictJson(verdict, dat != nullptr ? dat->path : path);
  };
  if (!dats.empty()) {
    std::vector<DatRom> all;
    for (const LoadedDat& dat : dats) all.insert(all.end(), dat.roms.begin(), dat.roms.end());
    if (!ReadFlashes(session, flashes, StartsForDat(all))) return false;
    const auto [verdict, dat] = FindInDats(dats, flashes, std::nullopt);
    if (verdict.kind == DatVerdict::Kind::kMatches || verdict.kind == DatVerdict::Kind::kBadDump) {
      logVerdict(verdict, dat);
      report.extra["size_from"] = "dat";
      sizes = verdict.sizes;
      return true;
    }
  }
  if (!ReadFlashes(session, flashes, kWholeFlashes)) return false;
  if (convert::IsBlank(flashes.prg)) {
    blank = true;
    return true;
  }
  const GameSizes fromData = GameSizesFromData(flashes.prg, flashes.chr);
  sizes = fromData;
  if (dats.empty()) return true;
  const auto [verdict, dat] = FindInDats(dats, flashes, fromData);
  logVerdict(verdict, dat);
  if (verdict.sizes != fromData) report.extra["size_from"] = "dat";
  sizes = verdict.sizes;
  return true;
}

void LogPart(TerminalHost& host, CommandReport& report, const char* part, std::span<const std::uint8_t> bytes) {
  host.AppendLog(SizeLine(part, bytes.size()));
  report.checksums.push_back(ChecksumsOf(part, bytes));
  LogChecksums(host, report.checksums.back(), std::string(part) + " ");
}

// "GAME.sav" beside "GAME.nes" (or beside any name, its extension replaced).
std::string SaveFileBeside(const std::string& game) {
  const std::size_t slash = game.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = game.rfind('.');
  if (dot == std::string::npos || dot <= base) return game + ".sav";
  return game.substr(0, dot) + ".sav";
}

std::string CannotCreateLine(const fileio::AtomicFile& file) {
  return "Error: cannot create " + Printable(file.path()) + ": " + file.error().message();
}

}  // namespace

int RunDump(const Arguments& args, CliContext& context, CommandReport& report) {
  // Under --all each cartridge's game carries its serial number.
  const std::string gamePath = TaggedFileName(args.file, context.fileTag);
  const std::string savePath = SaveFileBeside(gamePath);
  std::vector<LoadedDat> dats;
  if (args.dat && !LoadDats(args, context, report, dats)) return kExitFailed;
  // A save that stands there may hold play that the cartridge's does not.
  if (args.saves && fileio::FileExists(savePath))
    return Refuse(context, report, "Error: " + Printable(savePath) + " exists; dump never replaces a save file");
  // Both files are made before the cartridge is read, so that a folder that
  // takes none costs no read.
  fileio::AtomicFile game(gamePath);
  if (!game.ok()) return Refuse(context, report, CannotCreateLine(game), "dump-not-created");
  std::optional<fileio::AtomicFile> save;
  if (args.saves) {
    save.emplace(savePath);
    if (!save->ok()) return Refuse(context, report, CannotCreateLine(*save), "dump-not-created");
  }

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  Flashes flashes;
  GameSizes sizes;
  bool blank = false;
  std::vector<std::string> datLines;
  if (!ReadGame(session, dats, flashes, report, sizes, blank, datLines)) return session.status();
  Bytes sram(args.saves ? kSramBankSize : 0);
  if (args.saves && !blank) {
    host.Select(Storage::kSram, args.bank);
    if (!session.Step("read SRAM bank " + std::to_string(args.bank), [&] { return session.ops().ReadInto(sram); }))
      return session.status();
  }

  if (blank) {
    const std::string line = "Error: the PRG flash is blank: there is no game to dump.";
    host.AppendLog(line);
    // The JSON outcome agrees with the exit status: nothing was there to take.
    Outcome refused;
    refused.result = Result::kRefused;
    report.outcome = refused;
    report.errorKind = "blank";
    report.errorText = line;
    return kExitFailed;
  }
  for (const std::string& line : datLines) host.AppendLog(line);
  const std::span<const std::uint8_t> prg(flashes.prg.data(), sizes.prg);
  const std::span<const std::uint8_t> chr(flashes.chr.data(), sizes.chr);
  LogPart(host, report, "PRG", prg);
  LogPart(host, report, "CHR", chr);
  // The cartridge's board keeps its SRAM on a battery, whatever the game.
  const Bytes image = convert::Mmc3InesImage(prg, chr, true);
  // The save first: it is the one that may be refused (a file appeared
  // meanwhile), and then no game file is left without it.
  const auto unwritten = [&](const fileio::AtomicFile& file) {
    const std::string line = "Error: cannot write file " + Printable(file.path()) + ": " + file.error().message();
    host.AppendLog(line);
    Outcome failed;
    failed.result = Result::kFailed;
    failed.failure = Failure::kDumpUnwritable;
    report.outcome = failed;
    report.errorKind = "dump-unwritable";
    report.errorText = line;
    return kExitFailed;
  };
  if (save && !(save->Write(sram) && save->Commit(fileio::Replace::kNever))) return unwritten(*save);
  if (!(game.Write(image) && game.Commit())) return unwritten(game);
  host.AppendLog("Game file: " + Printable(gamePath) + " (iNES, mapper 4, battery, " + std::to_string(image.size()) +
                 " bytes)");
  report.extra["file"] = gamePath;
  report.extra["prg_size"] = sizes.prg;
  report.extra["chr_size"] = sizes.chr;
  if (save) {
    report.checksums.push_back(ChecksumsOf("saves", sram));
    host.AppendLog("Save file: " + Printable(savePath) + " (SRAM bank " + std::to_string(args.bank) + ")");
    report.extra["save_file"] = savePath;
  }
  host.AppendLog("");
  return kExitOk;
}

int RunIdentify(const Arguments& args, CliContext& context, CommandReport& report) {
  std::vector<LoadedDat> dats;
  if (!LoadDats(args, context, report, dats)) return kExitFailed;
  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  Flashes flashes;
  GameSizes sizes;
  bool blank = false;
  std::vector<std::string> datLines;
  if (!ReadGame(session, dats, flashes, report, sizes, blank, datLines)) return session.status();
  report.extra["blank"] = blank;
  host.AppendLog("");
  if (blank) {
    host.AppendLog("PRG: blank, no game on the cartridge");
    host.AppendLog("");
    return kExitOk;
  }
  for (const std::string& line : datLines) host.AppendLog(line);
  if (dats.empty() && !args.dat) {
    const std::optional<std::string> folder = fileio::DataSubfolder("dat", "Dat");
    host.AppendLog("DAT: none" +
                   (folder ? " (keep one in " + Printable(*folder) + " to name the game)" : std::string()));
  }
  LogPart(host, report, "PRG", std::span<const std::uint8_t>(flashes.prg.data(), sizes.prg));
  LogPart(host, report, "CHR", std::span<const std::uint8_t>(flashes.chr.data(), sizes.chr));
  report.extra["prg_size"] = sizes.prg;
  report.extra["chr_size"] = sizes.chr;
  host.AppendLog("");
  return kExitOk;
}

int RunCartCommand(const Arguments& args, CliContext& context, CommandReport& report) {
  switch (args.command) {
    case Command::kFlash:
      report.command = "flash";
      report.exitStatus = RunFlash(args, context, report);
      break;
    case Command::kSavesBackup:
      report.command = "saves backup";
      report.exitStatus = RunSavesBackup(args, context, report);
      break;
    case Command::kSavesRestore:
      report.command = "saves restore";
      report.exitStatus = RunSavesRestore(args, context, report);
      break;
    case Command::kDump:
      report.command = "dump";
      report.exitStatus = RunDump(args, context, report);
      break;
    case Command::kIdentify:
      report.command = "identify";
      report.exitStatus = RunIdentify(args, context, report);
      break;
    case Command::kBlankCheck:
    default:
      report.command = "blank-check";
      report.exitStatus = RunBlankCheck(args, context, report);
      break;
  }
  return report.exitStatus;
}

}  // namespace quorvel::cli
