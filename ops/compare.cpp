// Verify, and the flash check before a game is programmed: reads that
// compare what the storage holds with an image.
#include <algorithm>
#include <functional>
#include <numeric>

#include "ops/cart_operations.h"
#include "ops/image_file.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::Storage;
using link::StorageTraits;
using link::TraitsOf;

// The frame opens before the dialog, so a dialog closed without a choice still ends by restoring
// the idle controls. That path returns a refusal with an empty line and logs nothing.
Outcome CartOperations::VerifyFile(const OperationRequest& request) {
  OperationFrame frame(*this);
  const std::optional<std::string> path = request.path ? request.path : host_.RunOpenDialog();
  if (!path) return Outcome::Refused(Failure::kNoFileChosen, "");
  const LoadedImage image = LoadImage(*path, TraitsOf(request.storage).size);
  if (image.refusal) return RefuseImage(host_, *image.refusal);
  return CompareWithStorage(request, image.bytes, *path);
}

Outcome CartOperations::VerifyImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                    const std::string& imageName) {
  OperationFrame frame(*this);
  return CompareWithStorage(request, image, imageName);
}

// Opens no frame of its own: both Verify entries hold one when they call it. The size check runs
// here as well because VerifyImage brings bytes that have passed no earlier check.
Outcome CartOperations::CompareWithStorage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                           const std::string& imageName) {
  const Storage storage = request.storage;
  const std::int64_t total = static_cast<std::int64_t>(image.size());
  if (const std::optional<ImageRefusal> refusal = ImageSizeRefusal(imageName, total, TraitsOf(storage).size))
    return RefuseImage(host_, *refusal);

  host_.BeginPhase(Phase::kVerifying);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kUntilInStep)) return std::move(*failed);

  // For SRAM this is where the request's bank begins, so the addresses reported below are
  // cartridge addresses and not positions in the image.
  const std::uint32_t start = StartOf(request);
  std::optional<std::uint32_t> firstDifference;
  Block expected;
  // The read is given the image's exact length, but blocks arrive whole. With an image of
  // kBlockSize + 10 bytes, the second call has offset kBlockSize and length 10, and the remaining
  // bytes of that block are compared with 0xFF.
  Outcome outcome = ReadBlocks(
      host_, link_, BlockRange{storage, start, total, Phase::kVerifying}, [&](BlockView block, std::int64_t offset) {
        // The buffer is shared by all the calls, so it is refilled each time; otherwise a short
        // last block would be compared with leftovers of the block before it.
        expected.fill(0xFF);  // what Write sends past the image's end
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, kBlockSize));
        std::copy_n(image.begin() + offset, length, expected.begin());
        const auto difference = std::mismatch(expected.begin(), expected.end(), block.begin());
        if (difference.first == expected.end()) return BlockTaken::More();
        // With start 0x8000, offset 0x1000 and the first difference at index 5, this gives 0x9005.
        // The address can lie past the image's last byte when the difference is in the padding.
        firstDifference = start + static_cast<std::uint32_t>(offset) +
                          static_cast<std::uint32_t>(difference.first - expected.begin());
        return BlockTaken::Refused(Failure::kMismatch, std::string(kVerifyFailedPrefix) + Hex(*firstDifference));
      });
  // A failure has logged its line; only a check that covered the whole
  // image is a match.
  outcome.firstDifference = firstDifference;
  // The success line depends on the outcome and not on firstDifference being empty, since a
  // cancelled or failed read may have met no difference either.
  if (outcome.done()) {
    host_.AppendLog(kVerifyOkLine);
  } else if (outcome.result == Result::kCancelled) {
    outcome.errorLine = "Verify cancelled after " + std::to_string(outcome.bytesDone) + " bytes.";
    host_.AppendLog(outcome.errorLine);
  }
  host_.EndPhase(Phase::kVerifying);
  host_.AppendLog("");
  return outcome;
}

FlashCheck CartOperations::CheckFlash(const OperationRequest& request, std::span<const std::uint8_t> image,
                                      const std::string& imageName) {
  OperationFrame frame(*this);
  const StorageTraits& traits = TraitsOf(request.storage);
  if (const std::optional<ImageRefusal> refusal =
          ImageSizeRefusal(imageName, static_cast<std::int64_t>(image.size()), traits.size))
    return {RefuseImage(host_, *refusal), {}};

  // Twice: a cell that reads back differently from one read to the next
  // would make any decision taken from one read a guess.
  const std::size_t length = (image.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  // Both buffers have the rounded length, so the copy of a whole last block fits: an image of
  // kBlockSize + 1 bytes needs two blocks in each.
  std::vector<std::uint8_t> reads[2] = {std::vector<std::uint8_t>(length), std::vector<std::uint8_t>(length)};
  std::int64_t bytesRead = 0;
  for (std::vector<std::uint8_t>& read : reads) {
    // Each pass is a complete ReadStorage, connection included. The first pass that is not done
    // ends the check with a default plan, so nothing is decided from half the evidence.
    StorageRead readBack = ReadStorage(
        request, Phase::kReading, 0, static_cast<std::int64_t>(length), [&](BlockView block, std::int64_t offset) {
          std::copy(block.begin(), block.end(), read.begin() + static_cast<std::ptrdiff_t>(offset));
          return BlockTaken::More();
        });
    // The count runs on over both passes and the read past the game, so the outcome reports all
    // the bytes received, not just those of the last read.
    bytesRead += readBack.outcome.bytesDone;
    readBack.outcome.bytesDone = bytesRead;
    if (readBack.outcome.done()) continue;
    // A failed connection has logged its lines in full.
    if (readBack.connected) host_.AppendLog("");
    return {std::move(readBack.outcome), {}};
  }
  // Counts the positions where the two reads disagree, by adding up the results of not_equal_to:
  // FF 00 12 against FF 01 13 gives 2.
  const std::int64_t unsteady = static_cast<std::int64_t>(std::inner_product(
      reads[0].begin(), reads[0].end(), reads[1].begin(), std::size_t{0}, std::plus<>(), std::not_equal_to<>()));
  if (unsteady > 0) {
    const std::string line = "Error: " + std::string(traits.name) +
                             " reads back differently each time: " + std::to_string(unsteady) +
                             " bytes changed from one read to the next";
    host_.AppendLog(line);
    host_.AppendLog("");
    return {Outcome::Failed(Failure::kUnsteadyReadBack, line, bytesRead), {}};
  }
  // Either read would do here, as the two are known to be equal by now.
  FlashPlan plan = PlanFlash(reads[0], image);
  // A plan that already erases skips this read, since what lies past the game could not change it.
  if (!plan.erase) {
    PastTheGame past = CheckPastTheGame(request, static_cast<std::int64_t>(length));
    bytesRead += past.outcome.bytesDone;
    past.outcome.bytesDone = bytesRead;
    if (!past.outcome.done()) return {std::move(past.outcome), {}};
    if (past.firstNotBlank) {
      // PlanErase is given only the image, so the count of differing bytes found in the read is
      // carried over from the plan it replaces.
      FlashPlan erase = PlanErase(image);
      erase.bytesDiffering = plan.bytesDiffering;
      erase.notBlankPastTheGame = *past.firstNotBlank;
      plan = std::move(erase);
    }
  }
  host_.AppendLog(FlashPlanLine(traits.name, plan));
  host_.AppendLog("");
  return {Outcome::Done(bytesRead), std::move(plan)};
}

CartOperations::PastTheGame CartOperations::CheckPastTheGame(const OperationRequest& request, std::int64_t end) {
  const std::int64_t size = TraitsOf(request.storage).size;
  // A game that fills the flash leaves nothing to look at, so this returns done without
  // connecting.
  if (end >= size) return {Outcome::Done(0), std::nullopt};
  std::optional<std::uint32_t> firstNotBlank;
  StorageRead read = ReadStorage(request, Phase::kReading, end, size - end, [&](BlockView block, std::int64_t offset) {
    const auto found = std::find_if(block.begin(), block.end(), [](std::uint8_t byte) { return byte != 0xFF; });
    if (found == block.end()) return BlockTaken::More();
    // The offset counts from where this read began, hence the added end: end 0x8000, offset 0x1000
    // and index 3 give 0x9003.
    firstNotBlank = static_cast<std::uint32_t>(end + offset + (found - block.begin()));
    // One such byte settles the plan, so the rest is not read. CheckFlash looks at the address
    // only after a done outcome, so stopping here must still count as done.
    return BlockTaken::Enough();
  });
  // A failed connection has logged its lines in full.
  if (!read.outcome.done()) {
    if (read.connected) host_.AppendLog("");
    // Keeps a failure and an address from being returned together.
    firstNotBlank.reset();
  }
  return {std::move(read.outcome), firstNotBlank};
}

}  // namespace quorvel::ops
