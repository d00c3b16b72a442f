#include "cli/cli.h"

#include <chrono>
#include <cstdio>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/fleet.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/printable.h"

namespace quorvel::cli {

int RunCli(std::span<const std::string> words, const Environment& env) {
  // With --json the text goes to standard error, and standard output carries
  // the report alone.
  const bool json = WantsJson(words);
  const CommandRun run{env, json ? env.err : env.out, env.err, env.progress, {}, {}};
  const auto start = env.Now();

  CommandReport report;
  std::vector<CommandReport> fleetReports;  // --all: one per cartridge
  bool fleet = false;
  int status = kExitOk;
  const std::variant<Arguments, UsageError> parsed = ParseArguments(words);
  const Arguments* args = std::get_if<Arguments>(&parsed);
  // The command's row names the report: the row of the command parsed, or of
  // the command the words of a usage error start with.
  const CommandEntry* row = args != nullptr ? &EntryOf(args->command) : FindCommandAtStart(words);
  if (row != nullptr) report.command = row->word;
  if (args == nullptr) {
    Fail(report, env.err, "usage", "quorvel-cli: " + convert::Printable(std::get<UsageError>(parsed).message));
    Print(env.err, UsageErrorHint(words));
    status = kExitUsage;
  } else {
    fleet = args->all;
    status = fleet ? RunFleet(*args, run, row->handler, report, fleetReports) : row->handler(*args, run, report);
  }
  // Output that did not reach its file (a full disk, a closed pipe) leaves
  // the command's result unseen: a script must not take it for done.
  const auto outputLost = [](std::FILE* stream) { return std::fflush(stream) != 0 || std::ferror(stream); };
  if (outputLost(run.out)) {
    Fail(report, env.err, "output", "quorvel-cli: cannot write standard output");
    status = kExitFailed;
  }
  const bool interrupted = env.Interrupted();
  // Each cartridge's report of a fleet is settled on its own; the program's
  // status, as for one cartridge, is the interrupt's only when the work is
  // not all done.
  if (fleet && interrupted && status != kExitOk) status = kExitInterrupted;
  if (!fleet) status = SettleReport(report, status, interrupted);
  if (!json) return status;

  report.exitStatus = status;
  report.seconds = std::chrono::duration<double>(env.Now() - start).count();
  Print(env.out, fleet ? ReportsLine(fleetReports) : ReportLine(report));
  if (outputLost(env.out)) {
    Print(env.err, "quorvel-cli: cannot write standard output\n");
    if (!interrupted) status = kExitFailed;
  }
  return status;
}

}  // namespace quorvel::cli
