/*
 * Builds what one cartridge command needs and turns each step's result into the command's report
 * and exit status. ChooseDevice comes before any work on the cartridge, and each WorkResult then
 * goes through Took. When either returns false the command must stop, and status() holds
 * kExitFailed.
 */
#include "cli/cart_session.h"

#include "cli/device_choice.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/save_commands.h"

namespace quorvel::cli {

int Refuse(const CommandRun& run, CommandReport& report, const std::string& line, const char* kind) {
  FailRefused(report, run.err, kind, line);
  return kExitFailed;
}

// Members are built in declaration order, so host_ and link_ exist before ops_ takes them, and
// ops_ before game_.
CartSession::CartSession(const Arguments& args, const CommandRun& run, CommandReport& report, std::FILE* log)
    : run_(run),
      report_(report),
      platform_(run.env.makePlatform()),
      host_(args, run, log),
      link_(*platform_),
      ops_(host_, link_),
      vault_(VaultOf(args, run.env)),
      records_(run.env.process->FlashRecordFolder(), *run.env.process),
      game_(ops_) {
  ops_.SetVault(&vault_);
  game_.SetFlashRecords(&records_);
  // A new process cannot know what an earlier run left the cartridge
  // waiting for: the first operation begins with the echo.
  link_.MarkMayBeOutOfStep();
}

bool CartSession::ChooseDevice(const Arguments& args) {
  if (cli::ChooseDevice(args, link_, run_, report_)) return true;
  status_ = kExitFailed;
  return false;
}

bool CartSession::Took(const ops::WorkResult& result) {
  report_.outcome = result.outcome;
  // Bytes add up while the outcome is replaced: steps of 100 and 50 bytes leave 150 and the second
  // outcome.
  report_.bytes += result.bytes;
  if (!result.stop) return true;
  report_.errorKind = result.stop->interrupted ? "interrupted" : ErrorKindOf(result.outcome);
  report_.errorText = result.outcome.errorLine.empty() ? result.stop->line : result.outcome.errorLine;
  status_ = kExitFailed;
  return false;
}

void AddChecksums(CommandReport& report, const std::vector<ops::GameChecksums>& checksums) {
  for (const ops::GameChecksums& sums : checksums)
    report.checksums.push_back({sums.what, sums.bytes, sums.crc32, sums.sha1});
}

}  // namespace quorvel::cli
