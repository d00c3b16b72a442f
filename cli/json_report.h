// The end-of-command record as JSON, for --json.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_report.h"
#include "convert/checksums.h"

namespace quorvel::cli {

// The checksums of what, bytes long, as the report lists them.
ChecksumReport ReportOf(std::string what, std::int64_t bytes, const convert::Checksums& checksums);

// The stable token of an operation's end that was not done: "interrupted",
// "refused", or the failure's ("not-found", "timeout", "mismatch", ...).
std::string ErrorKindOf(const ops::Outcome& outcome);

// The report takes the operation's outcome, and when it is not done, its
// error: the kind (ErrorKindOf) and the line the operation logged.
void ReportOutcome(CommandReport& report, const ops::Outcome& outcome);

// The end of a command, in its status and its report. An interrupt that
// stopped the command (status is not kExitOk) makes the status
// kExitInterrupted and the error's kind "interrupted"; one that came after
// the command had done all its work (the backup file in place) changes
// nothing. Then the outcome is made to agree with the status: done exactly
// when the status is kExitOk, for every command. A command without an
// operation gets one of its own (bytesDone: the report's bytes), as does one
// whose last operation was done but which failed after it (the backup file
// that could not be written, the output lost): cancelled for an interrupt,
// refused for a usage error or a refusal, failed otherwise, with the
// report's error text. Returns the status.
int SettleReport(CommandReport& report, int status, bool interrupted);

// The report as one object:
//   {"command", "exit_status", "outcome": {"result", "failure",
//    "bytes_done", "first_difference"} (null until SettleReport), "bytes",
//    "checksums": [{"what",
//    "bytes", "crc32", "sha1"}], "seconds", "error": null or {"kind", "text"},
//    "device"} and the command's extra fields after them. An outcome that is
//    not done and has no failure of an operation's gives the error's kind as
//    its failure.
nlohmann::ordered_json ReportJson(const CommandReport& report);

// The object as one line of text. Bytes that are not UTF-8 (a file name's)
// become U+FFFD rather than failing the report.
std::string ReportLine(const CommandReport& report);
// The reports of several cartridges (--all) as one array on one line.
std::string ReportsLine(std::span<const CommandReport> reports);

}  // namespace quorvel::cli
