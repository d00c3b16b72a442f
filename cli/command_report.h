// What a command did, as data: filled while the command runs and printed as
// one JSON object on standard output at its end when --json is given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ops/outcome.h"

namespace quorvel::cli {

// The checksums of one run of bytes the command read or wrote.
struct ChecksumReport {
  std::string what;  // "dump", "PRG", "CHR", "saves"
  std::int64_t bytes = 0;
  std::string crc32;
  std::string sha1;
};

// A command's own fields of the report, as one JSON object. Kept behind a
// pointer, so that this header does not take in nlohmann/json.hpp: only the
// files that fill a field, and the one that writes the report, include it.
class ReportFields {
 public:
  ReportFields();
  ~ReportFields();
  ReportFields(const ReportFields& other);
  ReportFields(ReportFields&& other) noexcept;
  ReportFields& operator=(const ReportFields& other);
  ReportFields& operator=(ReportFields&& other) noexcept;
  // Every field at once, in place of those before.
  ReportFields& operator=(nlohmann::json fields);

  // The field of that name, made (null) when there is none yet.
  nlohmann::json& operator[](const std::string& name);
  // The fields: null until one is set.
  const nlohmann::json& json() const;

 private:
  std::unique_ptr<nlohmann::json> json_;  // null: no field
};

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
  ReportFields extra;  // command-specific fields (blank-check's first address, info's header, the DAT match ...)
};

}  // namespace quorvel::cli
