// The end-of-command record as JSON, for --json.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command_report.h"

namespace quorvel::cli {

// The stable token of an operation's end that was not done: "interrupted",
// "refused", or the failure's ("not-found", "timeout", "mismatch", ...).
std::string ErrorKindOf(const Outcome& outcome);

// The report as one object:
//   {"command", "exit_status", "outcome": null or {"result", "failure",
//    "bytes_done", "first_difference"}, "bytes", "checksums": [{"what",
//    "bytes", "crc32", "sha1"}], "seconds", "error": null or {"kind", "text"},
//    "device"} and the command's extra fields after them.
nlohmann::ordered_json ReportJson(const CommandReport& report);

// The object as one line of text. Bytes that are not UTF-8 (a file name's)
// become U+FFFD rather than failing the report.
std::string ReportLine(const CommandReport& report);
// The reports of several cartridges (--all) as one array on one line.
std::string ReportsLine(std::span<const CommandReport> reports);

}  // namespace quorvel::cli
