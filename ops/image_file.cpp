/*
 * Reads an image into memory under a cap, then lets its size alone decide between handing the
 * bytes on and refusing them with a finished log line.
 */
#include "ops/image_file.h"

#include "fileio/file_io.h"

namespace quorvel::ops {

std::optional<ImageRefusal> ImageSizeRefusal(const std::string& name, std::int64_t size, std::int64_t capacity) {
  if (size == 0) return ImageRefusal{Failure::kImageEmpty, "Error: " + name + " is empty."};
  // An image of exactly the capacity passes: with a capacity of 8192, 8192 bytes fit and 8193, the
  // most LoadImage would read, are refused.
  if (size > capacity)
    return ImageRefusal{Failure::kImageTooLarge,
                        "Error: " + name + " is larger than the storage (" + std::to_string(capacity) + " bytes)."};
  return std::nullopt;
}

LoadedImage LoadImage(const std::string& path, std::int64_t capacity) {
  LoadedImage image;
  // One byte past the capacity is enough to tell that the image is too large.
  std::optional<std::vector<std::uint8_t>> bytes = fileio::ReadFileUpTo(path, static_cast<std::size_t>(capacity) + 1);
  if (!bytes) {
    image.refusal = ImageRefusal{Failure::kImageUnreadable, "Error: cannot read file " + path};
  } else if (auto refusal = ImageSizeRefusal(path, static_cast<std::int64_t>(bytes->size()), capacity)) {
    image.refusal = std::move(refusal);
  } else {
    image.bytes = std::move(*bytes);
  }
  return image;
}

}  // namespace quorvel::ops
