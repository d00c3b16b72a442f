// The platform layer under the cartridge link.
//
// The link needs exactly four services from the platform: list the present
// USB devices (each by its device path, serial number and port), open a pipe
// by its file name (device path followed by a pipe suffix such as "\PIPE00"),
// move a given number of bytes through an open pipe, and close it.
// Everything that is specific to an operating system or to a test double
// sits behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::usb {

// The USB device interface class, as text: every device path of either
// backend ends with it.
inline constexpr std::string_view kUsbDeviceInterfaceGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Opaque handle of an open pipe. A backend hands out handles of its own
// choosing; kInvalidPipe is never one of them.
using PipeHandle = std::intptr_t;
inline constexpr PipeHandle kInvalidPipe = -1;

// How long a single transfer may take before it counts as failed. It must
// outlast a flash erase that is still running after the user cancelled the
// erase's wait (the cartridge then answers the next command only when the
// erase is over, up to 45 seconds later).
inline constexpr int kTransferTimeoutMs = 60'000;

// A function that returns a status must have it looked at: a transfer whose
// failure goes unseen would pass for one that moved the bytes.
enum class [[nodiscard]] IoStatus{
    kOk,
    kTimeout,       // the partner did not complete the transfer in time
    kDeviceGone,    // the device was unplugged or the handle is no longer valid
    kAccessDenied,  // the operating system refused access to the device
    kBusy,          // another program holds the device (its interface claimed, its pipe open unshared)
    kNotFound,      // no device or pipe of that name
    kShort,         // the transfer completed with fewer bytes than asked for
    kOther,         // any other failure; see the detail text
};

// Short, fixed text for a status, for diagnostics.
std::string_view IoStatusName(IoStatus status);

// The outcome of a write or read: ok() only when every byte moved in time.
struct TransferResult {
  IoStatus status = IoStatus::kOther;
  std::size_t moved = 0;  // bytes that did move, also on failure
  bool ok() const { return status == IoStatus::kOk; }
};

// A present device as the platform lists it. Each backend fills what it
// knows; the identity of a cartridge (its files' names, its choice on the
// command line) comes from serial and port, never from reading the path.
struct DeviceInfo {
  std::string path;    // the device path; OpenPipe takes it with a pipe suffix
  std::string serial;  // the serial number the device reports; empty when it has none, or it could not be read
  // Where the device is plugged in, which names one without a serial
  // number: its bus and port chain ("1-3.2": bus 1, port 3 of the root hub,
  // port 2 of the hub there), the instance Windows made up for it, or the
  // page's number for it ("0-2"); empty where the backend does not know it.
  std::string port;
  bool operator==(const DeviceInfo&) const = default;
};

struct OpenResult {
  PipeHandle handle = kInvalidPipe;  // kInvalidPipe unless status is kOk
  IoStatus status = IoStatus::kOther;
  bool ok() const { return status == IoStatus::kOk; }
};

// Contract shared by every backend:
// - All calls are synchronous and made from one thread.
// - Write and Read either move the whole span before the backend's time limit
//   or report a failure; a failed Read may have changed the destination only
//   in its first `moved` bytes.
// - A handle stays valid until Close; Close of kInvalidPipe or of an unknown
//   handle does nothing. Closing a pipe never affects the other pipes.
class PipePlatform {
 public:
  virtual ~PipePlatform() = default;

  // The present devices of the USB device interface class, in the
  // platform's order: by USB port where the backend knows the ports
  // (libusb), so that the same devices plugged into the same ports list in
  // the same order in every run; else the system's enumeration order. An
  // empty list when enumeration fails.
  virtual std::vector<DeviceInfo> ListDevices() = 0;

  // Opens the pipe named by pipeFileName (a device path followed directly by
  // its pipe suffix) for reading and writing.
  virtual OpenResult OpenPipe(std::string_view pipeFileName) = 0;

  virtual TransferResult Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) = 0;
  virtual TransferResult Read(PipeHandle pipe, std::span<std::uint8_t> bytes) = 0;

  virtual void Close(PipeHandle pipe) = 0;

  // Whether the user can mend a kAccessDenied of OpenPipe by installing the
  // udev rule: true where access follows the device node's permissions
  // (libusb on Linux); elsewhere no rule decides them. (A device another
  // program holds is kBusy, which no rule mends either.)
  virtual bool AccessDeniedMendableByRule() const { return false; }
};

}  // namespace quorvel::usb
