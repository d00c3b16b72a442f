// What an operation ended with, as a type: front ends turn it into words, an
// exit status or a JSON field. The log lines the operations write are the
// window's own and stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/cart_link.h"

namespace quorvel::ops {

enum class Result {
  kDone,       // everything asked for was done (for Detect: the cartridge answered)
  kCancelled,  // the host's stop ended it; bytesDone tells how far it got
  kRefused,    // stopped before anything was erased or sent: no file chosen, an image that cannot be used
  kFailed,     // the cartridge, a file, or the comparison failed on the way
};

enum class Failure {
  kNone,
  // The cartridge (from the link's status).
  kNotFound,        // no cartridge, or its pipes did not open
  kAccessDenied,    // found, but the system refused to open it
  kBusy,            // found, but another program holds it
  kOutOfStep,       // the echo that must come first did not come back right
  kTimeout,         // a transfer did not complete in time
  kDeviceGone,      // unplugged during the operation
  kShortTransfer,   // fewer bytes moved than asked for
  kTransferFailed,  // any other transfer failure
  kNoEcho,          // Detect: the pattern did not come back unchanged
  // Files.
  kNoFileChosen,     // the dialog was cancelled
  kImageUnreadable,  // "Error: cannot read file <path>"
  kImageEmpty,
  kImageTooLarge,
  kDumpNotCreated,  // "Error: file is not exists"
  kDumpUnwritable,  // "Error: cannot write file <path>"
  // The save vault, before an SRAM erase or write: nothing was changed.
  kVaultReadFailed,  // the banks to keep could not be read
  kVaultUnwritable,  // the vault file could not be written
  // Verify.
  kMismatch,  // firstDifference holds the first cartridge address that differs
  // BlankCheck.
  kNotBlank,  // every byte was read, and some are not 0xFF
  // A flash read back twice before programming came back different.
  kUnsteadyReadBack,
};

// The error travels with the outcome: an operation that logs a line saying
// what went wrong puts that same line into errorLine, so that a front end
// reports it (an exit message, a JSON field) without reading its log back.
struct [[nodiscard]] Outcome {
  Result result = Result::kFailed;
  Failure failure = Failure::kNone;  // kNone unless result is kRefused or kFailed
  std::int64_t bytesDone = 0;        // bytes moved (or compared) before the end
  std::optional<std::uint32_t> firstDifference;
  // The log line that said how it went wrong ("Error: the cartridge stopped
  // answering.", "Verify failed at address 0x1234"), as it was logged; for a
  // cancel, the line that said how far it got, if one did. Empty when done.
  std::string errorLine;

  bool done() const { return result == Result::kDone; }

  static Outcome Done(std::int64_t bytesDone = 0) { return {Result::kDone, Failure::kNone, bytesDone, {}, {}}; }
  static Outcome Cancelled(std::int64_t bytesDone, std::string line = {}) {
    return {Result::kCancelled, Failure::kNone, bytesDone, {}, std::move(line)};
  }
  static Outcome Refused(Failure failure, std::string line) {
    return {Result::kRefused, failure, 0, {}, std::move(line)};
  }
  static Outcome Failed(Failure failure, std::string line, std::int64_t bytesDone = 0) {
    return {Result::kFailed, failure, bytesDone, {}, std::move(line)};
  }
};

// The failure a link status stands for (kNone for kOk).
Failure FailureOf(link::LinkStatus status);

}  // namespace quorvel::ops
