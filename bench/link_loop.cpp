/*
 * Drives a CartLink directly through a whole dump or image write, and supplies the test image,
 * clock and median that the benchmarks share. Both loops connect first, set the address once and
 * then move blocks in order, stopping at the first failure.
 */
#include "bench/link_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "fileio/file_io.h"

namespace quorvel::bench {

using link::CartLink;
using link::cmdReadPrg;
using link::cmdWritePrg;
using link::kBlockSize;
using link::LinkStatus;

bool LinkLoopDump(CartLink& link, const std::string& path) {
  if (link.ConnectCart() != LinkStatus::kOk) return false;
  std::FILE* file = fileio::OpenFile(path, "wb");
  if (file == nullptr) return false;
  // Has to come before the first write to the stream; each fwrite then reaches the file without
  // waiting in a buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::array<std::uint8_t, kBlockSize> block;
  bool ok = link.SetCartAddress(0) == LinkStatus::kOk;
  for (int count = 0; ok && count < kFlashBlocks; ++count) {
    ok = link.ReceiveBlock(cmdReadPrg, block) == LinkStatus::kOk &&
         std::fwrite(block.data(), 1, kBlockSize, file) == kBlockSize;
  }
  // The close comes first in the condition so that the file is closed even after a failed
  // transfer.
  return std::fclose(file) == 0 && ok;
}

bool LinkLoopWrite(CartLink& link, const std::string& imagePath) {
  if (link.ConnectCart() != LinkStatus::kOk) return false;
  // Opened at its end, so that tellg gives the size to allocate.
  std::ifstream in(imagePath, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  bool ok = in.good() && link.SetCartAddress(0) == LinkStatus::kOk;
  // Only whole blocks are sent: of 5000 bytes, two blocks of 2048 go out and the last 904 do not.
  for (std::size_t offset = 0; ok && offset + kBlockSize <= image.size(); offset += kBlockSize)
    ok = link.SendBlock(cmdWritePrg, std::span<const std::uint8_t, kBlockSize>(image.data() + offset, kBlockSize)) ==
         LinkStatus::kOk;
  return ok;
}

void MakeImage(const std::string& path, std::size_t size) {
  std::vector<char> bytes(size);
  // The first term repeats every 256 bytes; the second adds one per block, so neighbouring blocks
  // differ.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / kBlockSize);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. Four values 1, 2, 3, 4 give index 2, which is 3.
  return values[values.size() / 2];
}

}  // namespace quorvel::bench
