// The libusb backend and the link against the emulated cartridge: listing,
// opening the pipes, bytes on the wire, refused pipes, timeouts and unplugging.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <thread>

#include "emulated_fixture.h"
#include "link/usb/device_path.h"

namespace quorvel::usb {

using link::CartLink;
using link::cmdEchoFetch;
using link::cmdEchoLoad;
using link::cmdReadSram;
using link::cmdWriteSram;
using link::kBlockSize;
using link::kPacketSize;
using link::kSramBankSize;
using link::LinkStatus;
using ops::CartOperations;
using ops::Failure;
using ops::kBusyLine;
using ops::Outcome;
namespace {

using usb::IoStatus;

TEST_F(EmulatedTest, ListsTheCartridgeInWindowsFormAndOpensBothPipes) {
  Start();
  EXPECT_EQ(platform->ListDevices(), (std::vector<DeviceInfo>{{kEmulatedCartPath, "QVEMU0001", "1-1"}}));

  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  EXPECT_EQ(link->FoundDevicePath(), kEmulatedCartPath);
  EXPECT_EQ(link->CartDevicePath(), kEmulatedCartPath);
  EXPECT_NE(link->PipeIn(), link->PipeOut());
  EXPECT_TRUE(host.log.empty());
  // Both pipes share one handle: the interface was claimed once.
  EXPECT_EQ(cart->GetCounts().claims, 1);

  // \PIPE00 is the IN endpoint and \PIPE01 the OUT one: the wrong direction
  // on either fails before anything reaches the device.
  std::array<std::uint8_t, 1> byte{cmdEchoLoad};
  EXPECT_FALSE(platform->Write(link->PipeIn(), byte).ok());
  EXPECT_FALSE(platform->Read(link->PipeOut(), byte).ok());
  EXPECT_EQ(cart->GetCounts().bulkTransfers, 0);
}

std::string TextOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// What a browser needs of the emulated device: a node that epoll accepts (a
// FIFO, not the regular file umockdev makes) that anyone may open, and the
// device's strings in sysfs, where Chromium reads them.
TEST_F(EmulatedTest, NodeIsAFifoAndSysfsCarriesTheDeviceStrings) {
  struct Case {
    std::optional<std::string> serial;
    bool serialAttribute;
  };
  for (const Case& c : {Case{"QVEMU0001", true}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.serial.value_or("no serial"));
    Start({.serial = c.serial});
    struct stat node {};
    ASSERT_EQ(stat(cart->DevNodeFile().c_str(), &node), 0);
    EXPECT_TRUE(S_ISFIFO(node.st_mode));
    EXPECT_EQ(node.st_mode & 0777, 0666u);

    const std::filesystem::path sys = testbed.RootDir() + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    EXPECT_EQ(TextOf(ReadFile((sys / "product").string())), "Quorvel cartridge (emulated)\n");
    EXPECT_EQ(TextOf(ReadFile((sys / "manufacturer").string())), "Quorvel\n");
    EXPECT_EQ(std::filesystem::exists(sys / "serial"), c.serialAttribute);
    if (c.serialAttribute) {
      EXPECT_EQ(TextOf(ReadFile((sys / "serial").string())), *c.serial + "\n");
    }

    // libusb still finds and drives the device through the FIFO node.
    ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
    std::array<std::uint8_t, kPacketSize> pattern{};
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::array<std::uint8_t, kPacketSize> echoed{};
    ASSERT_EQ(link->LoadEcho(pattern), LinkStatus::kOk);
    ASSERT_EQ(link->FetchEcho(echoed), LinkStatus::kOk);
    EXPECT_EQ(echoed, pattern);
    link.reset();
    platform.reset();
    cart.reset();
  }
}

// The Windows form of a device path around vendor, product and instance.
std::string WindowsPath(std::string_view idsAndInstance) {
  return "\\\\?\\usb#" + std::string(idsAndInstance) + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// An emulated device on a root-hub port of its own, and the path it must be
// listed by.
struct ListedDevice {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::optional<std::string> serial;
  int bus;
  int deviceNumber;
  int port;
  std::string instance;  // as the path must spell it
  std::string path;      // the whole path, written out

  testing::EmulatedCartridgeOptions Options() const {
    return {.vendorId = vendorId,
            .productId = productId,
            .serial = serial,
            .busNumber = bus,
            .deviceNumber = deviceNumber,
            .port = port};
  }
};

// Several devices at once: every one is listed by exactly the path it must
// have, no two share one, and each path opens the device it was listed for
// and no other.
TEST_F(EmulatedTest, EveryDeviceIsListedInWindowsFormAndItsPathOpensIt) {
  const ListedDevice devices[] = {
      {0x0a3c, 0x0004, "QVEMU0001", 1, 2, 1, "QVEMU0001", kEmulatedCartPath},
      {0x0a3c, 0x0004, std::nullopt, 1, 3, 4, "&1-4", WindowsPath("vid_0a3c&pid_0004#&1-4")},
      // An empty serial number names nothing: the port chain does.
      {0x0a3c, 0x0004, "", 3, 5, 2, "&3-2", WindowsPath("vid_0a3c&pid_0004#&3-2")},
      {0x0a3c, 0x0004, std::nullopt, 12, 7, 3, "&12-3", WindowsPath("vid_0a3c&pid_0004#&12-3")},
      // A serial number that spells the port chain of the second device.
      {0x0a3c, 0x0004, "&1-4", 2, 2, 1, "%261-4", WindowsPath("vid_0a3c&pid_0004#%261-4")},
      // Separators, the escape itself, a control byte and a zero byte; the
      // space is printable and stays.
      {0x0a3c, 0x0004, std::string("Q#1&2\\3%4 \x1f\0", 12), 2, 3, 2, "Q%231%262%5C3%254 %1F%00",
       WindowsPath("vid_0a3c&pid_0004#Q%231%262%5C3%254 %1F%00")},
      // Another product with the cartridge's serial number: lower-case hex,
      // four digits each, and a path of its own.
      {0xABCD, 0x00EF, "QVEMU0001", 4, 2, 1, "QVEMU0001", WindowsPath("vid_abcd&pid_00ef#QVEMU0001")},
  };
  std::vector<std::unique_ptr<testing::EmulatedCartridge>> carts;
  std::vector<DeviceInfo> expected;
  for (const ListedDevice& device : devices) {
    carts.push_back(std::make_unique<testing::EmulatedCartridge>(testbed, device.Options()));
    // The serial number as the device reports it, never as the path spells it.
    expected.push_back(
        {device.path, device.serial.value_or(""), std::to_string(device.bus) + "-" + std::to_string(device.port)});
  }
  usb::LibusbPlatform backend(kEmulatedTimeoutMs);

  std::vector<DeviceInfo> listed = backend.ListDevices();
  const auto byPath = [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; };
  std::sort(listed.begin(), listed.end(), byPath);
  std::sort(expected.begin(), expected.end(), byPath);
  EXPECT_EQ(listed, expected);

  for (std::size_t i = 0; i < std::size(devices); ++i) {
    const ListedDevice& device = devices[i];
    SCOPED_TRACE(device.path);
    EXPECT_EQ(usb::ParseDevicePath(device.path),
              (usb::DevicePathParts{device.vendorId, device.productId, device.instance}));

    const usb::OpenResult opened = backend.OpenPipe(device.path + "\\PIPE00");
    ASSERT_EQ(opened.status, IoStatus::kOk);
    backend.Close(opened.handle);
    for (std::size_t j = 0; j < carts.size(); ++j) {
      EXPECT_EQ(carts[j]->GetCounts().claims, j <= i ? 1 : 0) << "device " << j;
    }
  }
}

TEST_F(EmulatedTest, CommandsAndPayloadsReachTheModel) {
  Start();
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  const Bytes pattern = Pattern(kBlockSize, 5);
  std::array<std::uint8_t, kBlockSize> block{};
  std::copy(pattern.begin(), pattern.end(), block.begin());
  constexpr std::uint32_t kBank5 = 5 * kSramBankSize;

  ASSERT_EQ(link->SetCartAddress(kBank5), IoStatus::kOk);
  ASSERT_EQ(link->SendBlock(cmdWriteSram, block), IoStatus::kOk);
  cart->WithModel([&](testing::CartridgeModel& model) {
    EXPECT_EQ(Bytes(model.sram.begin() + kBank5, model.sram.begin() + kBank5 + kBlockSize), pattern);
    EXPECT_EQ(model.address, kBank5 + kBlockSize);
  });

  std::array<std::uint8_t, kBlockSize> back{};
  ASSERT_EQ(link->SetCartAddress(kBank5), IoStatus::kOk);
  ASSERT_EQ(link->ReceiveBlock(cmdReadSram, back), IoStatus::kOk);
  EXPECT_EQ(back, block);

  std::array<std::uint8_t, kPacketSize> echo{};
  for (std::size_t i = 0; i < echo.size(); ++i) echo[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  std::array<std::uint8_t, kPacketSize> fetched{};
  ASSERT_EQ(link->SendPacket(cmdEchoLoad, echo), IoStatus::kOk);
  ASSERT_EQ(link->ReceivePacket(cmdEchoFetch, fetched), IoStatus::kOk);
  EXPECT_EQ(fetched, echo);

  // Six primitives of two transfers each, every one as the model expected.
  EXPECT_EQ(cart->GetCounts().bulkTransfers, 12);
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, WithoutSerialNumberThePortChainNamesTheDeviceAndPipesShareOneClaim) {
  Start({.serial = std::nullopt});
  EXPECT_EQ(platform->ListDevices(), (std::vector<DeviceInfo>{{kPortChainCartPath, "", "1-1"}}));
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  EXPECT_EQ(link->CartDevicePath(), kPortChainCartPath);
  EXPECT_EQ(cart->GetCounts().claims, 1);

  // Closing one pipe keeps the interface for the other; the last close
  // releases it.
  platform->Close(link->PipeIn());
  EXPECT_EQ(cart->GetCounts().releases, 0);
  EXPECT_EQ(link->SetCartAddress(0), IoStatus::kOk);
  platform->Close(link->PipeOut());
  EXPECT_EQ(cart->GetCounts().releases, 1);
  EXPECT_NE(link->SetCartAddress(0), IoStatus::kOk);

  // A new connection claims afresh.
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  EXPECT_EQ(cart->GetCounts().claims, 2);
  EXPECT_EQ(link->SetCartAddress(0), IoStatus::kOk);
}

// Two programs on one cartridge: the second one's claim is refused as the
// kernel refuses it, which the link and the operations name as such, and it
// gets the cartridge once the first has let it go.
TEST_F(EmulatedTest, ACartridgeAnotherProgramHoldsIsInUseUntilItLetsGo) {
  Start();
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  usb::LibusbPlatform second(kEmulatedTimeoutMs);
  CartLink secondLink(second);
  EXPECT_EQ(second.OpenPipe(std::string(kEmulatedCartPath) + "\\PIPE00").status, IoStatus::kBusy);
  EXPECT_EQ(secondLink.ConnectCart(), LinkStatus::kBusy);
  testing::RecordingHost secondHost;
  CartOperations secondOps(secondHost, secondLink);
  const Outcome refused = secondOps.Detect();
  EXPECT_EQ(refused.failure, Failure::kBusy);
  EXPECT_EQ(secondHost.log, (Lines{std::string(kBusyLine), ""}));
  EXPECT_GE(cart->GetCounts().refusedClaims, 1);
  // The first program's transfers went on meanwhile, untouched.
  EXPECT_TRUE(ops->Detect().done());

  link.reset();  // closes both pipes, which releases the interface
  secondHost = {};
  EXPECT_TRUE(secondOps.Detect().done());
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, PipesThatDoNotFitAreRefused) {
  Start();
  const std::string device = kEmulatedCartPath;
  EXPECT_EQ(platform->OpenPipe(device + "\\PIPE02").status, IoStatus::kNotFound);
  EXPECT_EQ(platform->OpenPipe(device + "\\PIPE1").status, IoStatus::kNotFound);
  EXPECT_EQ(cart->GetCounts().claims, 0);
}

TEST_F(EmulatedTest, DeviceWithPipesInTheWrongOrderIsRefused) {
  Start({.swappedPipes = true});
  ASSERT_EQ(platform->ListDevices().size(), 1u);
  ASSERT_EQ(platform->ListDevices().front().path, kEmulatedCartPath);
  EXPECT_EQ(platform->OpenPipe(std::string(kEmulatedCartPath) + "\\PIPE00").status, IoStatus::kNotFound);
  EXPECT_EQ(platform->OpenPipe(std::string(kEmulatedCartPath) + "\\PIPE01").status, IoStatus::kNotFound);

  EXPECT_EQ(link->ConnectCart(), IoStatus::kNotFound);
  EXPECT_EQ(cart->GetCounts().claims, cart->GetCounts().releases);
  EXPECT_EQ(cart->GetCounts().bulkTransfers, 0);
}

TEST_F(EmulatedTest, TransferThatIsNotAnsweredTimesOut) {
  Start({}, kShortTimeoutMs);
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);

  // No command is pending, so the cartridge has nothing to answer a read with.
  std::array<std::uint8_t, kPacketSize> packet{};
  const usb::TransferResult read = platform->Read(link->PipeIn(), packet);
  EXPECT_EQ(read.status, IoStatus::kTimeout);
  EXPECT_EQ(read.moved, 0u);

  // A cartridge that takes nothing: the command byte itself times out.
  cart->SetAnswering(false);
  EXPECT_EQ(link->SetCartAddress(0x4000), IoStatus::kTimeout);

  // The abandoned transfers are gone for good: once the cartridge answers
  // again, the link works as before.
  cart->SetAnswering(true);
  EXPECT_EQ(link->SetCartAddress(0x4000), IoStatus::kOk);
  cart->WithModel([](testing::CartridgeModel& model) { EXPECT_EQ(model.address, 0x4000u); });
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

TEST_F(EmulatedTest, ShortAnswerIsAFailure) {
  Start();
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  std::array<std::uint8_t, kPacketSize> echo{};
  echo.fill(0x5A);
  ASSERT_EQ(link->SendPacket(cmdEchoLoad, echo), IoStatus::kOk);
  cart->SetShortAnswers(true);

  // The answer ends after 63 bytes: those count as moved, the read fails.
  const std::array<std::uint8_t, 1> fetch{cmdEchoFetch};
  ASSERT_TRUE(platform->Write(link->PipeOut(), fetch).ok());
  std::array<std::uint8_t, kPacketSize> fetched{};
  const usb::TransferResult read = platform->Read(link->PipeIn(), fetched);
  EXPECT_EQ(read.status, IoStatus::kShort);
  EXPECT_EQ(read.moved, kPacketSize - 1);
  EXPECT_EQ(fetched[kPacketSize - 2], 0x5A);

  // Through the link the same is a failed primitive.
  EXPECT_EQ(link->ReceivePacket(cmdEchoFetch, fetched), IoStatus::kShort);
}

TEST_F(EmulatedTest, UnplugDuringATransferFailsAsDeviceGone) {
  Start();
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  ASSERT_EQ(link->SetCartAddress(0), IoStatus::kOk);

  // The cartridge holds the read back; the unplug ends it. (Should the
  // unplug come first, the read fails the same way.)
  cart->SetAnswering(false);
  std::array<std::uint8_t, kBlockSize> block{};
  usb::TransferResult read;
  std::thread reader([&] { read = platform->Read(link->PipeIn(), block); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cart->Unplug();
  reader.join();
  EXPECT_EQ(read.status, IoStatus::kDeviceGone);
  EXPECT_EQ(read.moved, 0u);

  EXPECT_EQ(link->SetCartAddress(0), IoStatus::kDeviceGone);

  EXPECT_EQ(link->ConnectCart(), IoStatus::kNotFound);
}

TEST_F(EmulatedTest, SilenceThatEndsInTimeLetsTheWaitingTransfersThrough) {
  Start();
  ASSERT_EQ(link->ConnectCart(), IoStatus::kOk);
  // A stall shorter than the time limit: the transfers under way complete
  // once the cartridge answers again, in their order.
  cart->SetAnswering(false);
  LinkStatus status = LinkStatus::kOther;
  std::thread sender([&] { status = link->SetCartAddress(0x1800); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cart->SetAnswering(true);
  sender.join();
  EXPECT_EQ(status, IoStatus::kOk);
  cart->WithModel([](testing::CartridgeModel& model) { EXPECT_EQ(model.address, 0x1800u); });
  EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
}

}  // namespace
}  // namespace quorvel::usb
