// The cartridge link against the simulated cartridge: the bytes on the wire,
// which device is chosen, how pipes are opened and closed, and what is logged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "testing/simulated_cartridge.h"

namespace quorvel {
namespace {

using testing::SimulatedCartridge;
using testing::Transfer;
using Bytes = std::vector<std::uint8_t>;

struct LogLines : LogSink {
  std::vector<std::string> lines;
  void AppendLog(std::string_view line) override { lines.emplace_back(line); }
};

class CartLinkTest : public ::testing::Test {
 protected:
  SimulatedCartridge sim;
  LogLines log;
  CartLink link{sim, log};

  void ConnectAndForget() {
    ASSERT_TRUE(link.ConnectCart());
    sim.transfers.clear();
  }
};

TEST_F(CartLinkTest, SetCartAddressSendsCommandThenLittleEndianPacket) {
  ConnectAndForget();
  ASSERT_TRUE(link.SetCartAddress(31 * 8192));

  Bytes packet(64, 0);
  packet[0] = 0x00;
  packet[1] = 0xE0;
  packet[2] = 0x03;
  EXPECT_EQ(sim.transfers, (std::vector<Transfer>{{Transfer::kOut, {0xBA}}, {Transfer::kOut, packet}}));
  EXPECT_EQ(sim.model.address, 31u * 8192);
  EXPECT_EQ(sim.protocolErrors, 0);
}

TEST_F(CartLinkTest, BlockTransfersAreACommandByteAndOnePayload) {
  ConnectAndForget();
  std::array<std::uint8_t, kBlockSize> block;
  block.fill(0x5A);
  ASSERT_TRUE(link.SendBlock(cmdWriteSram, block));
  ASSERT_TRUE(link.ReceiveBlock(cmdReadSram, link.blockBuffer));

  ASSERT_EQ(sim.transfers.size(), 4u);
  EXPECT_EQ(sim.transfers[0], (Transfer{Transfer::kOut, {cmdWriteSram}}));
  EXPECT_EQ(sim.transfers[1], (Transfer{Transfer::kOut, Bytes(kBlockSize, 0x5A)}));
  EXPECT_EQ(sim.transfers[2], (Transfer{Transfer::kOut, {cmdReadSram}}));
  EXPECT_EQ(sim.transfers[3].pipe, Transfer::kIn);
  EXPECT_EQ(sim.transfers[3].bytes.size(), kBlockSize);
  // The write went to SRAM address 0, the read came back from 2048 (zeros).
  EXPECT_EQ(sim.model.sram[0], 0x5A);
  EXPECT_EQ(link.blockBuffer[0], 0x00);
  EXPECT_EQ(link.commandByte, cmdReadSram);
}

TEST_F(CartLinkTest, PacketTransfersEchoThroughTheCartridge) {
  ConnectAndForget();
  for (std::size_t i = 0; i < kPacketSize; ++i) link.packetOut[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_TRUE(link.SendPacket(cmdEchoLoad, link.packetOut));
  ASSERT_TRUE(link.ReceivePacket(cmdEchoFetch, link.packetIn));
  EXPECT_EQ(link.packetIn, link.packetOut);
  EXPECT_EQ(sim.transfers.size(), 4u);
}

struct MatchCase {
  const char* name;
  std::vector<std::string> devices;
  std::string expectedPath;  // empty: the fallback path
};

std::string CartPath(const std::string& instance) {
  return "\\\\?\\usb#vid_0a3c&pid_0004#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

TEST(CartLinkMatching, ChoosesTheFirstFittingMatchOrTheFallback) {
  const std::string other = "\\\\?\\usb#vid_046d&pid_c52b#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string upper = "\\\\?\\usb#VID_0A3C&PID_0004#7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  // 255 characters with the 7-character suffix no longer fit the buffer.
  const std::string tooLong = CartPath(std::string(255 - CartPath("").size() - 6, 'x'));
  const std::string longest = CartPath(std::string(255 - CartPath("").size() - 7, 'y'));
  ASSERT_EQ(tooLong.size() + 7, 256u);
  ASSERT_EQ(longest.size() + 7, 255u);

  const std::vector<MatchCase> cases = {
      {"no devices", {}, ""},
      {"only other devices", {other}, ""},
      {"the cartridge among others", {other, CartPath("A1")}, CartPath("A1")},
      {"two cartridges: the first in enumeration order", {CartPath("B2"), CartPath("A1")}, CartPath("B2")},
      {"upper-case ids do not match", {upper}, ""},
      {"match text anywhere in the path", {"xx vid_0a3c&pid_0004 yy"}, "xx vid_0a3c&pid_0004 yy"},
      {"a path too long for the buffer is skipped", {tooLong, CartPath("C3")}, CartPath("C3")},
      {"the longest path that fits is taken", {longest}, longest},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedCartridge sim;
    sim.devicePaths = c.devices;
    sim.cartPath = c.expectedPath.empty() ? std::string(kFallbackDevicePath) : c.expectedPath;
    LogLines log;
    CartLink link(sim, log);

    EXPECT_EQ(link.FindCartDevice(), !c.expectedPath.empty());
    link.ConnectCart();
    const std::string expected = c.expectedPath.empty() ? std::string(kFallbackDevicePath) : c.expectedPath;
    EXPECT_EQ(link.cartDevicePath, expected);
    if (!c.expectedPath.empty()) {
      EXPECT_EQ(std::string(link.foundDevicePath.data()), expected);
      EXPECT_EQ(sim.openedNames, (std::vector<std::string>{expected + "\\PIPE00", expected + "\\PIPE01"}));
    }
  }
}

TEST_F(CartLinkTest, NoCartridgeTriesTheFallbackAndLogsTwoLines) {
  sim.devicePaths.clear();
  EXPECT_FALSE(link.ConnectCart());
  EXPECT_EQ(link.cartDevicePath, kFallbackDevicePath);
  EXPECT_EQ(link.pipeIn, usb::kInvalidPipe);
  EXPECT_EQ(link.pipeOut, usb::kInvalidPipe);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Quorvel is not found!", ""}));
  EXPECT_TRUE(sim.transfers.empty());
}

TEST_F(CartLinkTest, FallbackPathIsUsedWhenSomethingAnswersThere) {
  sim.devicePaths.clear();
  sim.hiddenPaths = {std::string(kFallbackDevicePath)};
  EXPECT_TRUE(link.ConnectCart());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(CartLinkTest, AFailedSearchKeepsTheLastFoundPath) {
  ASSERT_TRUE(link.ConnectCart());
  sim.Unplug();
  EXPECT_FALSE(link.ConnectCart());
  EXPECT_EQ(std::string(link.foundDevicePath.data()), testing::kSimulatedCartPath);
  EXPECT_EQ(link.cartDevicePath, kFallbackDevicePath);
}

TEST_F(CartLinkTest, EachConnectClosesThePreviousPipesFirst) {
  ASSERT_TRUE(link.ConnectCart());
  EXPECT_TRUE(sim.closedHandles.empty());
  const usb::PipeHandle firstIn = link.pipeIn;
  const usb::PipeHandle firstOut = link.pipeOut;

  ASSERT_TRUE(link.ConnectCart());
  EXPECT_EQ(sim.closedHandles, (std::vector<usb::PipeHandle>{firstIn, firstOut}));
  EXPECT_EQ(sim.OpenHandles().size(), 2u);
}

TEST_F(CartLinkTest, AHalfOpenConnectionFailsAndItsOpenPipeIsClosedNextTime) {
  const std::string outName = std::string(testing::kSimulatedCartPath) + "\\PIPE01";
  sim.failOpen[outName] = usb::IoStatus::kNotFound;
  EXPECT_FALSE(link.ConnectCart());
  EXPECT_NE(link.pipeIn, usb::kInvalidPipe);
  EXPECT_EQ(link.pipeOut, usb::kInvalidPipe);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Quorvel is not found!", ""}));

  const usb::PipeHandle strayIn = link.pipeIn;
  sim.failOpen.clear();
  EXPECT_TRUE(link.ConnectCart());
  EXPECT_EQ(sim.closedHandles, (std::vector<usb::PipeHandle>{strayIn}));
}

TEST_F(CartLinkTest, AccessDeniedAddsThePermissionHintOnLinux) {
  sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kAccessDenied;
  EXPECT_FALSE(link.ConnectCart());
#if defined(_WIN32)
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Quorvel is not found!", ""}));
#else
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Quorvel is not found!",
                           "No permission to open the cartridge: install the udev rule (see README).", ""}));
#endif
}

// The out pipe is tried even when the in pipe failed: it is opened (and
// closed again on the next connect), and its refusal alone brings the hint.
TEST_F(CartLinkTest, OutPipeIsTriedAfterTheInPipeFailed) {
  const std::string inName = std::string(testing::kSimulatedCartPath) + "\\PIPE00";
  const std::string outName = std::string(testing::kSimulatedCartPath) + "\\PIPE01";
  sim.failOpen[inName] = usb::IoStatus::kNotFound;
  EXPECT_FALSE(link.ConnectCart());
  EXPECT_EQ(sim.openedNames, std::vector<std::string>{outName});

  log.lines.clear();
  sim.failOpen[outName] = usb::IoStatus::kAccessDenied;
  EXPECT_FALSE(link.ConnectCart());
#if defined(_WIN32)
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Quorvel is not found!", ""}));
#else
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Quorvel is not found!",
                           "No permission to open the cartridge: install the udev rule (see README).", ""}));
#endif
}

struct FaultCase {
  const char* name;
  std::function<void(SimulatedCartridge&)> inject;
  usb::IoStatus expected;
};

TEST(CartLinkFaults, AFailedOrShortTransferIsReported) {
  const std::vector<FaultCase> cases = {
      {"timeout", [](SimulatedCartridge& s) { s.failAfterTransfers = 1; }, usb::IoStatus::kTimeout},
      {"device gone", [](SimulatedCartridge& s) { s.vanishAfterTransfers = 1; }, usb::IoStatus::kDeviceGone},
      {"short read", [](SimulatedCartridge& s) { s.shortReadsAfterTransfers = 0; }, usb::IoStatus::kShort},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedCartridge sim;
    LogLines log;
    CartLink link(sim, log);
    ASSERT_TRUE(link.ConnectCart());
    c.inject(sim);
    EXPECT_FALSE(link.ReceiveBlock(cmdReadPrg, link.blockBuffer));
    EXPECT_EQ(link.lastStatus, c.expected);
  }
}

TEST_F(CartLinkTest, TransfersWithoutAConnectionFail) {
  EXPECT_FALSE(link.SetCartAddress(0));
  EXPECT_FALSE(link.SendBlock(cmdWritePrg, link.blockBuffer));
}

TEST_F(CartLinkTest, DestroyingTheLinkClosesItsPipes) {
  {
    CartLink scoped(sim, log);
    ASSERT_TRUE(scoped.ConnectCart());
    EXPECT_EQ(sim.OpenHandles().size(), 2u);
  }
  EXPECT_TRUE(sim.OpenHandles().empty());
}

}  // namespace
}  // namespace quorvel
