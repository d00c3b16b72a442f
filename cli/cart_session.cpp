#include "cli/cart_session.h"

#include "cli/output.h"

namespace quorvel::cli {

int Refuse(CliContext& context, CommandReport& report, const std::string& line, const char* kind) {
  Fail(report, context.err, kind, line);
  return kExitFailed;
}

void AddChecksums(CommandReport& report, const std::vector<GameChecksums>& checksums) {
  for (const GameChecksums& sums : checksums)
    report.checksums.push_back({sums.what, sums.bytes, sums.crc32, sums.sha1});
}

}  // namespace quorvel::cli
