// The blank check: every byte of a storage read and compared with 0xFF, the
// value of erased flash.
#include "ops/cart_operations.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::StorageTraits;
using link::TraitsOf;

// Reads a storage through ReadStorage, whose sink tallies the bytes that differ from 0xFF and
// remembers where the first one lies. A differing byte does not end the read, so the tally covers
// every block the sink was given. The read's outcome then picks the closing log line and is
// returned together with the tally.
BlankCheckResult CartOperations::BlankCheck(const OperationRequest& request) {
  OperationFrame frame(*this);
  BlankCount count;
  std::optional<std::int64_t> firstOffset;
  const StorageTraits& traits = TraitsOf(request.storage);
  StorageRead read = ReadStorage(request, Phase::kReading, 0, traits.size, [&](BlockView block, std::int64_t offset) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == 0xFF) continue;
      if (!firstOffset) firstOffset = offset + static_cast<std::int64_t>(i);
      ++count.notBlank;
    }
    return BlockTaken::More();
  });
  Outcome& outcome = read.outcome;
  if (!read.connected) return {std::move(outcome), count};  // the connection has logged its lines in full
  count.bytesChecked = outcome.bytesDone;
  // The sink's offsets count from the start of the read, so the start address is added: offset
  // 0x25 from 0x1000 gives 0x1025.
  if (firstOffset) count.firstNotBlank = StartOf(request) + static_cast<std::uint32_t>(*firstOffset);
  if (outcome.done() && count.blank()) {
    host_.AppendLog(std::string(traits.name) + " is blank.");
  } else if (outcome.done()) {
    // The read itself succeeded; finding other bytes turns it into a failure that still keeps its
    // byte count.
    outcome = Outcome::Failed(Failure::kNotBlank,
                              std::string(traits.name) + " is not blank: " + std::to_string(count.notBlank) +
                                  " bytes are not 0xFF, the first at address 0x" + Hex(*count.firstNotBlank) + ".",
                              outcome.bytesDone);
    host_.AppendLog(outcome.errorLine);
  } else if (outcome.result == Result::kCancelled) {
    outcome.errorLine = "Blank check cancelled after " + std::to_string(outcome.bytesDone) + " bytes.";
    host_.AppendLog(outcome.errorLine);
  }
  host_.AppendLog("");
  return {std::move(outcome), count};
}

}  // namespace quorvel::ops
