// What the files of CartOperations share: the frame each operation runs in,
// and the small helpers of their lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ops/cart_operations.h"
#include "ops/image_file.h"

namespace quorvel::ops {

// Enters the busy state on construction (the outermost operation clears the
// host's stop first) and the idle state on destruction, so that every path
// out of an operation, early returns included, ends the frame.
class OperationFrame {
 public:
  explicit OperationFrame(CartOperations& ops) : ops_(ops) { ops_.EnterBusyState(); }
  ~OperationFrame() { ops_.EnterIdleState(); }
  OperationFrame(const OperationFrame&) = delete;
  OperationFrame& operator=(const OperationFrame&) = delete;

 private:
  CartOperations& ops_;
};

using Block = std::array<std::uint8_t, link::kBlockSize>;

// An image refused: its line and an empty line logged, and the refusal.
inline Outcome RefuseImage(OperationHost& host, const ImageRefusal& refusal) {
  host.AppendLog(refusal.line);
  host.AppendLog("");
  return Outcome::Refused(refusal.failure, refusal.line);
}

// Lower-case hexadecimal, as the lines give addresses.
inline std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// The start of the request's storage on the cartridge: its bank's for SRAM.
inline std::uint32_t StartOf(const OperationRequest& request) {
  return request.storage == link::Storage::kSram ? link::SramBankAddress(request.sramBank) : 0;
}

}  // namespace quorvel::ops
