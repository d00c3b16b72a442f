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

TEST(DetectFaults, AFailedFetchDoesNotCompareAStaleEcho) {
  // The generator's sequence is fixed, so a twin rig tells the pattern of the
  // second Detect beforehand. With that pattern already in packetIn, a fetch
  // that fails or comes back short leaves packetIn equal to packetOut: only a
  // check of the transfer's result can tell.
  OpsRig twin;
  ASSERT_TRUE(twin.ops.Detect());
  ASSERT_TRUE(twin.ops.Detect());
  const auto secondPattern = twin.link.packetOut;

  const std::vector<DetectFault> cases = {
      {"the fetch's answer times out", [](auto& s) { s.failAfterTransfers = s.transferCount + 3; }, 8},
      {"the fetch's answer comes back short", [](auto& s) { s.shortReadsAfterTransfers = s.transferCount + 3; }, 8},
  };
  for (const DetectFault& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops] = rig;
    ASSERT_TRUE(ops.Detect());
    link.packetIn = secondPattern;
    c.inject(sim);
    EXPECT_FALSE(ops.Detect());
    EXPECT_EQ(link.packetOut, secondPattern);
    EXPECT_EQ(host.log.end()[-2], "Quorvel is not found!");
    EXPECT_EQ(sim.transferCount, c.expectedTransfers);
  }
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
