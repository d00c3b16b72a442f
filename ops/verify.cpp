#include "ops/verify.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ops/cart_operations.h"

namespace quorvel {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Fills block from the file until it is full or the file ends; the count of
// bytes read. Sets failed on a read error.
std::size_t ReadChunk(std::FILE* file, std::span<std::uint8_t> block, bool& failed) {
  std::size_t got = 0;
  while (got < block.size()) {
    const std::size_t n = std::fread(block.data() + got, 1, block.size() - got, file);
    if (n == 0) {
      failed = std::ferror(file) != 0;
      break;
    }
    got += n;
  }
  return got;
}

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

}  // namespace

VerifyResult VerifyStorage(CartLink& link, OperationHost& host, const bool& cancelRequested,
                           const std::string& imagePath) {
  VerifyResult result;
  const auto finish = [&](VerifyResult::Outcome outcome, const std::string& line) {
    result.outcome = outcome;
    host.AppendLog(line);
    host.SetStatusText("");
    host.SetProgress(100);
    host.AppendLog("");
    return result;
  };

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(imagePath.c_str(), "rb"));
  const std::string cannotRead = "Error: cannot read file " + imagePath;
  if (!file) return finish(VerifyResult::kFileError, cannotRead);

  host.SetProgress(0);
  host.SetBarColor(kReadBarColor);
  if (!link.ConnectCart()) {
    result.outcome = VerifyResult::kNotConnected;
    return result;
  }

  const TStorageType storage = host.StorageType();
  const std::uint8_t command = ReadCommandFor(storage);
  std::uint32_t start = 0;
  if (storage == stSram) {
    start = static_cast<std::uint32_t>(std::clamp(host.SramBank(), 0, kSramBankCount - 1)) * kSramBankSize;
  }
  if (!link.SetCartAddress(start)) return finish(VerifyResult::kTransferError, std::string(kTransferErrorLine));

  // The size only scales the progress; the loop runs to the file's end.
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(imagePath, sizeError);
  const std::int64_t total = sizeError ? 0 : static_cast<std::int64_t>(size);
  const std::int64_t hundredth = total / 100;

  std::array<std::uint8_t, kBlockSize> expected;
  std::int64_t& done = result.bytesCompared;
  while (!cancelRequested) {
    expected.fill(0xFF);  // what Write sends past the image's end
    bool readFailed = false;
    const std::size_t got = ReadChunk(file.get(), expected, readFailed);
    if (readFailed) return finish(VerifyResult::kFileError, cannotRead);
    if (got == 0) return finish(VerifyResult::kMatch, std::string(kVerifyOkLine));

    host.SetProgress(hundredth > 0 ? static_cast<int>(std::min<std::int64_t>(done / hundredth, 99)) : 0);
    host.SetStatusText(std::to_string(done) + " bytes");
    host.PumpMessages();
    if (!link.ReceiveBlock(command, link.blockBuffer))
      return finish(VerifyResult::kTransferError, std::string(kTransferErrorLine));

    const auto difference = std::mismatch(expected.begin(), expected.end(), link.blockBuffer.begin());
    if (difference.first != expected.end()) {
      result.firstDifference =
          start + static_cast<std::uint32_t>(done) + static_cast<std::uint32_t>(difference.first - expected.begin());
      return finish(VerifyResult::kMismatch, std::string(kVerifyFailedPrefix) + Hex(result.firstDifference));
    }
    done += static_cast<std::int64_t>(kBlockSize);
    if (got < kBlockSize) return finish(VerifyResult::kMatch, std::string(kVerifyOkLine));
  }
  return finish(VerifyResult::kCancelled, "Verify cancelled after " + std::to_string(done) + " bytes.");
}

}  // namespace quorvel
