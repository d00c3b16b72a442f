// The real libusb backend, the link and the operations over a cartridge that
// umockdev emulates. Every test gets a testbed of its own, removed with the
// fixture whatever the outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "link/usb/libusb_platform.h"
#include "ops/cart_operations.h"
#include "testing/emulated_cartridge.h"
#include "testing/recording_host.h"

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The path the backend lists the default emulated cartridge under.
inline constexpr const char* kEmulatedCartPath =
    "\\\\?\\usb#vid_0a3c&pid_0004#QVEMU0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// The same cartridge without a serial number: bus 1, port 1.
inline constexpr const char* kPortChainCartPath =
    "\\\\?\\usb#vid_0a3c&pid_0004#1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Long enough for anything the emulation does; short enough that a hang
// fails the test rather than the whole run.
inline constexpr int kEmulatedTimeoutMs = 5'000;
// For the tests in which the cartridge does not answer.
inline constexpr int kShortTimeoutMs = 300;

class EmulatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed.InMockEnvironment()) << "this test runs under umockdev-wrapper";
    dir = std::filesystem::temp_directory_path() /
          ("quorvel-emulated-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Plugs the cartridge in, then starts the backend and the layers above it.
  void Start(testing::EmulatedCartridgeOptions options = {}, int timeoutMs = kEmulatedTimeoutMs) {
    cart = std::make_unique<testing::EmulatedCartridge>(testbed, std::move(options));
    platform = std::make_unique<usb::LibusbPlatform>(timeoutMs);
    link = std::make_unique<CartLink>(*platform, host);
    ops = std::make_unique<CartOperations>(host, *link);
  }

  std::string PathOf(const std::string& name) const { return (dir / name).string(); }

  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Bytes that differ from block to block and from offset to offset.
  static Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<std::uint8_t>((i * 7 + i / kBlockSize * 13 + seed) & 0xFF);
    }
    return bytes;
  }

  // Destroyed in reverse: the layers, the backend, the cartridge, the testbed.
  testing::UsbTestbed testbed;
  std::unique_ptr<testing::EmulatedCartridge> cart;
  std::unique_ptr<usb::LibusbPlatform> platform;
  testing::RecordingHost host;
  std::unique_ptr<CartLink> link;
  std::unique_ptr<CartOperations> ops;
  std::filesystem::path dir;
};

}  // namespace quorvel
