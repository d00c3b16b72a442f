#include "testing/emulated_cartridge.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {

bool UnderUmockdevPreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

int RestartUnderUmockdevWrapper(int argc, char** argv, const char* program) {
  std::error_code error;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::string wrapper = QUORVEL_UMOCKDEV_WRAPPER;
  std::vector<char*> command = {wrapper.data(), self.data()};
  command.insert(command.end(), argv + 1, argv + argc);
  command.push_back(nullptr);
  if (!error) execv(command[0], command.data());
  std::fprintf(stderr, "%s: cannot start %s: %s\n", program, command[0], std::strerror(errno));
  return 1;
}

namespace {

// Capabilities the emulated host controller claims: with these two, libusb
// sends every bulk transfer as one URB, whatever its length.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

constexpr std::uint8_t kEndpointIn = 0x81;
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint16_t kMaxPacketSize = 512;  // high speed bulk

constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;
constexpr const char* kManufacturer = "Quorvel";
constexpr const char* kProduct = "Quorvel cartridge (emulated)";

// Standard requests and descriptor types of the USB 2.0 framework.
constexpr std::uint8_t kRequestGetDescriptor = 0x06;
constexpr std::uint8_t kDescriptorDevice = 0x01;
constexpr std::uint8_t kDescriptorConfiguration = 0x02;
constexpr std::uint8_t kDescriptorString = 0x03;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::size_t kSetupPacketSize = 8;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::vector<std::uint8_t> DeviceDescriptor(const EmulatedCartridgeOptions& options) {
  std::vector<std::uint8_t> d = {18, kDescriptorDevice};
  Put16(d, 0x0200);              // USB 2.0
  d.insert(d.end(), {0, 0, 0});  // class, subclass, protocol: per interface
  d.push_back(64);               // endpoint 0 packet size
  Put16(d, options.vendorId);
  Put16(d, options.productId);
  Put16(d, 0x0100);  // device release
  d.push_back(kManufacturerIndex);
  d.push_back(kProductIndex);
  d.push_back(options.serial ? kSerialIndex : 0);
  d.push_back(1);  // one configuration
  return d;
}

std::vector<std::uint8_t> ConfigurationDescriptor(const EmulatedCartridgeOptions& options) {
  constexpr std::uint16_t kTotalLength = 9 + 9 + 7 + 7;
  std::vector<std::uint8_t> d = {9, kDescriptorConfiguration};
  Put16(d, kTotalLength);
  d.insert(d.end(), {1, 1, 0, 0x80, 50});  // 1 interface, value 1, bus powered, 100 mA
  // Interface 0, alternate setting 0, two endpoints, vendor class.
  d.insert(d.end(), {9, 0x04, 0, 0, 2, 0xFF, 0, 0, 0});
  const std::uint8_t first = options.swappedPipes ? std::uint8_t{0x01} : kEndpointIn;
  const std::uint8_t second = options.swappedPipes ? std::uint8_t{0x82} : kEndpointOut;
  for (const std::uint8_t address : {first, second}) {
    d.insert(d.end(), {7, 0x05, address, 0x02});  // bulk
    Put16(d, kMaxPacketSize);
    d.push_back(0);
  }
  return d;
}

std::vector<std::uint8_t> StringDescriptor(std::string_view text) {
  std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(2 + 2 * text.size()), kDescriptorString};
  for (const char c : text) Put16(d, static_cast<std::uint8_t>(c));
  return d;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

// A URB as the handler holds it between its submission and its reaping: the
// resolved URB and its resolved buffer, both synced back to the client when
// the URB is reaped, and the client (one open file of the device node) that
// submitted it. As usbfs does, each open file reaps its own URBs only: a
// process that opens the device twice (one thread reading its serial number
// while another transfers) must never get the other file's URB back.
struct HeldUrb {
  UMockdevIoctlData* urb = nullptr;
  UMockdevIoctlData* buffer = nullptr;    // null for an empty buffer
  UMockdevIoctlClient* client = nullptr;  // referenced while held

  usbdevfs_urb& header() const { return *reinterpret_cast<usbdevfs_urb*>(urb->data); }
  std::span<std::uint8_t> bytes() const {
    if (buffer == nullptr) return {};
    return {buffer->data, static_cast<std::size_t>(buffer->data_len)};
  }
  void Release() {
    if (buffer != nullptr) g_object_unref(buffer);
    g_object_unref(urb);
    if (client != nullptr) g_object_unref(client);
  }
};

}  // namespace

struct UsbTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
};

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
  if (impl_->testbed == nullptr) throw std::runtime_error("cannot create the umockdev testbed");
}

UsbTestbed::~UsbTestbed() {
  // Removes the testbed's directory with everything in it.
  g_object_unref(impl_->testbed);
}

bool UsbTestbed::InMockEnvironment() const { return umockdev_in_mock_environment() != FALSE; }

std::string UsbTestbed::RootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  std::string out = root;
  g_free(root);
  return out;
}

struct EmulatedCartridge::State {
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  EmulatedCartridgeOptions options;
  std::string devNode;
  std::string devNodeFile;
  std::string sysPath;  // as the testbed names it, set once the device is added
  std::vector<std::uint8_t> deviceDescriptor;
  std::vector<std::uint8_t> configurationDescriptor;

  // Everything below is shared with umockdev's thread.
  std::mutex mutex;
  CartridgeModel model;
  bool answering = true;
  bool shortAnswers = false;
  bool plugged = false;
  bool leaving = false;           // unplugged, still to be removed from the system
  std::deque<HeldUrb> pending;    // submitted, not completed
  std::deque<HeldUrb> completed;  // completed, waiting to be reaped
  // The open file of the device node that holds interface 0 (referenced), as
  // usbfs keeps it: a claim from any other file is refused until this one
  // releases the interface or is closed.
  UMockdevIoctlClient* claimedBy = nullptr;

  // Whether another open file holds the interface; forgets a holder whose
  // file has been closed (its process may have ended without a release).
  bool ClaimedByAnother(UMockdevIoctlClient* client) {
    if (claimedBy != nullptr && umockdev_ioctl_client_get_connected(claimedBy) == FALSE) SetClaim(nullptr);
    return claimedBy != nullptr && claimedBy != client;
  }
  void SetClaim(UMockdevIoctlClient* client) {
    if (client != nullptr) g_object_ref(client);
    if (claimedBy != nullptr) g_object_unref(claimedBy);
    claimedBy = client;
  }
  Counts counts;

  bool HasEndpoint(std::uint8_t endpoint) const {
    if (options.swappedPipes) return endpoint == 0x01 || endpoint == 0x82;
    return endpoint == kEndpointIn || endpoint == kEndpointOut;
  }

  void Complete(HeldUrb held, int status, std::size_t actual) {
    held.header().status = status;
    held.header().actual_length = static_cast<int>(actual);
    completed.push_back(held);
  }

  // Serves a bulk URB if the cartridge can; false leaves it pending.
  bool ServeBulk(const HeldUrb& held) {
    if (!answering) return false;
    const std::span<std::uint8_t> bytes = held.bytes();
    std::size_t moved = bytes.size();
    if ((held.header().endpoint & 0x80) != 0) {
      if (!model.HandleIn(bytes)) return false;  // nothing to answer: NAK
      if (shortAnswers && moved > 0) --moved;
    } else if (!model.HandleOut(bytes)) {
      ++counts.protocolErrors;  // the device takes the bytes anyway
    }
    ++counts.bulkTransfers;
    Complete(held, 0, moved);
    if (options.silentAfterTransfers && counts.bulkTransfers >= *options.silentAfterTransfers) answering = false;
    if (options.unplugAfterTransfers && counts.bulkTransfers >= *options.unplugAfterTransfers) Disconnect();
    return true;
  }

  // The cable is pulled: whatever was under way ends with "no device", and
  // the device is to leave the system (RemoveFromSystem, outside the lock).
  void Disconnect() {
    plugged = false;
    leaving = true;
    while (!pending.empty()) {
      const HeldUrb held = pending.front();
      pending.pop_front();
      Complete(held, -ENODEV, 0);
    }
  }

  // The device leaves sysfs and /dev, and udev hears of its removal; once.
  void RemoveFromSystem() {
    {
      const std::lock_guard lock(mutex);
      if (!leaving) return;
      leaving = false;
    }
    umockdev_testbed_uevent(testbed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, sysPath.c_str());
  }

  // The standard requests on endpoint 0 that libusb makes: descriptors.
  void ServeControl(HeldUrb held) {
    const std::span<std::uint8_t> bytes = held.bytes();
    if (bytes.size() < kSetupPacketSize) return Complete(held, -EINVAL, 0);
    const std::uint8_t requestType = bytes[0];
    const std::uint8_t request = bytes[1];
    const std::uint8_t index = bytes[2];
    const std::uint8_t type = bytes[3];
    const std::size_t asked = bytes[6] | static_cast<std::size_t>(bytes[7]) << 8;
    if (requestType != 0x80 || request != kRequestGetDescriptor) return Complete(held, -EPIPE, 0);

    std::vector<std::uint8_t> answer;
    if (type == kDescriptorDevice) {
      answer = deviceDescriptor;
    } else if (type == kDescriptorConfiguration && index == 0) {
      answer = configurationDescriptor;
    } else if (type == kDescriptorString && index == 0) {
      answer = {4, kDescriptorString};
      Put16(answer, kLanguageEnglishUs);
    } else if (type == kDescriptorString && index == kManufacturerIndex) {
      answer = StringDescriptor(kManufacturer);
    } else if (type == kDescriptorString && index == kProductIndex) {
      answer = StringDescriptor(kProduct);
    } else if (type == kDescriptorString && index == kSerialIndex && options.serial) {
      answer = StringDescriptor(*options.serial);
    } else {
      return Complete(held, -EPIPE, 0);  // a stall, as a device answers an unknown request
    }
    const std::size_t room = std::min(asked, bytes.size() - kSetupPacketSize);
    const std::size_t length = std::min(room, answer.size());
    std::copy_n(answer.begin(), length, bytes.begin() + kSetupPacketSize);
    Complete(held, 0, length);
  }

  void SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    HeldUrb held;
    held.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (held.urb == nullptr) return umockdev_ioctl_client_complete(client, -1, EFAULT);
    held.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    const usbdevfs_urb& urb = held.header();
    if (urb.buffer_length > 0) {
      held.buffer = umockdev_ioctl_data_resolve(held.urb, offsetof(usbdevfs_urb, buffer),
                                                static_cast<gsize>(urb.buffer_length), nullptr);
      if (held.buffer == nullptr) {
        held.Release();
        return umockdev_ioctl_client_complete(client, -1, EFAULT);
      }
    }
    int error = 0;
    if (!plugged) {
      error = ENODEV;
    } else if (urb.type == USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x7F) == 0) {
      ServeControl(held);
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK && HasEndpoint(urb.endpoint)) {
      if (!ServeBulk(held)) pending.push_back(held);
    } else {
      error = urb.type == USBDEVFS_URB_TYPE_BULK ? ENOENT : EINVAL;
    }
    if (error != 0) held.Release();
    umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
  }

  void ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto own = std::find_if(completed.begin(), completed.end(),
                                  [client](const HeldUrb& held) { return held.client == client; });
    if (own == completed.end()) {
      return umockdev_ioctl_client_complete(client, -1, plugged ? EAGAIN : ENODEV);
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (pointer == nullptr) return umockdev_ioctl_client_complete(client, -1, EFAULT);
    HeldUrb held = *own;
    completed.erase(own);
    umockdev_ioctl_data_set_ptr(pointer, 0, held.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(pointer);
    held.Release();
  }

  void DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the URB's address in the client itself.
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->client != client || it->urb->client_addr != address) continue;
      const HeldUrb held = *it;
      pending.erase(it);
      Complete(held, -ENOENT, 0);
      return umockdev_ioctl_client_complete(client, 0, 0);
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // already completed
  }

  gboolean HandleIoctl(UMockdevIoctlClient* client) {
    gboolean handled = FALSE;
    {
      const std::lock_guard lock(mutex);
      handled = HandleIoctlLocked(client);
    }
    // A transfer that unplugged the cartridge (unplugAfterTransfers).
    RemoveFromSystem();
    return handled;
  }

  gboolean HandleIoctlLocked(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (umockdev_ioctl_client_get_request(client)) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        if (caps == nullptr) break;
        const std::uint32_t value = kCapabilities;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM: {  // all three begin with the interface number
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        if (number == nullptr) break;
        unsigned interface = 0;
        std::memcpy(&interface, number->data, sizeof interface);
        g_object_unref(number);
        const bool release = umockdev_ioctl_client_get_request(client) == USBDEVFS_RELEASEINTERFACE;
        int error = !plugged ? ENODEV : interface != 0 ? ENOENT : 0;
        // Another program's claim stands: the kernel answers EBUSY (and a
        // release from a file that does not hold the interface, EINVAL).
        if (error == 0 && ClaimedByAnother(client)) error = release ? EINVAL : EBUSY;
        if (error == 0) {
          SetClaim(release ? nullptr : client);
          ++(release ? counts.releases : counts.claims);
        }
        if (error == EBUSY) ++counts.refusedClaims;
        umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
        return TRUE;
      }
      case USBDEVFS_GETDRIVER:  // no kernel driver is bound to the interface
      case USBDEVFS_IOCTL:      // so there is none to disconnect either
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET: umockdev_ioctl_client_complete(client, plugged ? 0 : -1, plugged ? 0 : ENODEV); return TRUE;
      case USBDEVFS_SUBMITURB: SubmitUrb(client, arg); return TRUE;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: ReapUrb(client, arg); return TRUE;
      case USBDEVFS_DISCARDURB: DiscardUrb(client, arg); return TRUE;
      default:
        std::fprintf(stderr, "emulated cartridge: ioctl 0x%lx not emulated\n",
                     umockdev_ioctl_client_get_request(client));
        break;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<State*>(self)->HandleIoctl(client);
  }
};

namespace {

// umockdev makes the device node an empty regular file. A program that waits
// for finished URBs with epoll (Chromium) cannot: epoll refuses regular files,
// so its first transfer would never complete. A FIFO can be watched with
// epoll and poll alike (it always polls writable, which is what usbfs says
// while URBs are to be reaped or not), and the preload still treats the path
// as the emulated node. Opened for reading and writing, it never blocks.
void MakeNodeAFifo(const std::string& file) {
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("cannot remove " + file + ": " + std::strerror(errno));
  }
  if (mkfifo(file.c_str(), 0666) != 0 || chmod(file.c_str(), 0666) != 0) {
    throw std::runtime_error("cannot make " + file + " a FIFO: " + std::strerror(errno));
  }
}

// A string attribute as the kernel shows it: the text and a line end.
void SetTextAttribute(UMockdevTestbed* testbed, const std::string& sysPath, const char* name, std::string_view text) {
  std::string value = std::string(text) + "\n";
  umockdev_testbed_set_attribute_binary(testbed, sysPath.c_str(), name, reinterpret_cast<guint8*>(value.data()),
                                        static_cast<gint>(value.size()));
}

}  // namespace

EmulatedCartridgeOptions NumberedCartridgeOptions(int k) {
  EmulatedCartridgeOptions options;
  options.serial = "QVEMU000" + std::to_string(k);
  options.port = k;
  options.deviceNumber = k + 1;
  return options;
}

EmulatedCartridge::EmulatedCartridge(UsbTestbed& testbed, EmulatedCartridgeOptions options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.testbed = testbed.impl().testbed;
  s.options = std::move(options);
  s.deviceDescriptor = DeviceDescriptor(s.options);
  s.configurationDescriptor = ConfigurationDescriptor(s.options);

  char node[64];
  std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", s.options.busNumber, s.options.deviceNumber);
  s.devNode = std::string("/dev/") + node;
  s.devNodeFile = testbed.RootDir() + s.devNode;

  // The handler goes first, so that the device can be opened as soon as it
  // is announced.
  s.handler = umockdev_ioctl_base_new();
  g_signal_connect(s.handler, "handle-ioctl", G_CALLBACK(&State::OnIoctl), &s);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(s.testbed, s.devNode.c_str(), s.handler, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(s.handler);
    throw std::runtime_error("cannot attach the ioctl handler: " + message);
  }

  const std::string name = std::to_string(s.options.busNumber) + "-" + std::to_string(s.options.port);
  const std::string bus = std::to_string(s.options.busNumber);
  const std::string device = std::to_string(s.options.deviceNumber);
  std::string record;
  record += "P: /devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + name + "\n";
  record += std::string("N: ") + node + "\n";
  record += "E: SUBSYSTEM=usb\n";
  record += "E: DEVTYPE=usb_device\n";
  record += "E: DEVNAME=" + s.devNode + "\n";
  record += "E: BUSNUM=" + std::string(node + 8, 3) + "\n";
  record += "E: DEVNUM=" + std::string(node + 12, 3) + "\n";
  record += "A: busnum=" + bus + "\\n\n";
  record += "A: devnum=" + device + "\\n\n";
  record += "A: speed=480\\n\n";
  record += "A: bConfigurationValue=1\\n\n";
  record += "H: descriptors=" + Hex(s.deviceDescriptor) + Hex(s.configurationDescriptor) + "\n";
  {
    const std::lock_guard lock(s.mutex);
    s.plugged = true;
  }
  if (!umockdev_testbed_add_from_string(s.testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    umockdev_testbed_detach_ioctl(s.testbed, s.devNode.c_str(), nullptr);
    g_object_unref(s.handler);
    throw std::runtime_error("cannot add the emulated cartridge: " + message);
  }
  s.sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + name;
  // Chromium takes a device's strings from these attributes, not from the
  // descriptors; written byte for byte, whatever a serial number holds.
  SetTextAttribute(s.testbed, s.sysPath, "manufacturer", kManufacturer);
  SetTextAttribute(s.testbed, s.sysPath, "product", kProduct);
  if (s.options.serial) SetTextAttribute(s.testbed, s.sysPath, "serial", *s.options.serial);
  MakeNodeAFifo(s.devNodeFile);
}

EmulatedCartridge::~EmulatedCartridge() {
  Unplug();
  State& s = *state_;
  umockdev_testbed_detach_ioctl(s.testbed, s.devNode.c_str(), nullptr);
  g_object_unref(s.handler);
  const std::lock_guard lock(s.mutex);
  for (HeldUrb& held : s.pending) held.Release();
  for (HeldUrb& held : s.completed) held.Release();
  s.pending.clear();
  s.completed.clear();
  s.SetClaim(nullptr);
}

std::string EmulatedCartridge::DevNode() const { return state_->devNode; }
std::string EmulatedCartridge::DevNodeFile() const { return state_->devNodeFile; }

std::mutex& EmulatedCartridge::mutex() { return state_->mutex; }
CartridgeModel& EmulatedCartridge::model() { return state_->model; }

void EmulatedCartridge::SetAnswering(bool answering) {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.answering = answering;
  // Answering again, the cartridge takes up what waited, in the order it
  // came, as far as it can.
  while (s.answering && !s.pending.empty() && s.ServeBulk(s.pending.front())) s.pending.pop_front();
}

void EmulatedCartridge::SetShortAnswers(bool shortAnswers) {
  const std::lock_guard lock(state_->mutex);
  state_->shortAnswers = shortAnswers;
}

void EmulatedCartridge::Unplug() {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    // The host controller ends whatever was under way.
    if (s.plugged) s.Disconnect();
  }
  s.RemoveFromSystem();
}

EmulatedCartridge::Counts EmulatedCartridge::GetCounts() const {
  const std::lock_guard lock(state_->mutex);
  return state_->counts;
}

}  // namespace quorvel::testing
