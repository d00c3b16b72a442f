#include "convert/converters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "fileio/file_io.h"

namespace quorvel::convert {
namespace {

// A new, empty file beside path, named after it, and its name. Nothing when
// no such file can be created.
std::optional<std::pair<std::FILE*, std::string>> CreateTemporaryBeside(const std::string& path) {
  std::random_device random;
  constexpr int kAttempts = 32;  // names taken by other files are skipped
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x.part", static_cast<unsigned>(random()));
    std::string temporary = path + tag;
    if (std::FILE* file = fileio::CreateNewFile(temporary)) return std::pair{file, std::move(temporary)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Writes bytes to a new file beside path and then renames it to path. The
// rename replaces whatever has that name, a symbolic link included, without
// following it, and the file at path is either the old one or the whole new
// one, never a part. False when the file cannot be created, any byte cannot
// be written (an error that shows only when the buffered bytes are flushed
// on close included) or the rename fails; the temporary file is then
// removed and the old file at path is left as it was.
bool WriteOutput(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const auto temporary = CreateTemporaryBeside(path);
  if (!temporary) return false;
  const auto& [file, temporaryPath] = *temporary;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    std::filesystem::rename(fileio::PathOf(temporaryPath), fileio::PathOf(path), error);
    if (!error) return true;
  }
  std::filesystem::remove(fileio::PathOf(temporaryPath), error);
  return false;
}

std::optional<Refusal> ConvertFile(const std::string& imagePath, std::size_t readLimit,
                                   Conversion (*convert)(std::span<const std::uint8_t>)) {
  // Read no further than the conversion looks, so that an endless source
  // costs no more than that.
  const std::optional<std::vector<std::uint8_t>> image = fileio::ReadFileUpTo(imagePath, readLimit);
  if (!image) return Refusal{std::string(kCannotReadText)};

  Conversion conversion = convert(*image);
  if (auto* refusal = std::get_if<Refusal>(&conversion)) return *refusal;
  for (const Output& output : std::get<std::vector<Output>>(conversion)) {
    const std::string outputPath = imagePath + std::string(output.suffix);
    if (!WriteOutput(outputPath, output.bytes)) return Refusal{std::string(kCannotWritePrefix) + outputPath};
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
