// Reads of a storage into memory: a whole storage or its start, and a range
// of a flash.
#include <algorithm>

#include "ops/cart_operations.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::Storage;
using link::TraitsOf;

// Reads whole blocks into sink. The flag returned with the outcome is false when the connection
// did not open; ReadIntoFrom needs it to tell whether the closing empty line is still to be
// logged.
CartOperations::StorageRead CartOperations::ReadStorage(const OperationRequest& request, Phase phase, std::int64_t from,
                                                        std::int64_t length, const BlockSink& sink) {
  host_.BeginPhase(phase);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kUntilInStep)) return {std::move(*failed), false};

  constexpr auto kBlock = static_cast<std::int64_t>(kBlockSize);
  // Rounded up to whole blocks, then cut at the storage's end: one byte more than a block asks for
  // two blocks, and a negative length counts as 0. The offset must lie within the storage, or the
  // total turns negative.
  const std::int64_t total = std::min((std::max<std::int64_t>(length, 0) + kBlock - 1) / kBlock * kBlock,
                                      static_cast<std::int64_t>(TraitsOf(request.storage).size) - from);
  // Only a flash read takes its address from the offset; an SRAM read begins at its bank.
  const std::uint32_t start = request.storage == Storage::kSram ? StartOf(request) : static_cast<std::uint32_t>(from);
  Outcome outcome = ReadBlocks(host_, link_, BlockRange{request.storage, start, total, phase}, sink);
  host_.EndPhase(phase);
  return {std::move(outcome), true};
}

Outcome CartOperations::ReadIntoFrom(const OperationRequest& request, std::int64_t offset,
                                     std::span<std::uint8_t> bytes) {
  StorageRead read = ReadStorage(
      request, Phase::kReading, offset, static_cast<std::int64_t>(bytes.size()), [&](BlockView block, std::int64_t at) {
        const auto index = static_cast<std::size_t>(at);
        // The last block may reach past the span, so only the part that fits is copied: a span
        // that ends ten bytes into a block takes ten bytes of it.
        if (index < bytes.size())
          std::copy_n(block.begin(), std::min(block.size(), bytes.size() - index), bytes.subspan(index).begin());
        return BlockTaken::More();
      });
  // The bytes asked for, not the whole blocks that brought them.
  read.outcome.bytesDone = std::min(read.outcome.bytesDone, static_cast<std::int64_t>(bytes.size()));
  // A failed connection has logged its lines in full.
  if (read.outcome.result == Result::kFailed && read.connected) host_.AppendLog("");
  return std::move(read.outcome);
}

Outcome CartOperations::ReadInto(const OperationRequest& request, std::span<std::uint8_t> bytes) {
  OperationFrame frame(*this);
  return ReadIntoFrom(request, 0, bytes);
}

Outcome CartOperations::ReadRange(const OperationRequest& request, std::uint32_t offset,
                                  std::span<std::uint8_t> bytes) {
  // Held until the return, so the lines ReadIntoFrom logs still fall within the busy state.
  OperationFrame frame(*this);
  return ReadIntoFrom(request, offset, bytes);
}

}  // namespace quorvel::ops
