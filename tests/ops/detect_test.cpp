// Detect: the echo test, its log lines and its pattern generator.
#include <functional>

#include "ops_fixture.h"

namespace quorvel {
namespace {

using testing::Transfer;

TEST_F(OpsTest, DetectFindsACartridgeThatEchoesThePattern) {
  EXPECT_TRUE(ops.Detect());
  EXPECT_EQ(host.log, (Lines{"Quorvel is present!", ""}));
  EXPECT_EQ(host.events, (Lines{"busy@0", "idle@2"}));

  ASSERT_EQ(sim.transfers.size(), 4u);
  EXPECT_EQ(sim.transfers[0], (Transfer{Transfer::kOut, {cmdEchoLoad}}));
  EXPECT_EQ(sim.transfers[1].bytes, Bytes(link.packetOut.begin(), link.packetOut.end()));
  EXPECT_EQ(sim.transfers[2], (Transfer{Transfer::kOut, {cmdEchoFetch}}));
  EXPECT_EQ(sim.transfers[3].pipe, Transfer::kIn);
  // Detect touches neither the bar nor the status text.
  EXPECT_TRUE(host.progress.empty());
  EXPECT_TRUE(host.statusTexts.empty());
  EXPECT_EQ(host.pumps, 0);
}

struct DetectFault {
  const char* name;
  std::function<void(testing::SimulatedCartridge&)> inject;
  int expectedTransfers;
};

TEST(DetectFaults, EveryFailureReadsNotFound) {
  const std::vector<DetectFault> cases = {
      {"no cartridge", [](auto& s) { s.devicePaths.clear(); }, 0},
      {"a pipe that does not open",
       [](auto& s) { s.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kOther; }, 0},
      {"one byte changed on the way back", [](auto& s) { s.corruptEchoByte = 63; }, 4},
      {"the pattern cannot be loaded", [](auto& s) { s.failAfterTransfers = 1; }, 2},
      {"the fetch times out", [](auto& s) { s.failAfterTransfers = 3; }, 4},
      {"the fetch comes back short", [](auto& s) { s.shortReadsAfterTransfers = 3; }, 4},
  };
  for (const DetectFault& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops] = rig;
    c.inject(sim);
    // A stale packetIn that equals the next pattern must not pass for an echo.
    EXPECT_FALSE(ops.Detect());
    EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
    EXPECT_EQ(host.events, (Lines{"busy@0", "idle@2"}));
    EXPECT_EQ(sim.transferCount, c.expectedTransfers);
  }
}

TEST_F(OpsTest, AFailedFetchDoesNotCompareAStaleEcho) {
  // The first Detect leaves its pattern in packetIn; the second one's fetch
  // fails after the load, so only a check of the transfer can tell.
  ASSERT_TRUE(ops.Detect());
  link.packetIn = {};
  sim.failAfterTransfers = sim.transferCount + 2;
  EXPECT_FALSE(ops.Detect());
}

TEST(DetectPattern, FixedSequenceWithoutFFAndFreshEachTime) {
  auto patterns = [](int count) {
    OpsRig rig;
    auto& [sim, host, link, ops] = rig;
    std::vector<Bytes> sent;
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(ops.Detect());
      sent.emplace_back(link.packetOut.begin(), link.packetOut.end());
    }
    EXPECT_EQ(sim.openedNames.size(), 2u * count);  // every Detect connects afresh
    return sent;
  };
  const std::vector<Bytes> first = patterns(200);
  EXPECT_EQ(patterns(1).front(), first.front());  // every run starts alike
  EXPECT_NE(first[0], first[1]);
  for (const Bytes& pattern : first)
    for (std::uint8_t byte : pattern) ASSERT_NE(byte, 0xFF);
}

}  // namespace
}  // namespace quorvel
