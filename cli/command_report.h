// What a command did, as data: filled while the command runs and printed as
// one JSON object on standard output at its end when --json is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/outcome.h"

namespace quorvel::cli {

// The checksums of one run of bytes the command read or wrote.
struct ChecksumReport {
  std::string what;  // "dump", "PRG", "CHR", "saves"
  std::int64_t bytes = 0;
  std::string crc32;
  std::string sha1;
};

// The exception-escape check takes nlohmann::json's destructor, which is
// noexcept, for one that may throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct CommandReport {
  std::string command;  // "read", "flash", "saves backup", ...
  // The last operation's while the command runs; at its end (SettleReport)
  // the command's own, done exactly when the exit status is 0.
  std::optional<ops::Outcome> outcome;
  int exitStatus = 0;
  std::int64_t bytes = 0;  // bytes read, written or compared, in all
  std::vector<ChecksumReport> checksums;
  double seconds = 0;
  std::string errorKind;  // "" on success; else a stable token: "not-found", "device-gone", "timeout", "refused",
                          // "mismatch", "usage", ...
  std::string errorText;  // the line that said what went wrong, as printed (an operation's: Outcome::errorLine)
  bool refused = false;   // stopped before anything was done: the result is "refused" whatever the kind
  std::optional<std::string> device;  // the serial number (or path) of the cartridge used
  nlohmann::json extra;  // command-specific fields (blank-check's first address, info's header, the DAT match ...)
};

}  // namespace quorvel::cli
