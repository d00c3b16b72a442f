// The libusb backend where no cartridge is attached. On a machine without a
// USB subsystem libusb cannot start at all; every call must then fail
// cleanly. Where USB is present, the same expectations hold for a device
// that is not there.
#include "link/usb/libusb_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "link/usb/device_path.h"
#include "link/usb/system_platform.h"

namespace quorvel::usb {
namespace {

// A well-formed path of a device that no machine has: bus 255 does not exist.
const std::string kAbsentDevice = BuildDevicePath(0x0a3c, 0x0004, "255-9.9.9");

TEST(LibusbPlatformTest, OpeningWhatIsNotThereGivesNotFound) {
  LibusbPlatform platform;
  for (const std::string& name :
       {kAbsentDevice + "\\PIPE00", kAbsentDevice + "\\PIPE01", kAbsentDevice + "\\PIPE02", kAbsentDevice,
        std::string("\\PIPE00"), std::string(), std::string("not a path\\PIPE00")}) {
    const OpenResult opened = platform.OpenPipe(name);
    EXPECT_EQ(opened.status, IoStatus::kNotFound) << name;
    EXPECT_EQ(opened.handle, kInvalidPipe) << name;
  }
}

TEST(LibusbPlatformTest, TransfersOnPipesThatAreNotOpenFail) {
  LibusbPlatform platform(10);
  std::array<std::uint8_t, 64> buffer{};
  for (const PipeHandle pipe : {kInvalidPipe, PipeHandle{0}, PipeHandle{1}, PipeHandle{12345}}) {
    const TransferResult written = platform.Write(pipe, buffer);
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.moved, 0u);
    const TransferResult read = platform.Read(pipe, buffer);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.moved, 0u);
    platform.Close(pipe);  // does nothing, and must not crash
  }
}

TEST(LibusbPlatformTest, TheUdevRuleMendsAccessDeniedOnLinuxOnly) {
#if defined(__linux__)
  EXPECT_TRUE(LibusbPlatform().AccessDeniedMendableByRule());
#else
  EXPECT_FALSE(LibusbPlatform().AccessDeniedMendableByRule());
#endif
}

TEST(LibusbPlatformTest, SystemPlatformIsUsableWithoutDevices) {
  const std::unique_ptr<PipePlatform> platform = CreateSystemPipePlatform();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->OpenPipe(kAbsentDevice + "\\PIPE00").status, IoStatus::kNotFound);
}

TEST(LibusbPlatformTest, LinkWithoutCartridgeReportsNotFound) {
  LibusbPlatform platform;
  for (const DeviceInfo& device : platform.ListDevices()) {
    if (device.path.find(link::kCartMatchText) != std::string::npos) GTEST_SKIP() << "a cartridge is attached";
  }
  link::CartLink link(platform);
  EXPECT_EQ(link.ConnectCart(), IoStatus::kNotFound);
  EXPECT_EQ(link.CartDevicePath(), link::kFallbackDevicePath);
}

}  // namespace
}  // namespace quorvel::usb
