// The game work's frame: its steps, and the checksums every piece of it
// logs. The work itself lives by kind: flash_game.cpp, saves_work.cpp,
// identify_game.cpp (identify and dump), and game_files.cpp opens the files
// it takes.
#include "ops/game_operations.h"

#include "convert/checksums.h"

namespace quorvel::ops {

GameChecksums ChecksumsOf(std::string what, std::span<const std::uint8_t> bytes) {
  convert::Checksums checksums;
  checksums.Update(bytes);
  return GameChecksums{std::move(what), static_cast<std::int64_t>(bytes.size()), checksums.crc32.Hex(),
                       checksums.sha1.Hex()};
}

void LogChecksums(OperationHost& host, const GameChecksums& checksums, const std::string& prefix) {
  host.AppendLog(prefix + "CRC32: " + checksums.crc32);
  host.AppendLog(prefix + "SHA-1: " + checksums.sha1);
}

// Runs one step; false when the work must stop there: the step was not done,
// or a stop was asked for before it began (a stop between two steps must not
// let the next one erase anything).
bool GameOperations::Step(WorkResult& result, const std::string& name, const std::function<Outcome()>& run) {
  const auto stop = [&](std::string line, bool interrupted) {
    host_.WorkStopped(line);
    result.stop = StepStop{name, std::move(line), interrupted};
    return false;
  };
  host_.CheckStop();
  if (host_.stop().requested()) {
    result.outcome = Outcome::Cancelled(0);
    return stop("Interrupted before: " + name, true);
  }
  host_.AppendLog("Step: " + name);
  host_.StepBegins(name);
  result.outcome = run();
  result.bytes += result.outcome.bytesDone;
  if (result.outcome.done()) return true;
  host_.CheckStop();
  if (host_.stop().requested()) return stop("Interrupted during: " + name, true);
  return stop("Error: stopped during: " + name, false);
}

BlankCheckWork GameOperations::BlankCheck(const OperationRequest& request) {
  BlankCheckWork result;
  BlankCheckResult checked = ops_.BlankCheck(request);
  result.outcome = std::move(checked.outcome);
  result.count = checked.count;
  result.bytes = result.outcome.bytesDone;
  return result;
}

}  // namespace quorvel::ops
