// The platform backend for the operating system the program was built for.
#pragma once

#include <memory>

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

// The backend that reaches real cartridges here: the Windows backend under
// Windows, the libusb backend elsewhere. Transfers use kTransferTimeoutMs.
std::unique_ptr<PipePlatform> CreateSystemPipePlatform();

}  // namespace quorvel::usb
