// The cartridge link against the simulated cartridge: the bytes on the wire,
// which device is chosen, how pipes are opened and closed, and what each
// primitive answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "testing/simulated_cartridge.h"

namespace quorvel::link {
namespace {

using testing::SimulatedCartridge;
using testing::Transfer;
using Bytes = std::vector<std::uint8_t>;

// The link keeps using sim, and closes its pipes through it when destroyed. Members are destroyed
// in reverse order, so sim must stay declared before link.
class CartLinkTest : public ::testing::Test {
 protected:
  SimulatedCartridge sim;
  CartLink link{sim};

  // Clearing the record lets a test count transfers from index 0. A failed ASSERT here leaves only
  // this helper, not the test that called it.
  void ConnectAndForget() {
    ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
    sim.transfers.clear();
  }
};

TEST_F(CartLinkTest, SetCartAddressSendsCommandThenLittleEndianPacket) {
  ConnectAndForget();
  // 31 * 8192 is 253952, or 0x03E000: lowest byte first that is 00 E0 03, and the rest of the
  // 64-byte packet is zero.
  ASSERT_EQ(link.SetCartAddress(31 * 8192), LinkStatus::kOk);

  Bytes packet(64, 0);
  packet[0] = 0x00;
  packet[1] = 0xE0;
  packet[2] = 0x03;
  // The command byte is spelled out as a number, so a changed constant would fail here.
  EXPECT_EQ(sim.transfers, (std::vector<Transfer>{{Transfer::kOut, {0xBA}}, {Transfer::kOut, packet}}));
  EXPECT_EQ(sim.model.address, 31u * 8192);
  EXPECT_EQ(sim.protocolErrors, 0);
}

TEST_F(CartLinkTest, BlockTransfersAreACommandByteAndOnePayload) {
  ConnectAndForget();
  std::array<std::uint8_t, kBlockSize> block;
  block.fill(0x5A);
  std::array<std::uint8_t, kBlockSize> received;
  // A filler that is neither zero nor the written 0x5A, so the zero expected at the end can only
  // come from the read.
  received.fill(0xEE);
  ASSERT_EQ(link.SendBlock(cmdWriteSram, block), LinkStatus::kOk);
  ASSERT_EQ(link.ReceiveBlock(cmdReadSram, received), LinkStatus::kOk);

  ASSERT_EQ(sim.transfers.size(), 4u);
  EXPECT_EQ(sim.transfers[0], (Transfer{Transfer::kOut, {cmdWriteSram}}));
  EXPECT_EQ(sim.transfers[1], (Transfer{Transfer::kOut, Bytes(kBlockSize, 0x5A)}));
  EXPECT_EQ(sim.transfers[2], (Transfer{Transfer::kOut, {cmdReadSram}}));
  EXPECT_EQ(sim.transfers[3].pipe, Transfer::kIn);
  EXPECT_EQ(sim.transfers[3].bytes.size(), kBlockSize);
  // The write went to SRAM address 0, the read came back from 2048 (zeros).
  EXPECT_EQ(sim.model.sram[0], 0x5A);
  EXPECT_EQ(received[0], 0x00);
}

// The storage primitives send what the raw ones would with the storage's
// command; the SRAM erase names its bank in both packets.
TEST_F(CartLinkTest, StoragePrimitivesUseTheStorageCommands) {
  // The command bytes are given as numbers, so the test does not depend on the table it checks.
  struct Case {
    Storage storage;
    std::uint8_t read, write, erase;
  } cases[] = {
      {Storage::kPrg, 0x1A, 0x15, 0x1E}, {Storage::kChr, 0x2A, 0x25, 0x2E}, {Storage::kSram, 0x3A, 0x35, 0x3E}};
  std::array<std::uint8_t, kBlockSize> block;
  block.fill(0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(TraitsOf(c.storage).name);
    // Reconnecting for each storage empties the record, so the count of four below covers this
    // storage's write and read alone.
    ConnectAndForget();
    ASSERT_EQ(link.WriteBlock(c.storage, block), LinkStatus::kOk);
    ASSERT_EQ(link.ReadBlock(c.storage, block), LinkStatus::kOk);
    ASSERT_EQ(sim.transfers.size(), 4u);
    // Entries 0 and 2 are the command bytes; 1 and 3 are the payloads that follow them.
    EXPECT_EQ(sim.transfers[0].bytes, Bytes{c.write});
    EXPECT_EQ(sim.transfers[2].bytes, Bytes{c.read});

    // Whatever an earlier address left in the link's packet, a flash erase
    // sends zeros; the bank erase sends its own address twice.
    ASSERT_EQ(link.SetCartAddress(0x00ABCDEF), LinkStatus::kOk);
    sim.transfers.clear();
    // The bank address is passed for all three storages, but only the SRAM erase may put it on the
    // wire.
    ASSERT_EQ(link.Erase(c.storage, 3 * kSramBankSize), LinkStatus::kOk);
    Bytes addressPacket(kPacketSize, 0);
    addressPacket[1] = 0x60;  // 3 * 8192 = 0x6000
    // The SRAM erase is two primitives in a row: set the address, then the erase command with the
    // same packet as its payload. A flash erase is the second pair alone.
    if (c.storage == Storage::kSram) {
      EXPECT_EQ(sim.transfers, (std::vector<Transfer>{{Transfer::kOut, {cmdSetAddress}},
                                                      {Transfer::kOut, addressPacket},
                                                      {Transfer::kOut, {c.erase}},
                                                      {Transfer::kOut, addressPacket}}));
    } else {
      EXPECT_EQ(sim.transfers,
                (std::vector<Transfer>{{Transfer::kOut, {c.erase}}, {Transfer::kOut, Bytes(kPacketSize, 0)}}));
    }
  }
}

TEST(StorageTraits, SizesErasesAndBankClamp) {
  EXPECT_EQ(TraitsOf(Storage::kPrg).size, kFlashSize);
  EXPECT_EQ(TraitsOf(Storage::kChr).size, kFlashSize);
  EXPECT_EQ(TraitsOf(Storage::kSram).size, kSramBankSize);
  EXPECT_EQ(TraitsOf(Storage::kPrg).eraseSeconds, 45);
  EXPECT_EQ(TraitsOf(Storage::kSram).eraseSeconds, 2);
  // Bank numbers outside 0 to 31 are clamped, not refused: -1 gives address 0, and 32 gives the
  // last bank's 253952.
  const std::pair<int, std::uint32_t> banks[] = {{-1, 0}, {0, 0}, {3, 3 * 8192}, {31, 31 * 8192}, {32, 31 * 8192}};
  for (const auto& [bank, address] : banks) EXPECT_EQ(SramBankAddress(bank), address) << bank;
}

TEST_F(CartLinkTest, PacketTransfersEchoThroughTheCartridge) {
  ConnectAndForget();
  std::array<std::uint8_t, kPacketSize> pattern;
  std::array<std::uint8_t, kPacketSize> echoed{};
  // The values run from 0 to 189 without wrapping, so no two bytes are equal and a shifted or
  // swapped byte would show.
  for (std::size_t i = 0; i < kPacketSize; ++i) pattern[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_EQ(link.LoadEcho(pattern), LinkStatus::kOk);
  ASSERT_EQ(link.FetchEcho(echoed), LinkStatus::kOk);
  EXPECT_EQ(echoed, pattern);
  // Loading and fetching are each a command byte plus one packet, which makes four transfers.
  ASSERT_EQ(sim.transfers.size(), 4u);
  EXPECT_EQ(sim.transfers[0].bytes, Bytes{cmdEchoLoad});
  EXPECT_EQ(sim.transfers[2].bytes, Bytes{cmdEchoFetch});
}

struct MatchCase {
  const char* name;
  std::vector<std::string> devices;
  std::string expectedPath;  // empty: the fallback path
};

// Builds a device path with the ids in the lower case the search expects. The instance text tells
// cartridges apart, and its length sets the length of the path.
std::string CartPath(const std::string& instance) {
  return "\\\\?\\usb#vid_0a3c&pid_0004#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// Devices of these paths, with no serial number or port: the match is on the
// path alone.
std::vector<usb::DeviceInfo> DevicesOf(const std::vector<std::string>& paths) {
  std::vector<usb::DeviceInfo> devices;
  for (const std::string& path : paths) devices.push_back({path, {}, {}});
  return devices;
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
      // Held in the buffer it would end at the zero byte, naming another path.
      {"a path holding a zero byte is skipped", {CartPath(std::string("A1\0B2", 5)), CartPath("C3")}, CartPath("C3")},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedCartridge sim;
    sim.devices = DevicesOf(c.devices);
    sim.cartPath = c.expectedPath.empty() ? std::string(kFallbackDevicePath) : c.expectedPath;
    CartLink link(sim);

    EXPECT_EQ(link.FindCartDevice(), !c.expectedPath.empty());
    // The fallback is not among the devices here, so it does not open.
    EXPECT_EQ(link.ConnectCart(), c.expectedPath.empty() ? LinkStatus::kNotFound : LinkStatus::kOk);
    const std::string expected = c.expectedPath.empty() ? std::string(kFallbackDevicePath) : c.expectedPath;
    EXPECT_EQ(link.CartDevicePath(), expected);
    if (!c.expectedPath.empty()) {
      EXPECT_EQ(std::string(link.FoundDevicePath()), expected);
      EXPECT_EQ(sim.openedNames, (std::vector<std::string>{expected + "\\PIPE00", expected + "\\PIPE01"}));
    }
  }
}

TEST(CartLinkMatching, ListsEveryFittingCartridgeInOrderAndConnectsToTheChosenOne) {
  const std::string other = "\\\\?\\usb#vid_046d&pid_c52b#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string tooLong = CartPath(std::string(255 - CartPath("").size() - 6, 'x'));
  SimulatedCartridge sim;
  const usb::DeviceInfo b2{CartPath("B2"), "B2", "1-2"};
  const usb::DeviceInfo a1{CartPath("A1"), "A1", "1-3"};
  sim.devices = {b2, {other, "5&1", ""}, {tooLong, "x", ""}, {CartPath(std::string("A1\0", 3)), "A1", ""}, a1};
  sim.cartPath = a1.path;
  // Something answers at the fallback path: a chosen cartridge must still not
  // fall back to it.
  sim.hiddenPaths = {std::string(kFallbackDevicePath)};
  CartLink link(sim);
  EXPECT_EQ(link.ListCartDevices(), (std::vector<usb::DeviceInfo>{b2, a1}));
  EXPECT_EQ(link.ConnectedDevice(), std::nullopt);

  link.ChooseDevice(CartPath("A1"));
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  EXPECT_EQ(link.CartDevicePath(), CartPath("A1"));
  // The device as listed, serial number and port with it.
  EXPECT_EQ(link.ConnectedDevice(), a1);
  EXPECT_EQ(link.FoundDevice(), a1);
  EXPECT_EQ(sim.openedNames, (std::vector<std::string>{CartPath("A1") + "\\PIPE00", CartPath("A1") + "\\PIPE01"}));

  // Unplugged: the next connect opens nothing, and closes what was open.
  sim.devices = {b2};
  sim.openedNames.clear();
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kNotFound);
  EXPECT_TRUE(sim.openedNames.empty());
  EXPECT_EQ(link.CartDevicePath(), "");
  EXPECT_EQ(link.ConnectedDevice(), std::nullopt);
  EXPECT_EQ(link.PipeIn(), usb::kInvalidPipe);
  EXPECT_EQ(link.PipeOut(), usb::kInvalidPipe);

  // Back to the first cartridge, as the window has it.
  link.ChooseDevice(std::nullopt);
  sim.cartPath = CartPath("B2");
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kOk);
  EXPECT_EQ(link.CartDevicePath(), CartPath("B2"));
  EXPECT_EQ(link.ConnectedDevice(), b2);
}

TEST_F(CartLinkTest, NoCartridgeTriesTheFallbackAndIsNotFound) {
  sim.devices.clear();
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kNotFound);
  EXPECT_EQ(link.CartDevicePath(), kFallbackDevicePath);
  EXPECT_EQ(link.PipeIn(), usb::kInvalidPipe);
  EXPECT_EQ(link.PipeOut(), usb::kInvalidPipe);
  EXPECT_TRUE(sim.transfers.empty());
}

TEST_F(CartLinkTest, FallbackPathIsUsedWhenSomethingAnswersThere) {
  sim.devices.clear();
  sim.hiddenPaths = {std::string(kFallbackDevicePath)};
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kOk);
  EXPECT_EQ(link.CartDevicePath(), kFallbackDevicePath);
  // Whatever answers there is no device the platform listed: it goes by the
  // serial number the path names.
  EXPECT_EQ(link.ConnectedDevice(),
            (usb::DeviceInfo{std::string(kFallbackDevicePath), std::string(kFallbackDeviceSerial), {}}));
}

TEST_F(CartLinkTest, AFailedSearchKeepsTheLastFoundPath) {
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  sim.Unplug();
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kNotFound);
  // The two paths now differ: FoundDevicePath keeps the last match of a search, while
  // CartDevicePath follows the latest connect, which went to the fallback.
  EXPECT_EQ(std::string(link.FoundDevicePath()), testing::kSimulatedCartPath);
  EXPECT_EQ(link.CartDevicePath(), kFallbackDevicePath);
}

TEST_F(CartLinkTest, AfterAReplugOnlyANewConnectionReachesTheCartridge) {
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  const usb::DeviceInfo cart{testing::kSimulatedCartPath, testing::kSimulatedCartSerial, {}};
  EXPECT_EQ(link.ConnectedDevice(), cart);
  sim.Unplug();
  EXPECT_TRUE(link.ListCartDevices().empty());
  sim.Replug();
  // Listed again as it was, serial number and all.
  EXPECT_EQ(link.ListCartDevices(), std::vector<usb::DeviceInfo>{cart});
  // The pipes opened before the unplug died with it.
  EXPECT_EQ(link.SetCartAddress(0x800), LinkStatus::kDeviceGone);
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  EXPECT_EQ(link.SetCartAddress(0x800), LinkStatus::kOk);
  EXPECT_EQ(sim.model.address, 0x800u);
}

TEST_F(CartLinkTest, EachConnectClosesThePreviousPipesFirst) {
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  EXPECT_TRUE(sim.closedHandles.empty());
  // The handles are saved because the second connect replaces them in the link.
  const usb::PipeHandle firstIn = link.PipeIn();
  const usb::PipeHandle firstOut = link.PipeOut();

  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  // In pipe first, then out pipe. With exactly two handles open afterwards, repeated connects do
  // not pile up handles.
  EXPECT_EQ(sim.closedHandles, (std::vector<usb::PipeHandle>{firstIn, firstOut}));
  EXPECT_EQ(sim.OpenHandles().size(), 2u);
}

TEST_F(CartLinkTest, AHalfOpenConnectionFailsAndItsOpenPipeIsClosedNextTime) {
  const std::string outName = std::string(testing::kSimulatedCartPath) + "\\PIPE01";
  sim.failOpen[outName] = usb::IoStatus::kNotFound;
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kNotFound);
  // A failed connect does not roll back: the in pipe that opened stays with the link until the
  // next connect closes it.
  EXPECT_NE(link.PipeIn(), usb::kInvalidPipe);
  EXPECT_EQ(link.PipeOut(), usb::kInvalidPipe);

  const usb::PipeHandle strayIn = link.PipeIn();
  sim.failOpen.clear();
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kOk);
  // Only the one valid handle is closed; the out pipe that never opened must not be passed to a
  // close.
  EXPECT_EQ(sim.closedHandles, (std::vector<usb::PipeHandle>{strayIn}));
}

TEST_F(CartLinkTest, ARefusedPipeIsAccessDenied) {
  // Only the in pipe is refused, which is enough to make the whole connect access denied.
  sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kAccessDenied;
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kAccessDenied);
  // Whether the rule mends it is the platform's answer, passed on.
  sim.accessDeniedMendable = true;
  // The answer is asked for anew on each call: it changes with the platform's, without a new
  // connect in between.
  EXPECT_TRUE(link.AccessDeniedMendableByRule());
  sim.accessDeniedMendable = false;
  EXPECT_FALSE(link.AccessDeniedMendableByRule());
}

// The out pipe is tried even when the in pipe failed: it is opened (and
// closed again on the next connect), and its refusal alone is access denied.
TEST_F(CartLinkTest, OutPipeIsTriedAfterTheInPipeFailed) {
  const std::string inName = std::string(testing::kSimulatedCartPath) + "\\PIPE00";
  const std::string outName = std::string(testing::kSimulatedCartPath) + "\\PIPE01";
  sim.failOpen[inName] = usb::IoStatus::kNotFound;
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kNotFound);
  // A refused open is not recorded, so the out pipe appears alone although the in pipe was tried
  // first.
  EXPECT_EQ(sim.openedNames, std::vector<std::string>{outName});

  sim.failOpen[outName] = usb::IoStatus::kAccessDenied;
  // One pipe is not found and the other refused: the refusal is reported, because it says more
  // than a missing device.
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kAccessDenied);
}

TEST_F(CartLinkTest, APipeAnotherProgramHoldsIsBusy) {
  sim.heldByAnotherProgram = true;
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kBusy);
  EXPECT_EQ(link.PipeIn(), usb::kInvalidPipe);
  EXPECT_EQ(link.PipeOut(), usb::kInvalidPipe);
  // Held by another program outweighs a pipe refused for lack of
  // permission: no udev rule would help.
  sim.heldByAnotherProgram = false;
  sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kAccessDenied;
  sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE01"] = usb::IoStatus::kBusy;
  // Together with the tests above this fixes the ranking of two failed opens: busy, then access
  // denied, then not found, whichever pipe each came from.
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kBusy);
  sim.failOpen.clear();
  EXPECT_EQ(link.ConnectCart(), LinkStatus::kOk);
}

// Whatever part of a primitive fails, the command byte or its payload, the
// cartridge may now wait for a payload it never got: the link is in doubt,
// and stays so across connections, until the operations mark it in step.
TEST(CartLinkStep, AnyFailedTransferPutsTheLinkInDoubtUntilMarkedInStep) {
  // Each primitive here is two transfers, so failing number 0 hits the command byte and number 1
  // the payload.
  struct Case {
    const char* name;
    int failAt;  // the transfer that fails; -1: none
    StepState after;
  } cases[] = {
      {"all transfers move", -1, StepState::kUnchecked},
      {"the command byte fails", 0, StepState::kMayBeOutOfStep},
      {"the payload fails", 1, StepState::kMayBeOutOfStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedCartridge sim;
    CartLink link(sim);
    ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
    // The hook arms the failure at transfer failAt and lifts it at the next one, so exactly one
    // transfer fails and the later ReadBlock gets through. With -1 nothing is ever armed.
    sim.onTransfer = [&](int n) {
      if (n == c.failAt) sim.failAfterTransfers = n;
      if (n == c.failAt + 1) sim.failAfterTransfers.reset();
    };
    (void)link.SetCartAddress(0x800);
    // A new link starts as kUnchecked, and successful transfers leave it so: only a failure
    // changes the state here.
    EXPECT_EQ(link.Step(), c.after);
    ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
    // A reconnect opens new pipes but cannot know what the cartridge is waiting for, so the state
    // must survive it.
    EXPECT_EQ(link.Step(), c.after);
    // A good transfer proves nothing (here the cartridge was power-cycled).
    sim.model.pendingCommand.reset();
    std::array<std::uint8_t, kBlockSize> block;
    EXPECT_EQ(link.ReadBlock(Storage::kPrg, block), LinkStatus::kOk);
    EXPECT_EQ(link.Step(), c.after);
  }
  SimulatedCartridge sim;
  CartLink link(sim);
  ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
  // Starting from a link marked in step shows that the mark is lost again, and that a short read
  // counts as a failure just as a timeout does.
  link.MarkInStep();
  sim.shortReadsAfterTransfers = 0;
  std::array<std::uint8_t, kPacketSize> packet;
  EXPECT_EQ(link.FetchEcho(packet), LinkStatus::kShort);
  EXPECT_EQ(link.Step(), StepState::kMayBeOutOfStep);
}

// inject sets the fault on the simulation, and expected is the status the link must hand back for
// it.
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
    CartLink link(sim);
    ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
    // The fault is set after the connect. A count of 1 lets the command byte through and stops the
    // payload; the short read takes effect from the first read.
    c.inject(sim);
    std::array<std::uint8_t, kBlockSize> block;
    // The result is compared directly with a usb::IoStatus: the link passes the transport's status
    // on, so timeout, lost device and short read stay distinct.
    EXPECT_EQ(link.ReceiveBlock(cmdReadPrg, block), c.expected);
  }
}

TEST_F(CartLinkTest, TransfersWithoutAConnectionFail) {
  const std::array<std::uint8_t, kBlockSize> block{};
  // No connect was made, so both pipes are still invalid. Only failure is required; the exact
  // status is left open.
  EXPECT_NE(link.SetCartAddress(0), LinkStatus::kOk);
  EXPECT_NE(link.SendBlock(cmdWritePrg, block), LinkStatus::kOk);
}

TEST_F(CartLinkTest, DestroyingTheLinkClosesItsPipes) {
  {
    // The fixture's own link never connects in this test, so the two open handles belong to this
    // one.
    CartLink scoped(sim);
    ASSERT_EQ(scoped.ConnectCart(), LinkStatus::kOk);
    EXPECT_EQ(sim.OpenHandles().size(), 2u);
  }
  // The destructor must close both pipes, or they would stay open with no owner left to close
  // them.
  EXPECT_TRUE(sim.OpenHandles().empty());
}

}  // namespace
}  // namespace quorvel::link
