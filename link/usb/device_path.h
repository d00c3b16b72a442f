// Device paths and pipe names of the libusb backend, and the translation of
// libusb's results into the platform layer's statuses. Pure logic: nothing
// here talks to a device, so all of it can be tested without one.
//
// A device path has the form that Windows gives the USB device interface:
//   \\?\usb#vid_0a3c&pid_0004#INSTANCE#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// with vendor and product in lower-case hexadecimal, four digits each.
// INSTANCE is the device's serial number, escaped, when it has one, else its
// bus and port chain, marked ("&1-3.2": bus 1, port 3 of the root hub, port 2
// of the hub there). A pipe file name is a device path followed by "\PIPEnn", nn being
// the endpoint index within interface 0, alternate setting 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

// Turns a serial number into an instance that keeps the path parseable and
// tells every serial number apart: printable ASCII stands for itself, but
// '#' (the field separator), '\' (the pipe separator), '&' (so that no serial
// number can spell another device's vendor-and-product text, or the mark of
// a port chain), '%' (the escape), NUL and every byte outside printable ASCII
// each become '%' and two upper-case hexadecimal digits ("A#1" -> "A%231").
std::string EscapeSerial(std::string_view serial);

// "bus-p1.p2.p3"; "bus" for a device without ports (a root hub): where the
// device is plugged in, as DeviceInfo::port holds it.
std::string PortChainText(std::uint8_t bus, std::span<const std::uint8_t> ports);

// "&bus-p1.p2.p3", the port chain marked. The mark
// '&' never stands in an escaped serial number, so no serial number spells
// a port chain. Bus and ports are bytes, as libusb numbers them.
std::string PortChainInstance(std::uint8_t bus, std::span<const std::uint8_t> ports);

// The instance of a device: the escaped serial number when the device has a
// non-empty one, else its port chain.
std::string DeviceInstance(const std::optional<std::string>& serial, std::uint8_t bus,
                           std::span<const std::uint8_t> ports);

// A device and where it is plugged in: its bus and the port numbers from
// the root hub down to it.
struct PluggedDevice {
  DeviceInfo device;
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
};

// The devices in the order of their ports, which stays the same from one run
// to the next while the devices stay plugged where they are (the system's
// enumeration order may not): by bus, then port by port from the root hub,
// so a device behind a hub comes after that hub's port and before the next
// port of the root hub ("1-3", "1-3.2", "1-4", "1-10", "2-1").
std::vector<DeviceInfo> DevicesInPortOrder(std::vector<PluggedDevice> devices);

// The device path for vendor, product and an instance as made above.
std::string BuildDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance);

// The parts of a well-formed device path.
struct DevicePathParts {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string instance;
  bool operator==(const DevicePathParts&) const = default;
};

// Splits a device path built by BuildDevicePath; nullopt for anything else
// (upper-case hexadecimal, a missing or empty field, another class, an
// instance that EscapeSerial or PortChainInstance would not write).
std::optional<DevicePathParts> ParseDevicePath(std::string_view path);

struct PipeName {
  std::string devicePath;
  int endpointIndex = 0;  // the nn of "\PIPEnn"
  bool operator==(const PipeName&) const = default;
};

// Splits a pipe file name into its device path and endpoint index. Accepts
// only a well-formed device path followed by exactly "\PIPE" and two decimal
// digits.
std::optional<PipeName> ParsePipeFileName(std::string_view name);

// The status for a libusb error code (a LIBUSB_ERROR_* value, or 0 for
// success). Only an error that says the device is no longer there maps to
// kDeviceGone; a halted endpoint, an overflow and an I/O error are kOther,
// since the device may still be present (the link fails the transfer
// either way).
IoStatus StatusFromLibusbError(int code);

// Whether an endpoint may serve as pipe nn: pipe 0 must be a bulk IN
// endpoint, pipe 1 a bulk OUT endpoint; no other pipe exists.
bool EndpointFitsPipe(int pipeIndex, std::uint8_t endpointAddress, std::uint8_t attributes);

}  // namespace quorvel::usb
