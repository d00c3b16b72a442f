#include "cli/cart_commands.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/checksums.h"
#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/printable.h"
#include "cli/terminal_host.h"
#include "convert/flash_image.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/flash_plan.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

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

// The local date and time that names a backup, to the second.
std::string LocalDateTimeStamp() {
  const std::optional<std::tm> local = LocalTimeNow();
  if (!local) return "";
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &*local) > 0 ? text : "";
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
        ops_(host_, link_) {
    host_.SetCancel([this] { ops_.Cancel(); });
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

}  // namespace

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
  const std::vector<int> banks = BanksOf(args);
  const std::size_t expected = banks.size() * kSramBankSize;
  const std::optional<Bytes> saves = fileio::ReadFileUpTo(args.file, expected + 1);
  if (!saves) return Refuse(context, report, "Error: cannot read file " + name, "file-unreadable");
  if (saves->size() != expected) {
    const std::string size =
        saves->size() > expected ? "more than " + std::to_string(expected) : std::to_string(saves->size());
    return Refuse(context, report,
                  "Error: " + name + " holds " + size + " bytes; saves restore takes " + std::to_string(expected) +
                      (args.bankGiven ? " (one SRAM bank)" : " (32 SRAM banks of 8192 bytes)"));
  }

  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  CartOperations& ops = session.ops();
  // Each write fills the whole bank: an erase before it would only cost its
  // wait.
  host.SetEraseOnWriting(false);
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
    case Command::kBlankCheck:
    default:
      report.command = "blank-check";
      report.exitStatus = RunBlankCheck(args, context, report);
      break;
  }
  return report.exitStatus;
}

}  // namespace quorvel::cli
