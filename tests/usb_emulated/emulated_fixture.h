// The real libusb backend, the link and the operations over a cartridge that
// umockdev emulates. Every test gets a testbed of its own, removed with the
// fixture whatever the outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "link/usb/libusb_platform.h"
#include "ops/cart_operations.h"
#include "testing/emulated_cartridge.h"
#include "testing/recording_host.h"
#include "testing/temp_folder.h"

namespace quorvel::usb {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The path the backend lists the default emulated cartridge under.
inline constexpr const char* kEmulatedCartPath =
    "\\\\?\\usb#vid_0a3c&pid_0004#QVEMU0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// The same cartridge without a serial number: bus 1, port 1.
inline constexpr const char* kPortChainCartPath =
    "\\\\?\\usb#vid_0a3c&pid_0004#&1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Long enough for anything the emulation does; short enough that a hang
// fails the test rather than the whole run.
inline constexpr int kEmulatedTimeoutMs = 5'000;
// For the tests in which the cartridge does not answer.
inline constexpr int kShortTimeoutMs = 300;

class EmulatedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testbed.InMockEnvironment()) << "this test runs under umockdev-wrapper"; }

  // Plugs the cartridge in, then starts the backend and the layers above it.
  void Start(testing::EmulatedCartridgeOptions options = {}, int timeoutMs = kEmulatedTimeoutMs) {
    cart = std::make_unique<testing::EmulatedCartridge>(testbed, std::move(options));
    platform = std::make_unique<usb::LibusbPlatform>(timeoutMs);
    link = std::make_unique<link::CartLink>(*platform);
    ops = std::make_unique<ops::CartOperations>(host, *link);
  }

  std::string PathOf(const std::string& name) const { return temp.PathOf(name); }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const { return temp.WriteFile(name, bytes); }
  static Bytes ReadFile(const std::string& path) { return testing::ReadFileBytes(path); }
  static Bytes Pattern(std::size_t size, std::uint8_t seed) { return testing::BlockPattern(size, seed); }

  // Destroyed in reverse: the layers, the backend, the cartridge, the testbed.
  testing::UsbTestbed testbed;
  std::unique_ptr<testing::EmulatedCartridge> cart;
  std::unique_ptr<usb::LibusbPlatform> platform;
  testing::RecordingHost host;
  ops::OperationRequest request;  // what the operations act on
  std::unique_ptr<link::CartLink> link;
  std::unique_ptr<ops::CartOperations> ops;
  testing::TempFolder temp{"quorvel-emulated"};
};

}  // namespace quorvel::usb
