// Reads a storage back and compares it with an image file: the check behind
// "verify" and "write --verify" of the command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/cart_link.h"
#include "ops/operation_host.h"

namespace quorvel {

inline constexpr std::string_view kVerifyOkLine = "Verify: OK";
// Followed by the first differing address in lower-case hexadecimal.
inline constexpr std::string_view kVerifyFailedPrefix = "Verify failed at address 0x";

struct VerifyResult {
  enum Outcome {
    kMatch,          // every byte read back equals the expected one
    kMismatch,       // firstDifference holds the first address that differs
    kCancelled,      // cancelRequested stopped the loop
    kNotConnected,   // ConnectCart failed (and logged its lines)
    kFileError,      // the image could not be read, or is empty or too large
    kTransferError,  // a transfer failed; the check is incomplete
  };
  Outcome outcome = kFileError;
  std::uint32_t firstDifference = 0;  // a cartridge address, for kMismatch
  std::int64_t bytesCompared = 0;     // bytes of whole blocks that matched
};

// Reads the storage that host.StorageType() names (for stSram from the start
// of host.SramBank()'s bank, otherwise from address 0) back in blocks, over
// the image's length rounded up to whole blocks, and compares each block with
// the image. The bytes of the last block past the image's end are expected to
// be 0xFF, as Write sends them. Stops at the first differing block. A match
// is reported only when every byte of the image was compared.
//
// Refuses an image that is empty or larger than the storage holds, before
// connecting, with the line of ImageSizeRefusal (imageName standing for the
// file). Otherwise connects (ConnectCart), sends the start address once and
// reads with checked transfers. Per block, like Read: sets the progress and
// the status text, pumps messages, then tests cancelRequested (which a
// handler run from the pump may set; it is not cleared here). Logs, then an
// empty line: kVerifyOkLine; kVerifyFailedPrefix and the address;
// "Verify cancelled after N bytes."; kTransferErrorLine; or the refusal. A
// failed connection has logged its own lines and adds nothing.
VerifyResult VerifyImage(CartLink& link, OperationHost& host, const bool& cancelRequested,
                         std::span<const std::uint8_t> image, const std::string& imageName);

// VerifyImage with the image read from the file at imagePath (LoadImage: no
// further than one byte past the storage's size). A file that cannot be read
// is refused like a wrong size, before connecting: kFileError and "Error:
// cannot read file " with the path.
VerifyResult VerifyStorage(CartLink& link, OperationHost& host, const bool& cancelRequested,
                           const std::string& imagePath);

}  // namespace quorvel
