// The Windows backend of the platform layer: the device-installation services
// (SetupAPI) list the present devices of the USB device interface class, and
// the cartridge driver's pipe files are opened and moved through as files.
// Built only where _WIN32 is defined.
//
// Two seams let the backend's own logic run without a device: the device
// enumeration goes through a DeviceInterfaceSource, and the open of a pipe
// file through a PipeFileOpener. The default constructor uses the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

// The longest device path that the link can hold (a 256-byte buffer with its
// terminating zero); the listing skips longer ones.
inline constexpr std::size_t kMaxDevicePathLength = 255;

// Far larger than any detail record whose path fits kMaxDevicePathLength; a
// size query that asks for more is skipped without allocating.
inline constexpr std::uint32_t kMaxDetailRecordSize = 4096;

// The answer of one detail query.
struct DetailAnswer {
  bool ok = false;
  std::uint32_t requiredSize = 0;  // size query: the record size to allocate
  std::string_view path;           // full query: the path's text inside the
                                   // record, up to its zero byte or further
};

// The device interfaces of the USB device interface class, one member index
// at a time, with the shape of SetupDiEnumDeviceInterfaces and the two-call
// SetupDiGetDeviceInterfaceDetailA. The set of devices lives as long as the
// source; destroying the source releases it.
class DeviceInterfaceSource {
 public:
  virtual ~DeviceInterfaceSource() = default;

  // Selects the interface with this member index. False when the index is
  // past the last interface, or the enumeration fails.
  virtual bool Enum(std::uint32_t index) = 0;

  // Queries the detail of the interface that the last successful Enum
  // selected. With an empty record, a size query: ok and requiredSize. With a
  // record of requiredSize bytes, fills it and returns the path, which stays
  // valid as long as the record does.
  virtual DetailAnswer Detail(std::span<std::byte> record) = 0;
};

// The SetupAPI source over the present devices; nullptr when the device set
// cannot be obtained.
std::unique_ptr<DeviceInterfaceSource> OpenUsbDeviceInterfaces();

// The device paths of a source in member-index order, each up to its first
// zero byte. An interface is skipped when either detail query fails, the size
// query yields no size (or an absurd one), or its path is empty or longer
// than kMaxDevicePathLength.
std::vector<std::string> ListInterfacePaths(DeviceInterfaceSource& source);

// A listed path as a device: the path, and its instance field (between the
// second and third '#', "\\?\usb#vid_0a3c&pid_0004#INSTANCE#{...}"), which the
// system fills with the serial number of a device that has one and with an
// instance of its own making, always with '&' in it ("5&1a2b3c&0&2", from the
// hub and port), for one that has none: the first is the serial, the second
// the port. Both empty for a path without that field.
DeviceInfo DeviceOfInterfacePath(std::string path);

// An opened pipe file: a Windows HANDLE (INVALID_HANDLE_VALUE on failure),
// and the system error code of a failed open.
struct OpenedFile {
  void* handle = nullptr;
  std::uint32_t error = 0;
};

// Opens a pipe file by its zero-terminated name. The handle must allow
// overlapped reads and writes; it belongs to the caller, who closes it with
// CloseHandle.
using PipeFileOpener = std::function<OpenedFile(const char* fileName)>;

// The real opener: CreateFileA with GENERIC_READ | GENERIC_WRITE, no
// sharing (another program's open of the same pipe is refused while this one
// holds it), OPEN_EXISTING and FILE_FLAG_OVERLAPPED (overlapped, so that a
// transfer can be given up after the time limit).
OpenedFile OpenPipeFile(const char* fileName);

// The status for a system error code (a GetLastError value).
IoStatus StatusFromWin32Error(std::uint32_t error);

// Write and Read wait for the transfer at most the time limit given to the
// constructor; a transfer still pending then is cancelled, and the call
// returns kTimeout only after the cancel has completed, so the buffer is no
// longer in use. A transfer that completes with fewer bytes is kShort.
class WindowsPlatform final : public PipePlatform {
 public:
  using InterfaceSourceFactory = std::function<std::unique_ptr<DeviceInterfaceSource>()>;

  explicit WindowsPlatform(int transferTimeoutMs = kTransferTimeoutMs);
  // For tests: the given seams replace the SetupAPI source and CreateFileA.
  WindowsPlatform(int transferTimeoutMs, InterfaceSourceFactory interfaces, PipeFileOpener opener);
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  // ListInterfacePaths of a fresh source, each path as DeviceOfInterfacePath
  // reads it.
  std::vector<DeviceInfo> ListDevices() override;
  // Passes the name unchanged to the opener; a name with a zero byte inside
  // (which the system would cut short there) gives kNotFound unopened.
  OpenResult OpenPipe(std::string_view pipeFileName) override;
  TransferResult Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) override;
  TransferResult Read(PipeHandle pipe, std::span<std::uint8_t> bytes) override;
  void Close(PipeHandle pipe) override;

 private:
  struct Pipe {
    void* file = nullptr;   // the pipe file's HANDLE
    void* event = nullptr;  // manual-reset event of its overlapped transfers
  };
  TransferResult Transfer(PipeHandle pipe, void* data, std::size_t size, bool write);

  int timeoutMs_;
  InterfaceSourceFactory interfaces_;
  PipeFileOpener opener_;
  std::map<PipeHandle, Pipe> pipes_;
  PipeHandle nextHandle_ = 1;
};

}  // namespace quorvel::usb
