// The cartridge as a USB device emulated with umockdev: a fake sysfs, udev and
// /dev in which the cartridge shows up like a real one, and a handler that
// answers the usbdevfs ioctls libusb sends to it. The libusb backend talks to
// it through the same code paths as to real hardware; the answers come from
// the same CartridgeModel as those of the in-memory simulated cartridge.
//
// Only a process that runs under umockdev-wrapper (umockdev's preload library)
// sees the testbed; a child it starts under the wrapper sees it too, and its
// ioctls are still answered here. The handler runs on umockdev's own thread;
// everything it touches is guarded, so tests may inspect the model at any time
// through WithModel. As the kernel does, it lets one open file of the device
// node at a time hold interface 0: a claim from another (a second program)
// fails with EBUSY until the holder releases it or is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testing/cartridge_model.h"

namespace quorvel::testing {

// A umockdev testbed: a private root with sys/ and dev/, seen by this process
// and by the children it starts (the testbed puts its location in the
// environment). Its directory is removed when the object is destroyed.
class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Whether this process runs with umockdev's preload library, so that its
  // own libusb calls reach the testbed.
  bool InMockEnvironment() const;
  // The testbed's root directory; /dev/... of the emulation is RootDir()/dev/...
  std::string RootDir() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether this process runs under umockdev's preload library, which the
// emulated devices need for their /dev and udev events.
bool UnderUmockdevPreload();
// Replaces this process with itself, with the same words, under
// umockdev-wrapper; returns (1, after saying why on standard error, the
// line naming program) only when that fails.
int RestartUnderUmockdevWrapper(int argc, char** argv, const char* program);

struct EmulatedCartridgeOptions {
  std::uint16_t vendorId = 0x0a3c;
  std::uint16_t productId = 0x0004;
  // Without a serial number the backend lists the device by its port chain.
  std::optional<std::string> serial = "QVEMU0001";
  int busNumber = 1;
  int deviceNumber = 2;
  int port = 1;  // on the root hub: sysfs name "<bus>-<port>"
  // Endpoint 0 bulk OUT and endpoint 1 bulk IN: the pipes in the wrong order.
  bool swappedPipes = false;
  // Unplugged (as Unplug does) as soon as this many bulk transfers have
  // completed: a cable pulled in the middle of an operation.
  std::optional<int> unplugAfterTransfers = std::nullopt;
  // Stops answering (as SetAnswering(false) does) as soon as this many bulk
  // transfers have completed: a cartridge that hangs mid-operation.
  std::optional<int> silentAfterTransfers = std::nullopt;
};

// The k-th of several cartridges (from 1), as quorvel-virtual-cartridge plugs
// them in: serial number QVEMU000k on port k of its own.
EmulatedCartridgeOptions NumberedCartridgeOptions(int k);

class EmulatedCartridge {
 public:
  // Plugs the cartridge into the testbed; it is listed from then on.
  EmulatedCartridge(UsbTestbed& testbed, EmulatedCartridgeOptions options = {});
  // Unplugs it if it is still plugged in.
  ~EmulatedCartridge();
  EmulatedCartridge(const EmulatedCartridge&) = delete;
  EmulatedCartridge& operator=(const EmulatedCartridge&) = delete;

  // The device node, as the emulated system names it ("/dev/bus/usb/001/002"),
  // and the file that stands for it inside the testbed.
  std::string DevNode() const;
  std::string DevNodeFile() const;

  // Runs f(model) with the device state locked: no transfer is served
  // meanwhile. Returns what f returns.
  template <typename F>
  decltype(auto) WithModel(F&& f) {
    const std::lock_guard lock(mutex());
    return f(model());
  }

  // While false, the cartridge takes no transfer: every bulk transfer stays
  // pending (the device keeps saying "not ready") until the host gives up.
  // Set true again, it serves the pending transfers that it can, in order.
  void SetAnswering(bool answering);
  // While true, every answer the cartridge reads out ends one byte short.
  void SetShortAnswers(bool shortAnswers);
  // Unplugs the cartridge: pending transfers end with "no device", later
  // ones fail the same way, the device leaves sysfs and /dev and udev hears
  // of its removal.
  void Unplug();

  struct Counts {
    int bulkTransfers = 0;   // completed so far
    int protocolErrors = 0;  // written transfers the model did not expect (dropped)
    int claims = 0;          // of interface 0
    int releases = 0;
    int refusedClaims = 0;  // claims refused because another open file held the interface
  };
  Counts GetCounts() const;

  struct State;

 private:
  std::mutex& mutex();
  CartridgeModel& model();

  std::unique_ptr<State> state_;
};

}  // namespace quorvel::testing
