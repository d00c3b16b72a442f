#include "ops/image_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "link/commands.h"

namespace quorvel {

std::int64_t StorageCapacity(TStorageType storage) {
  return storage == stSram ? static_cast<std::int64_t>(kSramBankSize) : static_cast<std::int64_t>(kFlashSize);
}

std::optional<std::string> ImageSizeRefusal(const std::string& name, std::int64_t size, std::int64_t capacity) {
  if (size == 0) return "Error: " + name + " is empty.";
  if (size > capacity) return "Error: " + name + " is larger than the storage (" + std::to_string(capacity) + " bytes).";
  return std::nullopt;
}

LoadedImage LoadImage(const std::string& path, std::int64_t capacity) {
  LoadedImage image;
  const auto refuse = [&](std::string line) {
    image.bytes.clear();
    image.refusal = std::move(line);
    return image;
  };
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return refuse("Error: cannot read file " + path);

  // One byte past the capacity is enough to tell that the image is too large.
  const std::size_t limit = static_cast<std::size_t>(capacity) + 1;
  // The size the file system gives sizes the first allocation, so that a
  // regular file is read in one go without the copies of a growing buffer;
  // the read itself goes to the file's end, whatever its size is by then.
  std::error_code error;
  const std::uintmax_t sizeHint = std::filesystem::file_size(path, error);
  std::vector<std::uint8_t>& bytes = image.bytes;
  bytes.resize(error ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(sizeHint, limit)));
  std::size_t filled = 0;
  for (;;) {
    filled += std::fread(bytes.data() + filled, 1, bytes.size() - filled, file);
    if (filled < bytes.size() || bytes.size() == limit) break;  // the end, an error, or enough to refuse
    // Full: a file with no size to go by (a pipe, a device) or one that grew.
    const int next = std::fgetc(file);
    if (next == EOF) break;
    bytes.resize(std::min(limit, std::max<std::size_t>(bytes.size() * 2, 65536)));
    bytes[filled++] = static_cast<std::uint8_t>(next);
  }
  bytes.resize(filled);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);

  if (failed) return refuse("Error: cannot read file " + path);
  if (auto refusal = ImageSizeRefusal(path, static_cast<std::int64_t>(bytes.size()), capacity))
    return refuse(std::move(*refusal));
  return image;
}

}  // namespace quorvel
