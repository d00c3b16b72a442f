#include "cli/cli.h"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/cart_commands.h"
#include "cli/command_report.h"
#include "cli/convert_commands.h"
#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/info_commands.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "convert/converters.h"
#include "convert/ines_header.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/cart_operations.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatSupported;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;

namespace {

std::chrono::steady_clock::time_point Now(const CliContext& context) {
  return context.clock ? context.clock() : std::chrono::steady_clock::now();
}

int RunCommand(const Arguments& args, CliContext& context, CommandReport& report) {
  switch (args.command) {
    case Command::kHelp:
      report.command = "help";
      Print(context.out, args.helpTopic ? CommandHelpText(EntryOf(*args.helpTopic)) : UsageText() + "\n" + HelpText());
      return kExitOk;
    case Command::kVersion:
      report.command = "version";
      report.extra["version"] = QUORVEL_VERSION;
      Print(context.out, "quorvel-cli " QUORVEL_VERSION "\n");
      return kExitOk;
    case Command::kNesToBin:
    case Command::kNromToMmc3: return Convert(args, context, report);
    case Command::kInfo: return ShowInfo(args, context, report);
    case Command::kList: return ListCartridges(context, report);
    case Command::kSavesVault: return ListVault(args, context, report);
    case Command::kFlash:
    case Command::kSavesBackup:
    case Command::kSavesRestore:
    case Command::kBlankCheck:
    case Command::kDump:
    case Command::kIdentify: return RunCartCommand(args, context, report);
    default: return RunOperation(args, context, report);
  }
}

}  // namespace

int RunCli(std::span<const std::string> words, CliContext& context) {
  // With --json the text goes to standard error, and standard output carries
  // the report alone.
  const bool json = WantsJson(words);
  CliContext textContext = context;
  if (json) textContext.out = context.err;
  const auto start = Now(context);

  CommandReport report;
  std::vector<CommandReport> fleetReports;  // --all: one per cartridge
  bool fleet = false;
  int status = kExitOk;
  const std::variant<Arguments, UsageError> parsed = ParseArguments(words);
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
    if (const CommandEntry* named = FindCommandAtStart(words)) report.command = named->word;
    Fail(report, context.err, "usage", "quorvel-cli: " + Printable(error->message));
    Print(context.err, UsageErrorHint(words));
    status = kExitUsage;
  } else {
    const Arguments& args = std::get<Arguments>(parsed);
    if (args.command != Command::kHelp && args.command != Command::kVersion)
      report.command = EntryOf(args.command).word;
    fleet = args.all;
    status = fleet ? RunFleet(args, textContext, RunCommand, fleetReports) : RunCommand(args, textContext, report);
  }
  // Output that did not reach its file (a full disk, a closed pipe) leaves
  // the command's result unseen: a script must not take it for done.
  const auto outputLost = [](std::FILE* stream) { return std::fflush(stream) != 0 || std::ferror(stream); };
  if (outputLost(textContext.out)) {
    Fail(report, context.err, "output", "quorvel-cli: cannot write standard output");
    status = kExitFailed;
  }
  const bool interrupted = context.interrupted != nullptr && *context.interrupted != 0;
  // Each cartridge's report of a fleet is settled on its own; the program's
  // status, as for one cartridge, is the interrupt's only when the work is
  // not all done.
  if (fleet && interrupted && status != kExitOk) status = kExitInterrupted;
  if (!fleet) status = SettleReport(report, status, interrupted);
  if (!json) return status;

  report.exitStatus = status;
  report.seconds = std::chrono::duration<double>(Now(context) - start).count();
  Print(context.out, fleet ? ReportsLine(fleetReports) : ReportLine(report));
  if (outputLost(context.out)) {
    Print(context.err, "quorvel-cli: cannot write standard output\n");
    if (!interrupted) status = kExitFailed;
  }
  return status;
}

}  // namespace quorvel::cli
