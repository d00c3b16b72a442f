/*
 * Checks a cartridge storage against an expected image, reading forward block by block and
 * stopping at the first difference. VerifyStorage loads the file and hands its bytes to
 * VerifyImage, which settles the size before it connects, sends one start address and then only
 * reads. Each outcome except a failed connection leaves through Finish, so the log, status text
 * and bar end the same way.
 */
#include "ops/verify.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ops/cart_operations.h"
#include "ops/image_file.h"

namespace quorvel {

namespace {

std::uint8_t ReadCommandFor(TStorageType storage) {
  switch (storage) {
    case stChr: return cmdReadChr;
    case stSram: return cmdReadSram;
    case stPrg:
    default: return cmdReadPrg;
  }
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// The end of every run but a failed connection: the closing line, the status
// text and the bar put back, and the empty line.
VerifyResult Finish(OperationHost& host, VerifyResult result, VerifyResult::Outcome outcome,
                    const std::string& line) {
  result.outcome = outcome;
  host.AppendLog(line);
  host.SetStatusText("");
  host.SetProgress(100);
  host.AppendLog("");
  return result;
}

}  // namespace

VerifyResult VerifyImage(CartLink& link, OperationHost& host, const bool& cancelRequested,
                         std::span<const std::uint8_t> image, const std::string& imageName) {
  VerifyResult result;
  const TStorageType storage = host.StorageType();
  const std::int64_t total = static_cast<std::int64_t>(image.size());
  // Must come before the loop: an empty image would skip it with done equal to total and count as
  // a match.
  if (const auto refusal = ImageSizeRefusal(imageName, total, StorageCapacity(storage)))
    return Finish(host, result, VerifyResult::kFileError, *refusal);

  host.SetProgress(0);
  host.SetBarColor(kReadBarColor);
  if (!link.ConnectCart()) {
    result.outcome = VerifyResult::kNotConnected;
    return result;
  }

  const std::uint8_t command = ReadCommandFor(storage);
  std::uint32_t start = 0;
  if (storage == stSram) {
    // A bank number out of range is pulled to the nearest bank, so -1 reads from bank 0.
    start = static_cast<std::uint32_t>(std::clamp(host.SramBank(), 0, kSramBankCount - 1)) * kSramBankSize;
  }
  if (!link.SetCartAddress(start))
    return Finish(host, result, VerifyResult::kTransferError, std::string(kTransferErrorLine));

  const std::int64_t hundredth = total / 100;
  std::array<std::uint8_t, kBlockSize> expected;
  // A reference, so each result handed to Finish carries the count reached so far.
  std::int64_t& done = result.bytesCompared;
  // A cancel raised in PumpMessages takes effect here, after that block has been compared; raised
  // during the last block, it no longer changes the outcome.
  while (done < total && !cancelRequested) {
    expected.fill(0xFF);  // what Write sends past the image's end
    const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(total - done, kBlockSize));
    std::copy_n(image.begin() + done, length, expected.begin());

    // Rounding down needs both guards: under 100 bytes hundredth is 0, and with a total of 32768
    // it is 327, so 32700 bytes would already show 100.
    host.SetProgress(hundredth > 0 ? static_cast<int>(std::min<std::int64_t>(done / hundredth, 99)) : 0);
    host.SetStatusText(std::to_string(done) + " bytes");
    host.PumpMessages();
    if (!link.ReceiveBlock(command, link.blockBuffer))
      return Finish(host, result, VerifyResult::kTransferError, std::string(kTransferErrorLine));

    const auto difference = std::mismatch(expected.begin(), expected.end(), link.blockBuffer.begin());
    if (difference.first != expected.end()) {
      // A difference at offset 5 of the third block gives start + 2 * kBlockSize + 5.
      result.firstDifference =
          start + static_cast<std::uint32_t>(done) + static_cast<std::uint32_t>(difference.first - expected.begin());
      return Finish(host, result, VerifyResult::kMismatch,
                    std::string(kVerifyFailedPrefix) + Hex(result.firstDifference));
    }
    // Counts whole blocks, so it can end above total.
    done += static_cast<std::int64_t>(kBlockSize);
  }
  // Only a check that covered the whole image is a match.
  if (done >= total) return Finish(host, result, VerifyResult::kMatch, std::string(kVerifyOkLine));
  return Finish(host, result, VerifyResult::kCancelled, "Verify cancelled after " + std::to_string(done) + " bytes.");
}

VerifyResult VerifyStorage(CartLink& link, OperationHost& host, const bool& cancelRequested,
                           const std::string& imagePath) {
  // The storage type is asked for here and again in VerifyImage; both answers must agree for the
  // load limit to fit.
  const LoadedImage image = LoadImage(imagePath, StorageCapacity(host.StorageType()));
  if (image.refusal) return Finish(host, VerifyResult{}, VerifyResult::kFileError, *image.refusal);
  return VerifyImage(link, host, cancelRequested, image.bytes, imagePath);
}

}  // namespace quorvel
