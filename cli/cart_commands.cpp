#include "cli/cart_commands.h"

#include <filesystem>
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
#include "convert/checksums.h"
#include "convert/flash_image.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatRom;
using convert::DatSupported;
using convert::DatVerdict;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;
using convert::ReadDat;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A refusal before the cartridge is opened: the line on standard error.
int Refuse(CliContext& context, CommandReport& report, const std::string& line, const char* kind = "refused") {
  Fail(report, context.err, kind, line);
  return kExitFailed;
}

// The cartridge, the link and the operations for one command, and the game
// work over them, whose results fill the command's report.
class CartSession {
 public:
  CartSession(const Arguments& args, const CliContext& context, CommandReport& report)
      : context_(context),
        report_(report),
        platform_(context.makePlatform()),
        host_(args, context_),
        link_(*platform_),
        ops_(host_, link_),
        vault_(VaultOf(args, context_)),
        game_(host_, ops_, host_) {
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

  GameOperations& game() { return game_; }

  // The work's outcome and bytes into the report; a stop (already named on
  // standard error) as its error, whose text is the line the operation
  // logged of what went wrong, when it logged one. False on a stop.
  bool Took(const WorkResult& result) {
    report_.outcome = result.outcome;
    report_.bytes += result.bytes;
    if (!result.stop) return true;
    report_.errorKind = result.stop->interrupted ? "interrupted" : ErrorKindOf(result.outcome);
    report_.errorText = result.outcome.errorLine.empty() ? result.stop->line : result.outcome.errorLine;
    status_ = kExitFailed;
    return false;
  }

  int status() const { return status_; }

 private:
  CliContext context_;  // the host keeps a reference to it
  CommandReport& report_;
  // Declared before the link, which closes its pipes on the platform.
  std::unique_ptr<usb::PipePlatform> platform_;
  TerminalHost host_;
  CartLink link_;
  CartOperations ops_;
  SaveVault vault_;
  GameOperations game_;
  int status_ = kExitOk;
};

// The banks a saves command works on: the --bank one, or all from bank 0.
std::vector<int> BanksOf(const Arguments& args) {
  if (args.bankGiven) return {args.bank};
  std::vector<int> banks(kSramBankCount);
  for (int bank = 0; bank < kSramBankCount; ++bank) banks[bank] = bank;
  return banks;
}

void AddChecksums(CommandReport& report, const std::vector<GameChecksums>& checksums) {
  for (const GameChecksums& sums : checksums)
    report.checksums.push_back({sums.what, sums.bytes, sums.crc32, sums.sha1});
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
  const WorkResult result =
      session.game().BlankCheck(OperationRequest{args.storage, args.bank, args.eraseOnWriting, std::nullopt}, count);
  report.bytes += result.bytes;
  return BlankCheckStatus(result.outcome, count, report);
}

int RunFlash(const Arguments& args, CliContext& context, CommandReport& report) {
  const OpenedGame opened = OpenGameFile(args.file);
  if (!opened.images) return Refuse(context, report, opened.refusal, opened.unreadable ? "file-unreadable" : "refused");
  const convert::FlashImages& images = *opened.images;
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

  report.extra["mapper"] = images.header.mapper;

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  const FlashResult result =
      session.game().FlashGame(images, args.file, FlashOptions{.forceErase = args.forceErase, .verify = args.verify});
  if (!session.Took(result)) return session.status();
  AddChecksums(report, result.checksums);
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
  const std::vector<int> banks = BanksOf(args);
  // Written only once every bank has come, and whole or not at all: a file
  // that stood under the name given stays as it was.
  const auto store = [&](std::span<const std::uint8_t> saves, std::string& path) -> std::optional<SaveFailure> {
    if (toOutput) {
      SetBinaryMode(context.out);
      path = "-";
      if (!WriteAndFlush(context.out, saves))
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

int RunSavesRestore(const Arguments& args, CliContext& context, CommandReport& report) {
  // A vault file of one bank goes back to that bank; --bank still wins.
  const OpenedSaves opened = OpenSavesFile(args.file, args.bankGiven ? std::optional(args.bank) : std::nullopt);
  if (!opened.refusal.empty())
    return Refuse(context, report, opened.refusal, opened.unreadable ? "file-unreadable" : "refused");

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  const SavesResult result = session.game().RestoreSaves(opened.saves, opened.banks, args.file);
  if (!session.Took(result)) return session.status();
  AddChecksums(report, {*result.checksums});
  return kExitOk;
}

namespace {

// The DAT files a lookup reads: the one given, or those kept in the data
// folder, in name order.
std::vector<std::string> DatFilesOf(const Arguments& args) {
  if (args.dat) return {*args.dat};
  return KeptDatFiles();
}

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

const char* VerdictToken(DatVerdict::Kind kind) {
  switch (kind) {
    case DatVerdict::Kind::kMatches: return "matches";
    case DatVerdict::Kind::kBadDump: return "bad-dump";
    case DatVerdict::Kind::kDiffers: return "differs";
    case DatVerdict::Kind::kNotInDat:
    default: return "not-in-dat";
  }
}

// What the DAT holds of the game, as JSON.
nlohmann::json VerdictJson(const DatVerdict& verdict, const std::string& datPath) {
  return {
      {"file", datPath},
      {"verdict", VerdictToken(verdict.kind)},
      {"game", verdict.kind == DatVerdict::Kind::kNotInDat ? nlohmann::json(nullptr) : nlohmann::json(verdict.game)},
      {"nrom_layout", verdict.nromLayout}};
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

// Where the game's sizes came from and what the DATs say, as the report's
// fields.
void ReportGame(CommandReport& report, const GameResult& result) {
  report.extra["size_from"] = result.sizeFromDat ? "dat" : "data";
  if (result.verdict) report.extra["dat"] = VerdictJson(*result.verdict, result.datPath);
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
  const GameResult result = session.game().DumpGame(dats, args.saves ? std::optional(args.bank) : std::nullopt, game,
                                                    save ? &*save : nullptr);
  ReportGame(report, result);
  if (!session.Took(result)) return session.status();
  if (result.blank) {
    // The JSON outcome agrees with the exit status: nothing was there to take.
    report.errorKind = "blank";
    report.errorText = result.outcome.errorLine;
    return kExitFailed;
  }
  AddChecksums(report, result.checksums);
  if (!result.outcome.done()) {
    report.errorKind = "dump-unwritable";
    report.errorText = result.outcome.errorLine;
    return kExitFailed;
  }
  report.extra["file"] = gamePath;
  report.extra["prg_size"] = result.sizes.prg;
  report.extra["chr_size"] = result.sizes.chr;
  if (save) report.extra["save_file"] = savePath;
  return kExitOk;
}

int RunIdentify(const Arguments& args, CliContext& context, CommandReport& report) {
  std::vector<LoadedDat> dats;
  if (!LoadDats(args, context, report, dats)) return kExitFailed;
  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  const GameResult result = session.game().Identify(dats, args.dat.has_value());
  ReportGame(report, result);
  if (!session.Took(result)) return session.status();
  report.extra["blank"] = result.blank;
  if (result.blank) return kExitOk;
  AddChecksums(report, result.checksums);
  report.extra["prg_size"] = result.sizes.prg;
  report.extra["chr_size"] = result.sizes.chr;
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
