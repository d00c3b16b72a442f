// An in-memory cartridge behind the platform interface: the link talks to it
// exactly as it talks to a real one. It records every transfer so that a test
// can check the bytes on the wire, and it injects faults on request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/usb/pipe_platform.h"
#include "testing/cartridge_model.h"

namespace quorvel::testing {

// The path under which the simulated cartridge is listed unless a test says
// otherwise.
inline constexpr const char* kSimulatedCartPath =
    "\\\\?\\usb#vid_0a3c&pid_0004#SIM0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
static_assert(std::string_view(kSimulatedCartPath).ends_with(usb::kUsbDeviceInterfaceGuid));
// The serial number it reports unless a test says otherwise.
inline constexpr const char* kSimulatedCartSerial = "SIM0001";

struct Transfer {
  enum Pipe { kIn, kOut };
  Pipe pipe;                        // kIn: read from \PIPE00; kOut: written to \PIPE01
  std::vector<std::uint8_t> bytes;  // what moved (for a failed read: nothing)
  bool operator==(const Transfer&) const = default;
};

class SimulatedCartridge final : public usb::PipePlatform {
 public:
  SimulatedCartridge();

  // --- The devices. Every listed device's path can be opened; the model
  // answers on the pipes of cartPath only, other devices accept writes and
  // time out on reads. Paths in hiddenPaths open although they are not
  // listed. An unplugged cartridge comes back as CartDevice().
  std::string cartPath = kSimulatedCartPath;
  std::string cartSerial = kSimulatedCartSerial;
  usb::DeviceInfo CartDevice() const { return {cartPath, cartSerial, {}}; }
  std::vector<usb::DeviceInfo> devices{CartDevice()};
  std::vector<std::string> hiddenPaths;
  CartridgeModel model;

  // --- The record.
  bool recordTransfers = true;  // off for long benchmark runs
  std::vector<Transfer> transfers;
  std::vector<std::string> openedNames;        // every successful OpenPipe, in order
  std::vector<usb::PipeHandle> closedHandles;  // every Close of an open handle
  int protocolErrors = 0;                      // transfers the cartridge did not expect
  int transferCount = 0;                       // transfers attempted since construction

  // Handles currently open.
  std::vector<usb::PipeHandle> OpenHandles() const;
  // The transfers written to the cartridge, each as its bytes.
  std::vector<std::vector<std::uint8_t>> OutTransfers() const;

  // --- Faults.
  // Opening this exact pipe file name fails with the given status.
  std::map<std::string, usb::IoStatus> failOpen;
  // Another program holds the cartridge: opening either of its pipes fails
  // with kBusy, as a claimed interface or an unshared pipe file answers.
  bool heldByAnotherProgram = false;
  // From transfer number failAfterTransfers on (counted over transferCount),
  // every transfer fails with failStatus.
  std::optional<int> failAfterTransfers;
  usb::IoStatus failStatus = usb::IoStatus::kTimeout;
  // The cartridge is unplugged when transferCount reaches this: it leaves the
  // device list, its handles die and every transfer reports kDeviceGone.
  std::optional<int> vanishAfterTransfers;
  // Reads from this transfer number on move one byte less than asked.
  std::optional<int> shortReadsAfterTransfers;
  // The echo fetch returns this byte changed.
  std::optional<int> corruptEchoByte;

  // The platform's answer to AccessDeniedMendableByRule; by default the one
  // of the system's own backend (libusb on Linux mends it, Windows does not).
#if defined(__linux__)
  bool accessDeniedMendable = true;
#else
  bool accessDeniedMendable = false;
#endif

  // Run before each transfer with its number (counted as transferCount), for
  // tests that act while an operation is under way.
  std::function<void(int transferNumber)> onTransfer;

  // Plugs the cartridge out at once (same effect as vanishAfterTransfers).
  void Unplug();
  // Plugs it in again after an unplug: listed (first) under cartPath once
  // more and answering, with its memory as it was. Handles that died with the
  // unplug stay dead; a new connection opens new ones.
  void Replug();
  bool Unplugged() const { return unplugged_; }

  std::vector<usb::DeviceInfo> ListDevices() override;
  usb::OpenResult OpenPipe(std::string_view pipeFileName) override;
  usb::TransferResult Write(usb::PipeHandle pipe, std::span<const std::uint8_t> bytes) override;
  usb::TransferResult Read(usb::PipeHandle pipe, std::span<std::uint8_t> bytes) override;
  void Close(usb::PipeHandle pipe) override;
  bool AccessDeniedMendableByRule() const override { return accessDeniedMendable; }

 private:
  struct OpenPipeState {
    std::string devicePath;
    Transfer::Pipe pipe;
    bool gone = false;  // the cartridge was unplugged while it was open
  };
  std::optional<usb::TransferResult> InjectedFault();
  bool IsCartridge(const OpenPipeState& state) const;

  std::map<usb::PipeHandle, OpenPipeState> open_;
  usb::PipeHandle nextHandle_ = 100;
  bool unplugged_ = false;
};

// A platform that a command may own and destroy, forwarding every call to a
// simulated cartridge that the test keeps: its record and memory outlive the
// command.
class ForwardingPlatform final : public usb::PipePlatform {
 public:
  explicit ForwardingPlatform(SimulatedCartridge& sim) : sim_(sim) {}
  std::vector<usb::DeviceInfo> ListDevices() override { return sim_.ListDevices(); }
  usb::OpenResult OpenPipe(std::string_view name) override { return sim_.OpenPipe(name); }
  usb::TransferResult Write(usb::PipeHandle pipe, std::span<const std::uint8_t> bytes) override {
    return sim_.Write(pipe, bytes);
  }
  usb::TransferResult Read(usb::PipeHandle pipe, std::span<std::uint8_t> bytes) override {
    return sim_.Read(pipe, bytes);
  }
  void Close(usb::PipeHandle pipe) override { sim_.Close(pipe); }
  bool AccessDeniedMendableByRule() const override { return sim_.AccessDeniedMendableByRule(); }

 private:
  SimulatedCartridge& sim_;
};

}  // namespace quorvel::testing
