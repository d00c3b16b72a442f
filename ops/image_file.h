// Image files for Write and Verify: the refusals of an image that a storage
// cannot take, and reading an image no further than the storage holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/outcome.h"

namespace quorvel::ops {

// Why an image is refused, and the log line that says so.
struct ImageRefusal {
  Failure failure;  // kImageUnreadable, kImageEmpty or kImageTooLarge
  std::string line;
};

// The refusal of an image of this size for a storage of this capacity
// ("Error: <name> is empty." or "... is larger than the storage (N bytes)."),
// or nothing when it fits. Anything past the capacity would land in another
// bank or wrap round to the storage's start.
std::optional<ImageRefusal> ImageSizeRefusal(const std::string& name, std::int64_t size, std::int64_t capacity);

// An image read for a storage: its bytes, or why it is refused.
struct LoadedImage {
  std::vector<std::uint8_t> bytes;
  std::optional<ImageRefusal> refusal;  // set: bytes is empty and must not be used
};

// Reads the file at path (UTF-8) in binary mode to its end, but never more
// than one byte past capacity, so that an endless source is refused at once
// instead of filling the memory. Refuses a file that cannot be opened or read
// ("Error: cannot read file <path>"), an empty one and one larger than
// capacity (ImageSizeRefusal).
LoadedImage LoadImage(const std::string& path, std::int64_t capacity);

}  // namespace quorvel::ops
