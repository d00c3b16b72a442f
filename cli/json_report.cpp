/*
 * Turns a command's report into the JSON that --json prints, after making its outcome, error and
 * exit status agree. ReportOutcome stores what an operation returned, SettleReport then fits that
 * to the final status, and ReportJson reads the settled report for ReportLine and ReportsLine to
 * serialize. SettleReport returns the status without storing it, so the caller has to put it in
 * exitStatus before the JSON is built.
 */
#include "cli/json_report.h"

#include <nlohmann/json.hpp>

#include "cli/exit_codes.h"

namespace quorvel::cli {

using ops::Failure;
using ops::Outcome;
using ops::Result;

namespace {

const char* ResultName(Result result) {
  switch (result) {
    case Result::kDone: return "done";
    case Result::kCancelled: return "cancelled";
    case Result::kRefused: return "refused";
    case Result::kFailed:
    default: return "failed";
  }
}

// The tokens reach the output both as the outcome's failure and, through ErrorKindOf, as the
// error's kind, so changing one changes both. The switch has no default, which lets a compiler
// warn about an enumerator without a case; such a value falls through to "failed".
const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "none";
    case Failure::kNotFound: return "not-found";
    case Failure::kAccessDenied: return "access-denied";
    case Failure::kBusy: return "in-use";
    case Failure::kOutOfStep: return "out-of-step";
    case Failure::kTimeout: return "timeout";
    case Failure::kDeviceGone: return "device-gone";
    case Failure::kShortTransfer: return "short-transfer";
    case Failure::kTransferFailed: return "transfer-failed";
    case Failure::kNoEcho: return "no-echo";
    case Failure::kNoFileChosen: return "no-file";
    case Failure::kImageUnreadable: return "file-unreadable";
    case Failure::kImageEmpty: return "file-empty";
    case Failure::kImageTooLarge: return "file-too-large";
    case Failure::kDumpNotCreated: return "dump-not-created";
    case Failure::kDumpUnwritable: return "dump-unwritable";
    case Failure::kVaultReadFailed: return "vault-read-failed";
    case Failure::kVaultUnwritable: return "vault-unwritable";
    case Failure::kMismatch: return "mismatch";
    case Failure::kNotBlank: return "not-blank";
    case Failure::kUnsteadyReadBack: return "unsteady-read-back";
  }
  return "failed";
}

}  // namespace

ChecksumReport ReportOf(std::string what, std::int64_t bytes, const convert::Checksums& checksums) {
  return {std::move(what), bytes, checksums.crc32.Hex(), checksums.sha1.Hex()};
}

std::string ErrorKindOf(const Outcome& outcome) {
  if (outcome.result == Result::kDone) return "";
  // Tested before the failure, so a cancelled outcome reads "interrupted" even if it also carries
  // a failure.
  if (outcome.result == Result::kCancelled) return "interrupted";
  // A fault has one kind whether it refuses or fails the operation: a
  // refusal without one of its own is just that.
  if (outcome.failure != Failure::kNone) return FailureName(outcome.failure);
  return outcome.result == Result::kRefused ? "refused" : "failed";
}

int SettleReport(CommandReport& report, int status, bool interrupted) {
  if (interrupted && status != kExitOk) {
    status = kExitInterrupted;
    report.errorKind = "interrupted";
    // A text already there is more specific, such as the line a cancelled operation logged, so
    // only the kind is replaced.
    if (report.errorText.empty()) report.errorText = "Interrupted";
  }
  if (status == kExitOk) {
    if (!report.outcome) report.outcome = Outcome::Done(report.bytes);
    return status;
  }
  // An outcome that is already not done stays, keeping its failure and first difference. One that
  // was done is replaced: after a dump of 40960 bytes and a later plain failure, the result
  // becomes kFailed with bytesDone still 40960.
  if (!report.outcome || report.outcome->done()) {
    const Result result = status == kExitInterrupted               ? Result::kCancelled
                          : status == kExitUsage || report.refused ? Result::kRefused
                                                                   : Result::kFailed;
    report.outcome = Outcome{
        result, Failure::kNone, report.outcome ? report.outcome->bytesDone : report.bytes, {}, report.errorText};
  }
  return status;
}

void ReportOutcome(CommandReport& report, const Outcome& outcome) {
  report.outcome = outcome;
  // A done outcome leaves the error fields as they were, so an error recorded earlier is not
  // cleared here.
  if (outcome.done()) return;
  report.errorKind = ErrorKindOf(outcome);
  report.errorText = outcome.errorLine;
}

nlohmann::ordered_json ReportJson(const CommandReport& report) {
  // The common fields first, in this order, then the command's own.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["command"] = report.command;
  object["exit_status"] = report.exitStatus;
  if (report.outcome) {
    const Outcome& outcome = *report.outcome;
    // Lets a command's own error show where the operation has none: info on a truncated image sets
    // the kind "incomplete", SettleReport adds kFailed with kNone, and the failure printed is
    // "incomplete" instead of "none".
    const bool otherFailure = outcome.failure == Failure::kNone && outcome.result != Result::kDone &&
                              outcome.result != Result::kCancelled && !report.errorKind.empty();
    object["outcome"] = {{"result", ResultName(outcome.result)},
                         {"failure", otherFailure ? report.errorKind : FailureName(outcome.failure)},
                         {"bytes_done", outcome.bytesDone},
                         {"first_difference", outcome.firstDifference ? nlohmann::json(*outcome.firstDifference)
                                                                      : nlohmann::json(nullptr)}};
  } else {
    object["outcome"] = nullptr;
  }
  object["bytes"] = report.bytes;
  object["checksums"] = nlohmann::json::array();
  for (const ChecksumReport& sums : report.checksums) {
    object["checksums"].push_back(
        {{"what", sums.what}, {"bytes", sums.bytes}, {"crc32", sums.crc32}, {"sha1", sums.sha1}});
  }
  object["seconds"] = report.seconds;
  // The kind alone decides: a text without a kind is not printed.
  if (report.errorKind.empty()) {
    object["error"] = nullptr;
  } else {
    object["error"] = {{"kind", report.errorKind}, {"text", report.errorText}};
  }
  object["device"] = report.device ? nlohmann::json(*report.device) : nlohmann::json(nullptr);
  if (report.extra.json().is_object()) {
    for (const auto& [key, value] : report.extra.json().items()) {
      // A common field wins over an extra one of the same name, so a command cannot overwrite
      // "bytes" or "error".
      if (!object.contains(key)) object[key] = value;
    }
  }
  return object;
}

namespace {

// Indent -1 keeps everything on one line, as line breaks inside strings are escaped. The replace
// handler matters because the default one throws on invalid UTF-8.
std::string Line(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string ReportLine(const CommandReport& report) { return Line(ReportJson(report)); }

// An empty span gives "[]".
std::string ReportsLine(std::span<const CommandReport> reports) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const CommandReport& report : reports) array.push_back(ReportJson(report));
  return Line(array);
}

}  // namespace quorvel::cli
