#include "convert/converters.h"

#include <algorithm>
#include <cstdio>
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
  for (const Output& output : std::get<std::vector<Output>>(conversion)) {
    const std::string outputPath = imagePath + std::string(output.suffix);
    if (!fileio::WriteWholeFile(outputPath, output.bytes)) return Refusal{std::string(kCannotWritePrefix) + outputPath};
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
