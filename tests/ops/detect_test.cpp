// Detect: the echo test, its log lines and its pattern generator.
#include <functional>

#include "ops_fixture.h"

namespace quorvel::ops {
namespace {

using testing::Transfer;

// A good Detect is four transfers: the load command, the pattern, the fetch command and the echo
// read back. The last must hold the same bytes as the second.
TEST_F(OpsTest, DetectFindsACartridgeThatEchoesThePattern) {
  const Outcome outcome = ops.Detect();
  EXPECT_EQ(outcome.result, Result::kDone);
  EXPECT_EQ(outcome.failure, Failure::kNone);
  EXPECT_EQ(host.log, (Lines{"Quorvel is present!", ""}));
  // The number after the @ is how many log lines there were at that moment, so idle@2 means the
  // host went idle only after both lines were logged.
  EXPECT_EQ(host.events, (Lines{"busy@0", "idle@2"}));

  ASSERT_EQ(sim.transfers.size(), 4u);
  EXPECT_EQ(sim.transfers[0], (Transfer{Transfer::kOut, {link::cmdEchoLoad}}));
  EXPECT_EQ(sim.transfers[1].bytes.size(), link::kPacketSize);
  EXPECT_EQ(sim.transfers[2], (Transfer{Transfer::kOut, {link::cmdEchoFetch}}));
  EXPECT_EQ(sim.transfers[3].pipe, Transfer::kIn);
  EXPECT_EQ(sim.transfers[3].bytes, sim.transfers[1].bytes);
  // Detect runs no phase: the bar and the status text stay as they are.
  EXPECT_TRUE(host.phases.empty());
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(host.pumps, 0);
}

// A fault set on the simulated cartridge before Detect runs. The expected transfers include the
// one that fails: failAfterTransfers = 1 lets transfer 0 through and fails transfer 1, which makes
// 2.
struct DetectFault {
  const char* name;
  std::function<void(testing::SimulatedCartridge&)> inject;
  int expectedTransfers;
  Failure failure;
};

// The log reads the same whatever went wrong; only the failure code and the number of transfers
// tell the cases apart.
TEST(DetectFaults, EveryFailureReadsNotFound) {
  const std::vector<DetectFault> cases = {
      {"no cartridge", [](auto& s) { s.devices.clear(); }, 0, Failure::kNotFound},
      {"a pipe that does not open",
       [](auto& s) { s.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kOther; }, 0,
       Failure::kNotFound},
      {"one byte changed on the way back", [](auto& s) { s.corruptEchoByte = 63; }, 4, Failure::kNoEcho},
      {"the pattern cannot be loaded", [](auto& s) { s.failAfterTransfers = 1; }, 2, Failure::kTimeout},
      {"the fetch times out", [](auto& s) { s.failAfterTransfers = 3; }, 4, Failure::kTimeout},
      {"the fetch comes back short", [](auto& s) { s.shortReadsAfterTransfers = 3; }, 4, Failure::kShortTransfer},
  };
  for (const DetectFault& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case starts the transfer count at zero and leaves no fault from the case
    // before.
    OpsRig rig;
    // These names bind to the rig's members by position, so they must follow the order in which
    // OpsRig declares them.
    auto& [sim, host, link, ops, request] = rig;
    c.inject(sim);
    const Outcome outcome = ops.Detect();
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
    EXPECT_EQ(host.events, (Lines{"busy@0", "idle@2"}));
    EXPECT_EQ(sim.transferCount, c.expectedTransfers);
  }
}

TEST(DetectFaults, AFailedFetchDoesNotCompareAStaleEcho) {
  // The generator's sequence is fixed, so a twin rig tells the pattern of the
  // second Detect beforehand. A fetch that fails or comes back short after a
  // good one must fail on the transfer's result, whatever its answer holds.
  OpsRig twin;
  ASSERT_TRUE(twin.ops.Detect().done());
  ASSERT_TRUE(twin.ops.Detect().done());
  // Index 1 is the pattern of the second Detect; at() throws if it was never loaded.
  const Bytes secondPattern = LoadedPatterns(twin.sim).at(1);

  const std::vector<DetectFault> cases = {
      {"the fetch's answer times out", [](auto& s) { s.failAfterTransfers = s.transferCount + 3; }, 8,
       Failure::kTimeout},
      {"the fetch's answer comes back short", [](auto& s) { s.shortReadsAfterTransfers = s.transferCount + 3; }, 8,
       Failure::kShortTransfer},
  };
  for (const DetectFault& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    // Has to succeed before the fault is set, because inject counts from transferCount. After this
    // Detect it is 4, so 4 + 3 = 7 lets transfers 4 to 6 through and spoils transfer 7, the
    // eighth.
    ASSERT_TRUE(ops.Detect().done());
    c.inject(sim);
    EXPECT_EQ(ops.Detect().failure, c.failure);
    EXPECT_EQ(LoadedPatterns(sim).at(1), secondPattern);
    // The log ends with an empty line, so the message is the last but one.
    EXPECT_EQ(host.log.end()[-2], "Quorvel is not found!");
    EXPECT_EQ(sim.transferCount, c.expectedTransfers);
  }
}

TEST(DetectPattern, FixedSequenceWithoutFFAndFreshEachTime) {
  auto patterns = [](int count) {
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    for (int i = 0; i < count; ++i) EXPECT_TRUE(ops.Detect().done());
    // Each connection opens two pipes, so 200 Detects on one rig open 400.
    EXPECT_EQ(sim.openedNames.size(), 2u * count);  // every Detect connects afresh
    return LoadedPatterns(sim);
  };
  const std::vector<Bytes> first = patterns(200);
  // The new rig comes after 200 Detects on another, so this fails if the generator's state is
  // carried over between rigs.
  EXPECT_EQ(patterns(1).front(), first.front());  // every run starts alike
  EXPECT_NE(first[0], first[1]);
  for (const Bytes& pattern : first)
    for (std::uint8_t byte : pattern) ASSERT_NE(byte, 0xFF);
}

}  // namespace
}  // namespace quorvel::ops
