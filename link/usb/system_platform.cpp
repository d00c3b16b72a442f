#include "link/usb/system_platform.h"

#if defined(_WIN32)
// The Windows backend: SetupAPI and the cartridge driver's pipe files.
#include "link/usb/windows_platform.h"
#elif defined(__EMSCRIPTEN__)
// The page's backend: the browser's WebUSB.
#include "link/usb/webusb_platform.h"
#else
#include "link/usb/libusb_platform.h"
#endif

namespace quorvel::usb {

std::unique_ptr<PipePlatform> CreateSystemPipePlatform() {
#if defined(_WIN32)
  return std::make_unique<WindowsPlatform>();
#elif defined(__EMSCRIPTEN__)
  return std::make_unique<WebUsbPlatform>();
#else
  return std::make_unique<LibusbPlatform>();
#endif
}

}  // namespace quorvel::usb
