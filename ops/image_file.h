// Image files for Write and the read-back check: how much a storage holds,
// and reading an image no further than that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/operation_host.h"

namespace quorvel {

// The most bytes an image for the storage may hold: a whole flash for PRG and
// CHR, one bank for SRAM. Anything past that would land in another bank or
// wrap round to the storage's start.
std::int64_t StorageCapacity(TStorageType storage);

// The log line that refuses an image of this size for a storage of this
// capacity ("Error: <name> is empty." or "... is larger than the storage (N
// bytes)."), or nothing when it fits.
std::optional<std::string> ImageSizeRefusal(const std::string& name, std::int64_t size, std::int64_t capacity);

// An image read for a storage: its bytes, or the line that refuses it.
struct LoadedImage {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> refusal;  // set: bytes is empty and must not be used
};

// Reads the file at path in binary mode to its end, but never more than one
// byte past capacity, so that an endless source (/dev/zero, a FIFO that keeps
// writing) is refused at once instead of filling the memory. Refuses a file
// that cannot be opened or read ("Error: cannot read file <path>"), an empty
// one and one larger than capacity (ImageSizeRefusal).
LoadedImage LoadImage(const std::string& path, std::int64_t capacity);

}  // namespace quorvel
