#include "convert/converters.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "fileio/atomic_file.h"
#include "fileio/file_io.h"

namespace quorvel::convert {
namespace {

std::optional<Refusal> ConvertFile(const std::string& imagePath, std::size_t readLimit,
                                   Conversion (*convert)(std::span<const std::uint8_t>)) {
  // Read no further than the conversion looks, so that an endless source
  // costs no more than that.
  const std::optional<std::vector<std::uint8_t>> image = fileio::ReadFileUpTo(imagePath, readLimit);
  if (!image) return Refusal{std::string(kCannotReadText)};

  Conversion conversion = convert(*image);
  if (auto* refusal = std::get_if<Refusal>(&conversion)) return *refusal;
  // Every output is written and completed under its temporary name before
  // any takes its own: one that cannot be written leaves the files of all
  // the outputs' names as they were. (Files given up on return remove their
  // temporary files.)
  std::vector<std::unique_ptr<fileio::AtomicFile>> files;
  for (const Output& output : std::get<std::vector<Output>>(conversion)) {
    auto file = std::make_unique<fileio::AtomicFile>(imagePath + std::string(output.suffix));
    if (!file->Write(output.bytes) || !file->Complete()) return Refusal{std::string(kCannotWritePrefix) + file->path()};
    files.push_back(std::move(file));
  }
  for (const std::unique_ptr<fileio::AtomicFile>& file : files) {
    if (!file->Commit()) return Refusal{std::string(kCannotWritePrefix) + file->path()};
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
