#include "link/usb/libusb_platform.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "link/usb/device_path.h"

namespace quorvel::usb {

namespace {

constexpr int kInterfaceNumber = 0;
constexpr int kAlternateSetting = 0;
// USB 3 allows hub chains of at most seven ports.
constexpr int kMaxPortChain = 7;

// The device list of a context, freed (and its devices unreferenced) at the
// end of the scope.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* context) {
    const ssize_t count = libusb_get_device_list(context, &list_);
    count_ = count < 0 ? 0 : static_cast<std::size_t>(count);
  }
  ~DeviceList() {
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  std::span<libusb_device*> devices() const { return {list_, count_}; }

 private:
  libusb_device** list_ = nullptr;
  std::size_t count_ = 0;
};

// The serial number through an open handle; nullopt when it cannot be read.
std::optional<std::string> ReadSerial(libusb_device_handle* handle, std::uint8_t index) {
  std::array<unsigned char, 256> text{};
  const int length = libusb_get_string_descriptor_ascii(handle, index, text.data(), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

// The port numbers from the root hub down to the device.
std::vector<std::uint8_t> PortNumbersOf(libusb_device* device) {
  std::array<std::uint8_t, kMaxPortChain> ports{};
  const int count = libusb_get_port_numbers(device, ports.data(), kMaxPortChain);
  return {ports.begin(), ports.begin() + std::max(count, 0)};
}

// The endpoint descriptor at index `index` of interface 0, alternate setting
// 0 of the active configuration; checks it against the pipe it is to serve.
IoStatus CheckPipeEndpoint(libusb_device* device, int index, std::uint8_t& endpointAddress) {
  libusb_config_descriptor* config = nullptr;
  const int rc = libusb_get_active_config_descriptor(device, &config);
  if (rc != LIBUSB_SUCCESS) return StatusFromLibusbError(rc);

  IoStatus status = IoStatus::kNotFound;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      if (alt.bInterfaceNumber != kInterfaceNumber || alt.bAlternateSetting != kAlternateSetting) {
        continue;
      }
      if (index < alt.bNumEndpoints) {
        const libusb_endpoint_descriptor& endpoint = alt.endpoint[index];
        if (EndpointFitsPipe(index, endpoint.bEndpointAddress, endpoint.bmAttributes)) {
          endpointAddress = endpoint.bEndpointAddress;
          status = IoStatus::kOk;
        }
      }
    }
  }
  libusb_free_config_descriptor(config);
  return status;
}

// A libusb context of the platform object's own. libusb's synchronous
// transfers wait for their completion by handling the context's events, and
// only one thread at a time may do that per context: with one context for
// several cartridges (--all, a thread each), a thread whose transfer has
// completed waits for the one handling the events to pass them on. With a
// context each, no cartridge's transfers wait on another's. Null when libusb
// could not start.
std::unique_ptr<libusb_context, void (*)(libusb_context*)> OwnContext() {
  libusb_context* made = nullptr;
  if (libusb_init(&made) != LIBUSB_SUCCESS) made = nullptr;
  return {made, &libusb_exit};
}

}  // namespace

struct LibusbPlatform::Impl {
  // One libusb handle per device, shared by the device's open pipes. The
  // handle keeps its device referenced, so the device pointer identifies it
  // for as long as the handle is open (a replugged device is a new one).
  struct SharedDevice {
    libusb_device_handle* handle = nullptr;
    int openPipes = 0;
  };
  struct Pipe {
    libusb_device* device = nullptr;
    std::uint8_t endpoint = 0;
  };

  // Declared first, so that it is ended after the handles opened on it.
  std::unique_ptr<libusb_context, void (*)(libusb_context*)> context =
      OwnContext();  // null when libusb could not start
  int timeoutMs = kTransferTimeoutMs;
  std::map<libusb_device*, SharedDevice> devices;
  std::map<PipeHandle, Pipe> pipes;
  PipeHandle nextHandle = 1;

  libusb_device_handle* SharedHandleOf(libusb_device* device) const {
    const auto found = devices.find(device);
    return found == devices.end() ? nullptr : found->second.handle;
  }

  // A device as it is listed: its path, serial number and port chain.
  // Reading the serial number needs an open handle: the shared one if the
  // device has one, else one opened just for the read. A device that cannot
  // be opened, or whose serial number cannot be read, is listed by its port
  // chain. `openError` receives the error of that opening, or 0 when there
  // was none.
  DeviceInfo DeviceOf(libusb_device* device, int* openError = nullptr) const {
    if (openError != nullptr) *openError = LIBUSB_SUCCESS;
    const std::uint8_t bus = libusb_get_bus_number(device);
    const std::vector<std::uint8_t> ports = PortNumbersOf(device);
    DeviceInfo info{{}, {}, PortChainText(bus, ports)};
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
      info.path = BuildDevicePath(0, 0, PortChainInstance(bus, ports));
      return info;
    }
    std::optional<std::string> serial;
    if (descriptor.iSerialNumber != 0) {
      if (libusb_device_handle* shared = SharedHandleOf(device)) {
        serial = ReadSerial(shared, descriptor.iSerialNumber);
      } else {
        libusb_device_handle* own = nullptr;
        const int rc = libusb_open(device, &own);
        if (openError != nullptr) *openError = rc;
        if (rc == LIBUSB_SUCCESS) {
          serial = ReadSerial(own, descriptor.iSerialNumber);
          libusb_close(own);
        }
      }
    }
    info.path = BuildDevicePath(descriptor.idVendor, descriptor.idProduct, DeviceInstance(serial, bus, ports));
    info.serial = serial.value_or("");
    return info;
  }

  // Opens the shared handle of a device and claims interface 0.
  IoStatus OpenShared(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(device, &handle);
    if (rc != LIBUSB_SUCCESS) return StatusFromLibusbError(rc);
    // Not supported everywhere (macOS); where it is not, there is no kernel
    // driver to detach either.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, kInterfaceNumber);
    if (rc != LIBUSB_SUCCESS) {
      libusb_close(handle);
      return StatusFromLibusbError(rc);
    }
    devices[device] = SharedDevice{handle, 0};
    return IoStatus::kOk;
  }

  void ReleasePipeOf(libusb_device* device) {
    const auto found = devices.find(device);
    if (found == devices.end()) return;
    if (--found->second.openPipes > 0) return;
    // Fails harmlessly when the device is already gone.
    libusb_release_interface(found->second.handle, kInterfaceNumber);
    libusb_close(found->second.handle);
    devices.erase(found);
  }

  TransferResult Transfer(PipeHandle pipe, unsigned char* data, std::size_t size, bool in) {
    const auto found = pipes.find(pipe);
    if (found == pipes.end()) return {IoStatus::kNotFound, 0};
    const Pipe& state = found->second;
    const bool endpointIn = (state.endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    if (endpointIn != in) return {IoStatus::kOther, 0};
    libusb_device_handle* handle = SharedHandleOf(state.device);
    if (handle == nullptr) return {IoStatus::kDeviceGone, 0};

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t moved = 0;
    while (moved < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return {IoStatus::kTimeout, moved};
      // libusb takes 0 as "no limit"; the remaining time is at least 1 ms here.
      const auto leftMs = static_cast<unsigned>(left.count());
      const std::size_t chunk = std::min<std::size_t>(size - moved, 0x7FFFFFFF);
      int actual = 0;
      const int rc =
          libusb_bulk_transfer(handle, state.endpoint, data + moved, static_cast<int>(chunk), &actual, leftMs);
      moved += actual > 0 ? static_cast<std::size_t>(actual) : 0;
      if (rc != LIBUSB_SUCCESS) return {StatusFromLibusbError(rc), moved};
      // A bulk IN transfer that ends short (a zero-length or short packet) is
      // the device's whole answer; asking again would take its next one.
      if (in && static_cast<std::size_t>(actual) < chunk) return {IoStatus::kShort, moved};
      if (actual <= 0) return {IoStatus::kShort, moved};
    }
    return {IoStatus::kOk, moved};
  }
};

LibusbPlatform::LibusbPlatform(int transferTimeoutMs) : impl_(std::make_unique<Impl>()) {
  impl_->timeoutMs = std::max(transferTimeoutMs, 1);
}

LibusbPlatform::~LibusbPlatform() {
  for (auto& [device, shared] : impl_->devices) {
    libusb_release_interface(shared.handle, kInterfaceNumber);
    libusb_close(shared.handle);
  }
}

std::vector<DeviceInfo> LibusbPlatform::ListDevices() {
  std::vector<PluggedDevice> devices;
  if (impl_->context == nullptr) return {};
  const DeviceList list(impl_->context.get());
  for (libusb_device* device : list.devices())
    devices.push_back({impl_->DeviceOf(device), libusb_get_bus_number(device), PortNumbersOf(device)});
  return DevicesInPortOrder(std::move(devices));
}

OpenResult LibusbPlatform::OpenPipe(std::string_view pipeFileName) {
  const std::optional<PipeName> name = ParsePipeFileName(pipeFileName);
  if (impl_->context == nullptr || !name) return {kInvalidPipe, IoStatus::kNotFound};
  const DevicePathParts parts = *ParseDevicePath(name->devicePath);

  const DeviceList list(impl_->context.get());
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != parts.vendorId ||
        descriptor.idProduct != parts.productId) {
      continue;
    }
    int openError = LIBUSB_SUCCESS;
    if (impl_->DeviceOf(device, &openError).path != name->devicePath) continue;
    // The path matched although the device could not be opened to read its
    // serial number: the same opening fails below for the same reason.
    if (openError != LIBUSB_SUCCESS && impl_->SharedHandleOf(device) == nullptr) {
      return {kInvalidPipe, StatusFromLibusbError(openError)};
    }

    std::uint8_t endpoint = 0;
    const IoStatus fits = CheckPipeEndpoint(device, name->endpointIndex, endpoint);
    if (fits != IoStatus::kOk) return {kInvalidPipe, fits};
    if (impl_->SharedHandleOf(device) == nullptr) {
      const IoStatus opened = impl_->OpenShared(device);
      if (opened != IoStatus::kOk) return {kInvalidPipe, opened};
    }
    ++impl_->devices[device].openPipes;
    const PipeHandle handle = impl_->nextHandle++;
    impl_->pipes[handle] = Impl::Pipe{device, endpoint};
    return {handle, IoStatus::kOk};
  }
  return {kInvalidPipe, IoStatus::kNotFound};
}

TransferResult LibusbPlatform::Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) {
  // libusb takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  return impl_->Transfer(pipe, const_cast<unsigned char*>(bytes.data()), bytes.size(), false);
}

TransferResult LibusbPlatform::Read(PipeHandle pipe, std::span<std::uint8_t> bytes) {
  return impl_->Transfer(pipe, bytes.data(), bytes.size(), true);
}

void LibusbPlatform::Close(PipeHandle pipe) {
  const auto found = impl_->pipes.find(pipe);
  if (found == impl_->pipes.end()) return;
  libusb_device* device = found->second.device;
  impl_->pipes.erase(found);
  impl_->ReleasePipeOf(device);
}

}  // namespace quorvel::usb
