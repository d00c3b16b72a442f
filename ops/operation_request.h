// What one cartridge operation acts on, filled by its front end before it
// starts: a window from its selectors, the terminal from its arguments, the
// game work for each of its steps. The operation goes by it from its start
// to its end; it is taken by reference and must stay as it is meanwhile.
#pragma once

#include <optional>
#include <string>

#include "link/storage.h"

namespace quorvel::ops {

struct OperationRequest {
  link::Storage storage = link::Storage::kPrg;
  int sramBank = 0;  // the bank of an SRAM operation, 0 to 31
  // Write from a file, and Write with bytes in hand of a whole image, erase
  // the storage first.
  bool eraseOnWriting = true;
  // The image that Write and Verify read, or the file that Read dumps to:
  // nothing asks the user in the host's open or save dialog.
  std::optional<std::string> path;
};

}  // namespace quorvel::ops
