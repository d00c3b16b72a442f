#include "link/usb/windows_platform.h"

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvel::usb {

namespace {

// The USB device interface class, kUsbDeviceInterfaceGuid in binary form.
constexpr GUID kUsbDeviceInterfaceClass = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

struct DeviceSetDestroyer {
  void operator()(HDEVINFO set) const { SetupDiDestroyDeviceInfoList(set); }
};
// The device set; released with SetupDiDestroyDeviceInfoList however the
// listing ends.
using DeviceSet = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceSetDestroyer>;

class SetupApiInterfaces final : public DeviceInterfaceSource {
 public:
  explicit SetupApiInterfaces(DeviceSet set) : set_(std::move(set)) {}

  bool Enum(std::uint32_t index) override {
    interface_ = SP_DEVICE_INTERFACE_DATA{};
    interface_.cbSize = sizeof(interface_);
    selected_ =
        SetupDiEnumDeviceInterfaces(set_.get(), nullptr, &kUsbDeviceInterfaceClass, index, &interface_) != FALSE;
    return selected_;
  }

  DetailAnswer Detail(std::span<std::byte> record) override {
    if (!selected_) return {};
    DWORD required = 0;
    if (record.empty()) {
      // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER;
      // any other error means the interface cannot be queried.
      const BOOL done = SetupDiGetDeviceInterfaceDetailA(set_.get(), &interface_, nullptr, 0, &required, nullptr);
      if (!done && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
      return {true, required, {}};
    }
    // The record must at least hold its fixed part, whose size goes into
    // cbSize; the path follows it.
    if (record.size() < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || record.size() > MAXDWORD) {
      return {};
    }
    auto* detail = new (record.data()) SP_DEVICE_INTERFACE_DETAIL_DATA_A{};
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set_.get(), &interface_, detail, static_cast<DWORD>(record.size()), &required,
                                          nullptr)) {
      return {};
    }
    const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    return {true, required,
            std::string_view(reinterpret_cast<const char*>(record.data() + offset), record.size() - offset)};
  }

 private:
  DeviceSet set_;
  SP_DEVICE_INTERFACE_DATA interface_{};
  bool selected_ = false;
};

bool IsValidFile(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

std::unique_ptr<DeviceInterfaceSource> OpenUsbDeviceInterfaces() {
  HDEVINFO set =
      SetupDiGetClassDevsA(&kUsbDeviceInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  DeviceSet owned(set);  // destroyed here should the allocation below throw
  return std::make_unique<SetupApiInterfaces>(std::move(owned));
}

std::vector<std::string> ListInterfacePaths(DeviceInterfaceSource& source) {
  std::vector<std::string> paths;
  std::vector<std::byte> record;
  for (std::uint32_t index = 0; source.Enum(index); ++index) {
    const DetailAnswer size = source.Detail({});
    if (!size.ok || size.requiredSize == 0 || size.requiredSize > kMaxDetailRecordSize) continue;
    record.assign(size.requiredSize, std::byte{0});
    const DetailAnswer detail = source.Detail(record);
    // The path ends at its zero byte, or with the record if it has none.
    const std::string_view path = detail.path.substr(0, detail.path.find('\0'));
    if (!detail.ok || path.empty() || path.size() > kMaxDevicePathLength) continue;
    paths.emplace_back(path);
  }
  return paths;
}

DeviceInfo DeviceOfInterfacePath(std::string path) {
  DeviceInfo device;
  const std::size_t first = path.find('#');
  const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  const std::size_t third = second == std::string::npos ? second : path.find('#', second + 1);
  if (third != std::string::npos) {
    std::string instance = path.substr(second + 1, third - second - 1);
    (instance.find('&') == std::string::npos ? device.serial : device.port) = std::move(instance);
  }
  device.path = std::move(path);
  return device;
}

OpenedFile OpenPipeFile(const char* fileName) {
  // Not shared: a second program that opens the pipe while this one holds
  // it is refused (ERROR_SHARING_VIOLATION) instead of mixing its transfers
  // with ours.
  HANDLE file =
      CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return {file, file == INVALID_HANDLE_VALUE ? static_cast<std::uint32_t>(GetLastError()) : 0u};
}

IoStatus StatusFromWin32Error(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return IoStatus::kAccessDenied;
    case ERROR_SHARING_VIOLATION: return IoStatus::kBusy;  // another program has the pipe open
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoStatus::kNotFound;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE: return IoStatus::kDeviceGone;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return IoStatus::kTimeout;
    default:
      // ERROR_SUCCESS too: a call that failed without saying why.
      return IoStatus::kOther;
  }
}

WindowsPlatform::WindowsPlatform(int transferTimeoutMs)
    : WindowsPlatform(transferTimeoutMs, OpenUsbDeviceInterfaces, OpenPipeFile) {}

WindowsPlatform::WindowsPlatform(int transferTimeoutMs, InterfaceSourceFactory interfaces, PipeFileOpener opener)
    : timeoutMs_(std::max(transferTimeoutMs, 0)), interfaces_(std::move(interfaces)), opener_(std::move(opener)) {}

WindowsPlatform::~WindowsPlatform() {
  while (!pipes_.empty()) Close(pipes_.begin()->first);
}

std::vector<DeviceInfo> WindowsPlatform::ListDevices() {
  const std::unique_ptr<DeviceInterfaceSource> source = interfaces_();
  if (!source) return {};
  std::vector<DeviceInfo> devices;
  for (std::string& path : ListInterfacePaths(*source)) devices.push_back(DeviceOfInterfacePath(std::move(path)));
  return devices;
}

OpenResult WindowsPlatform::OpenPipe(std::string_view pipeFileName) {
  if (pipeFileName.find('\0') != std::string_view::npos) return {kInvalidPipe, IoStatus::kNotFound};
  const std::string name(pipeFileName);
  const OpenedFile opened = opener_(name.c_str());
  if (!IsValidFile(opened.handle)) return {kInvalidPipe, StatusFromWin32Error(opened.error)};

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    CloseHandle(opened.handle);
    return {kInvalidPipe, IoStatus::kOther};
  }
  const PipeHandle handle = nextHandle_++;
  try {
    pipes_.emplace(handle, Pipe{opened.handle, event});
  } catch (...) {
    CloseHandle(event);
    CloseHandle(opened.handle);
    throw;
  }
  return {handle, IoStatus::kOk};
}

TransferResult WindowsPlatform::Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) {
  // WriteFile only reads from the buffer; the cast serves the shared path.
  return Transfer(pipe, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), true);
}

TransferResult WindowsPlatform::Read(PipeHandle pipe, std::span<std::uint8_t> bytes) {
  return Transfer(pipe, bytes.data(), bytes.size(), false);
}

TransferResult WindowsPlatform::Transfer(PipeHandle pipe, void* data, std::size_t size, bool write) {
  const auto found = pipes_.find(pipe);
  if (found == pipes_.end()) return {IoStatus::kNotFound, 0};
  if (size > MAXDWORD) return {IoStatus::kOther, 0};
  HANDLE file = found->second.file;
  const DWORD count = static_cast<DWORD>(size);

  OVERLAPPED overlapped{};
  overlapped.hEvent = found->second.event;  // reset by ReadFile and WriteFile
  const BOOL done =
      write ? WriteFile(file, data, count, nullptr, &overlapped) : ReadFile(file, data, count, nullptr, &overlapped);
  IoStatus givenUp = IoStatus::kOk;  // why the wait was given up, if it was
  if (!done) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {StatusFromWin32Error(error), 0};
    const DWORD waited = WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs_));
    if (waited != WAIT_OBJECT_0) {
      // The driver owns the buffer until the transfer has ended: cancel it,
      // and let GetOverlappedResult below wait for the cancel to complete.
      givenUp = waited == WAIT_TIMEOUT ? IoStatus::kTimeout : IoStatus::kOther;
      CancelIoEx(file, &overlapped);
    }
  }

  DWORD moved = 0;
  if (!GetOverlappedResult(file, &overlapped, &moved, TRUE)) {
    const DWORD error = GetLastError();
    const std::size_t partial = std::min<std::size_t>(moved, size);
    if (error == ERROR_OPERATION_ABORTED && givenUp != IoStatus::kOk) return {givenUp, partial};
    return {StatusFromWin32Error(error), partial};
  }
  // The transfer may also have completed in full just as it was cancelled.
  if (moved != count) return {IoStatus::kShort, std::min<std::size_t>(moved, size)};
  return {IoStatus::kOk, size};
}

void WindowsPlatform::Close(PipeHandle pipe) {
  const auto found = pipes_.find(pipe);
  if (found == pipes_.end()) return;
  CloseHandle(found->second.file);
  CloseHandle(found->second.event);
  pipes_.erase(found);
}

}  // namespace quorvel::usb
