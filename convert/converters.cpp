#include "convert/converters.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace quorvel::convert {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the file at path from its start until its end or until limit bytes
// have been read, whichever comes first. Nothing when the file cannot be
// opened or a read fails (a directory, for one, opens but cannot be read).
std::optional<std::vector<std::uint8_t>> ReadImage(const std::string& path,
                                                   std::size_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  constexpr std::size_t kChunk = 65536;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < limit) {
    const std::size_t had = bytes.size();
    const std::size_t want = std::min(kChunk, limit - had);
    bytes.resize(had + want);
    const std::size_t got = std::fread(bytes.data() + had, 1, want, file.get());
    bytes.resize(had + got);
    if (got < want) {
      if (std::ferror(file.get())) return std::nullopt;
      break;  // end of file
    }
  }
  return bytes;
}

// Creates (or truncates) the file at path and writes bytes to it. False when
// the file cannot be created or any byte cannot be written, including an
// error that shows only when the buffered bytes are flushed on close.
bool WriteOutput(const std::string& path,
                 const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() ||
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

std::optional<Refusal> ConvertFile(
    const std::string& imagePath, std::size_t readLimit,
    Conversion (*convert)(std::span<const std::uint8_t>)) {
  const std::optional<std::vector<std::uint8_t>> image =
      ReadImage(imagePath, readLimit);
  if (!image) return Refusal{std::string(kCannotReadText)};

  Conversion conversion = convert(*image);
  if (auto* refusal = std::get_if<Refusal>(&conversion)) return *refusal;
  for (const Output& output : std::get<std::vector<Output>>(conversion)) {
    const std::string outputPath = imagePath + std::string(output.suffix);
    if (!WriteOutput(outputPath, output.bytes))
      return Refusal{std::string(kCannotWritePrefix) + outputPath};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> ConvertNesToBin(const std::string& imagePath) {
  return ConvertFile(imagePath, kMaxNesFileSize + 1, &NesToBin);
}

std::optional<Refusal> ExpandNromToMmc3(const std::string& imagePath) {
  return ConvertFile(imagePath, kNromBytesUsed, &NromToMmc3);
}

}  // namespace quorvel::convert
