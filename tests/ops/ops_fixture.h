// A cartridge, a window double and the operations wired together, and a
// private temporary folder for dump files and images.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "ops/cart_operations.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The cartridge, the window double and the operations over them.
struct OpsRig {
  testing::SimulatedCartridge sim;
  testing::RecordingHost host;
  CartLink link{sim, host};
  CartOperations ops{host, link};
};

class OpsTest : public ::testing::Test, protected OpsRig {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("quorvel-ops-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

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
  static Bytes Pattern(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>((i * 7 + i / kBlockSize * 13 + seed) & 0xFF);
    return bytes;
  }

  // How many times a command went out.
  int CommandCount(std::uint8_t command) const {
    int count = 0;
    for (const auto& bytes : sim.OutTransfers())
      if (bytes.size() == 1 && bytes[0] == command) ++count;
    return count;
  }
};

// The progress values with repeats collapsed: 0, 0, 1, 1 reads 0, 1.
inline std::vector<int> Steps(const std::vector<int>& values) {
  std::vector<int> steps;
  for (int v : values)
    if (steps.empty() || steps.back() != v) steps.push_back(v);
  return steps;
}

inline Bytes AddressPacket(std::uint32_t address) {
  Bytes packet(kPacketSize, 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(address >> (8 * i));
  return packet;
}

}  // namespace quorvel
