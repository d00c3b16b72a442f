// SKELETON: the page's entry; replaced by the page.
#include <memory>

#include "link/usb/system_platform.h"

int main() {
  auto platform = quorvel::usb::CreateSystemPipePlatform();
  return platform->ListDevicePaths().empty() ? 0 : 1;
}
