// Write: an image from a file or in hand, whole or by its marked blocks,
// after the erase the request asks for.
#include <algorithm>

#include "ops/cart_operations.h"
#include "ops/image_file.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::LinkStatus;
using link::Storage;
using link::TraitsOf;

namespace {

// Whether Write sends the block at offset: every block, without marks.
bool BlockMarked(const std::vector<bool>* blocks, std::int64_t offset) {
  return blocks == nullptr || (*blocks)[static_cast<std::size_t>(offset / static_cast<std::int64_t>(kBlockSize))];
}

// The bytes Write sends of an image: all, or those of the marked blocks.
std::int64_t BytesToSend(std::int64_t imageSize, const std::vector<bool>* blocks) {
  if (blocks == nullptr) return imageSize;
  std::int64_t total = 0;
  for (std::int64_t offset = 0; offset < imageSize; offset += static_cast<std::int64_t>(kBlockSize))
    if (BlockMarked(blocks, offset)) total += std::min<std::int64_t>(imageSize - offset, kBlockSize);
  return total;
}

}  // namespace

WrittenFile CartOperations::WriteFile(const OperationRequest& request) {
  OperationFrame frame(*this);
  const std::optional<std::string> path = request.path ? request.path : host_.RunOpenDialog();
  if (!path) return {Outcome::Refused(Failure::kNoFileChosen, ""), {}};
  host_.AppendLog("Open file: " + *path);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kWhenInDoubt)) {
    host_.AppendLog("");
    return {std::move(*failed), {}};
  }
  host_.AppendLog(TimeLine("Time is "));

  // The image is read in full before anything is erased or sent: an image
  // that cannot be read, or that would spill past the storage into another
  // save, must not cost the user the storage's contents.
  LoadedImage loaded = LoadImage(*path, TraitsOf(request.storage).size);
  if (loaded.refusal) return {RefuseImage(host_, *loaded.refusal), {}};
  Outcome outcome = SendImage(request, loaded.bytes);
  return {std::move(outcome), std::move(loaded.bytes)};
}

Outcome CartOperations::WriteImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                   const std::string& imageName) {
  return WriteBytes(request, image, imageName, nullptr);
}

Outcome CartOperations::WriteBlocks(const OperationRequest& request, std::span<const std::uint8_t> image,
                                    const std::string& imageName, const std::vector<bool>& blocks) {
  return WriteBytes(request, image, imageName, &blocks);
}

Outcome CartOperations::WriteBytes(const OperationRequest& request, std::span<const std::uint8_t> image,
                                   const std::string& imageName, const std::vector<bool>* blocks) {
  OperationFrame frame(*this);
  const std::int64_t capacity = TraitsOf(request.storage).size;
  if (const std::optional<ImageRefusal> refusal =
          ImageSizeRefusal(imageName, static_cast<std::int64_t>(image.size()), capacity))
    return RefuseImage(host_, *refusal);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kUntilInStep)) return std::move(*failed);
  host_.AppendLog(TimeLine("Time is "));
  return SendImage(request, image, blocks);
}

// The erase when asked for, then the transfer; the image has passed the
// size check for the request's storage.
Outcome CartOperations::SendImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                  const std::vector<bool>* blocks) {
  const Storage storage = request.storage;
  // The bank is kept before the nested erase, which then keeps nothing more.
  if (storage == Storage::kSram) {
    if (Outcome kept = KeepBankBeforeChange(StartOf(request)); !kept.done()) {
      host_.AppendLog("");
      return Outcome::Failed(kept.failure, std::move(kept.errorLine));
    }
  }
  // A stop asked for already skips the erase: a write that will not send its
  // blocks must not wipe the storage first. A stop during the erase's wait
  // stays asked for, and stops the write before its first block.
  Outcome erased = Outcome::Done();
  if (blocks == nullptr) {
    host_.CheckStop();
    if (!host_.stop().requested() && request.eraseOnWriting) erased = Erase(request);
  }

  host_.BeginPhase(Phase::kWriting);
  host_.AppendLog("Writing...");
  const std::int64_t total = BytesToSend(static_cast<std::int64_t>(image.size()), blocks);
  // A failed erase ends the write.
  Outcome sent = erased.result == Result::kFailed ? Outcome::Failed(erased.failure, erased.errorLine)
                                                  : SendBlocks(storage, StartOf(request), image, blocks, total);
  // What a cancelled erase said of its wait is the write's word on it too.
  if (sent.result == Result::kCancelled && sent.errorLine.empty()) sent.errorLine = std::move(erased.errorLine);

  host_.AppendLog("Write size " + std::to_string(sent.bytesDone) + " is done.");
  host_.EndPhase(Phase::kWriting);
  host_.AppendLog(TimeLine("Time is "));
  host_.AppendLog("");
  return sent;
}

Outcome CartOperations::SendBlocks(Storage storage, std::uint32_t start, std::span<const std::uint8_t> image,
                                   const std::vector<bool>* blocks, std::int64_t total) {
  std::int64_t done = 0;
  const auto failed = [&](LinkStatus status) {
    host_.AppendLog(kTransferErrorLine);
    return Outcome::Failed(FailureOf(status), std::string(kTransferErrorLine), done);
  };
  // The cartridge advances its address after each block by itself: the
  // address goes out before the first block, and again only where marked
  // blocks leave a gap.
  const auto setAddress = [&](std::int64_t offset) {
    return link_.SetCartAddress(start + static_cast<std::uint32_t>(offset));
  };
  const std::int64_t imageSize = static_cast<std::int64_t>(image.size());
  if (blocks == nullptr) {
    if (const LinkStatus status = setAddress(0); status != LinkStatus::kOk) return failed(status);
  }

  Block lastBlock;
  std::optional<std::int64_t> addressAt = blocks == nullptr ? std::optional<std::int64_t>(0) : std::nullopt;
  for (std::int64_t offset = 0; offset < imageSize; offset += static_cast<std::int64_t>(kBlockSize)) {
    if (host_.stop().requested()) break;
    if (!BlockMarked(blocks, offset)) continue;
    host_.ReportProgress({Phase::kWriting, done, total});
    host_.PumpMessages();
    if (addressAt != offset) {
      if (const LinkStatus status = setAddress(offset); status != LinkStatus::kOk) return failed(status);
    }

    const std::uint8_t* from = image.data() + offset;
    const bool shortBlock = imageSize - offset < static_cast<std::int64_t>(kBlockSize);
    if (shortBlock) {
      // The last, short block: the image's last bytes, then erased flash.
      lastBlock.fill(0xFF);
      std::copy(from, image.data() + imageSize, lastBlock.begin());
    }
    const std::span<const std::uint8_t, kBlockSize> block =
        shortBlock ? std::span<const std::uint8_t, kBlockSize>(lastBlock)
                   : std::span<const std::uint8_t, kBlockSize>(from, kBlockSize);
    if (const LinkStatus status = link_.WriteBlock(storage, block); status != LinkStatus::kOk) return failed(status);
    done += static_cast<std::int64_t>(kBlockSize);
    addressAt = offset + static_cast<std::int64_t>(kBlockSize);
  }
  return done >= total ? Outcome::Done(done) : Outcome::Cancelled(done);
}

}  // namespace quorvel::ops
