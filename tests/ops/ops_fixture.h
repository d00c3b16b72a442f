// A cartridge, a window double and the operations wired together, and a
// private temporary folder for dump files and images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "ops/cart_operations.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::ops {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The cartridge, the window double and the operations over them.
struct OpsRig {
  testing::SimulatedCartridge sim;
  testing::RecordingHost host;
  link::CartLink link{sim};
  CartOperations ops{host, link};
  // What the operations act on, as the window's selectors give it.
  OperationRequest request;

  // How many times a command went out.
  int CommandCount(std::uint8_t command) const {
    int count = 0;
    for (const auto& bytes : sim.OutTransfers())
      if (bytes.size() == 1 && bytes[0] == command) ++count;
    return count;
  }
};

class OpsTest : public ::testing::Test, protected OpsRig {
 protected:
  testing::TempFolder temp{"quorvel-ops"};
  const std::filesystem::path& dir = temp.path();

  std::string PathOf(const std::string& name) const { return temp.PathOf(name); }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const { return temp.WriteFile(name, bytes); }
  static Bytes ReadFile(const std::string& path) { return testing::ReadFileBytes(path); }
  static Bytes Pattern(std::size_t size, std::uint8_t seed = 0) { return testing::BlockPattern(size, seed); }
};

// The progress values with repeats collapsed: 0, 0, 1, 1 reads 0, 1.
inline std::vector<int> Steps(const std::vector<int>& values) {
  std::vector<int> steps;
  for (int v : values)
    if (steps.empty() || steps.back() != v) steps.push_back(v);
  return steps;
}

// The pattern each Detect loaded, in order: the payloads after cmdEchoLoad.
inline std::vector<Bytes> LoadedPatterns(const testing::SimulatedCartridge& sim) {
  std::vector<Bytes> patterns;
  const std::vector<Bytes> out = sim.OutTransfers();
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == Bytes{link::cmdEchoLoad}) patterns.push_back(out[i + 1]);
  return patterns;
}

// The phases an operation ran, as "+reading" for a begin and "-reading" for
// an end.
inline Lines PhaseTrace(const testing::RecordingHost& host) {
  static constexpr const char* kNames[] = {"reading", "writing", "erasing", "verifying"};
  Lines trace;
  for (const auto& [phase, begin] : host.phases)
    trace.push_back(std::string(begin ? "+" : "-") + kNames[static_cast<int>(phase)]);
  return trace;
}

inline Bytes AddressPacket(std::uint32_t address) {
  Bytes packet(link::kPacketSize, 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(address >> (8 * i));
  return packet;
}

}  // namespace quorvel::ops
