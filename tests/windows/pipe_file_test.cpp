// The pipe files of the Windows backend. Named pipes stand in for the
// cartridge driver's pipes: the test holds the server end and the backend
// opens the client end, so every transfer runs through the backend's real
// overlapped I/O, its time limit and its cancel.
#include <gtest/gtest.h>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/cart_link.h"
#include "link/usb/windows_platform.h"

namespace quorvel::usb {

using link::CartLink;
using link::cmdEchoFetch;
using link::cmdSetAddress;
using link::kFallbackDevicePath;
using link::kPacketSize;
namespace {

using Bytes = std::vector<std::uint8_t>;

// The server end of a byte-mode named pipe with a buffer large enough that
// neither side has to wait for the other.
class PipeServer {
 public:
  PipeServer() : name_(UniqueName()) {
    handle_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                               1 << 16, 1 << 16, 0, nullptr);
  }
  ~PipeServer() { Hangup(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& name() const { return name_; }

  void Send(const Bytes& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  // What the backend wrote, exactly count bytes of it.
  Bytes Receive(std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
      DWORD read = 0;
      if (!ReadFile(handle_, bytes.data() + got, static_cast<DWORD>(count - got), &read, nullptr) || read == 0) {
        ADD_FAILURE() << "the pipe ended after " << got << " of " << count << " bytes";
        bytes.resize(got);
        break;
      }
      got += read;
    }
    return bytes;
  }

  // Whether the client end has been closed: a read then fails at once.
  bool ClientClosed() {
    std::uint8_t byte = 0;
    DWORD read = 0;
    return !ReadFile(handle_, &byte, 1, &read, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
  }

  void Hangup() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  static std::string UniqueName() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\quorvel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  }

  std::string name_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// A platform with a short time limit, whose opens the test can watch.
class PipeFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> openedNames;
  std::optional<std::uint32_t> openError;  // set: every open fails with it
  WindowsPlatform platform{100, [] { return std::unique_ptr<DeviceInterfaceSource>(); },
                           [this](const char* name) {
                             openedNames.emplace_back(name);
                             if (openError) return OpenedFile{INVALID_HANDLE_VALUE, *openError};
                             return OpenPipeFile(name);
                           }};

  PipeHandle Open(const PipeServer& server) {
    EXPECT_TRUE(server.ok());
    const OpenResult opened = platform.OpenPipe(server.name());
    EXPECT_EQ(opened.status, IoStatus::kOk);
    return opened.handle;
  }
};

TEST_F(PipeFileTest, WritesReachThePartnerWhole) {
  PipeServer server;
  const PipeHandle pipe = Open(server);
  const Bytes command{0x15};
  const Bytes block = Pattern(2048, 3);

  TransferResult result = platform.Write(pipe, command);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.moved, 1u);
  result = platform.Write(pipe, block);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.moved, 2048u);

  EXPECT_EQ(server.Receive(1), command);
  EXPECT_EQ(server.Receive(2048), block);
}

TEST_F(PipeFileTest, ReadFillsTheDestination) {
  PipeServer server;
  const PipeHandle pipe = Open(server);
  const Bytes packet = Pattern(64, 9);
  server.Send(packet);

  Bytes destination(64, 0);
  const TransferResult result = platform.Read(pipe, destination);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.moved, 64u);
  EXPECT_EQ(destination, packet);
}

TEST_F(PipeFileTest, FewerBytesThanAskedIsShort) {
  PipeServer server;
  const PipeHandle pipe = Open(server);
  server.Send({1, 2, 3});

  Bytes destination(8, 0xEE);
  const TransferResult result = platform.Read(pipe, destination);
  EXPECT_EQ(result.status, IoStatus::kShort);
  EXPECT_EQ(result.moved, 3u);
  EXPECT_EQ(destination, (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// A partner that does not answer: the read is given up after the time limit
// and cancelled, and the cancelled read takes nothing that arrives later.
TEST_F(PipeFileTest, SilentPartnerTimesOutAndThePipeStaysUsable) {
  PipeServer server;
  const PipeHandle pipe = Open(server);

  Bytes destination(64, 0xEE);
  TransferResult result = platform.Read(pipe, destination);
  EXPECT_EQ(result.status, IoStatus::kTimeout);
  EXPECT_EQ(result.moved, 0u);
  EXPECT_EQ(destination, Bytes(64, 0xEE));

  const Bytes late = Pattern(64, 1);
  server.Send(late);
  result = platform.Read(pipe, destination);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(destination, late);
}

TEST_F(PipeFileTest, TransfersFailWhenThePartnerIsGone) {
  PipeServer server;
  const PipeHandle pipe = Open(server);
  server.Hangup();

  Bytes buffer(64, 0);
  for (const TransferResult& result : {platform.Write(pipe, buffer), platform.Read(pipe, buffer)}) {
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.moved, 0u);
  }
}

TEST_F(PipeFileTest, TransfersOnPipesThatAreNotOpenFail) {
  PipeServer server;
  const PipeHandle closed = Open(server);
  platform.Close(closed);
  EXPECT_TRUE(server.ClientClosed());

  Bytes buffer(64, 0);
  for (const PipeHandle pipe : {kInvalidPipe, PipeHandle{0}, closed, PipeHandle{12345}}) {
    EXPECT_EQ(platform.Write(pipe, buffer).status, IoStatus::kNotFound);
    EXPECT_EQ(platform.Read(pipe, buffer).status, IoStatus::kNotFound);
    platform.Close(pipe);  // does nothing, and must not crash
  }
}

TEST_F(PipeFileTest, DestroyingThePlatformClosesItsPipes) {
  PipeServer first;
  PipeServer second;
  {
    WindowsPlatform owner(100);
    ASSERT_TRUE(owner.OpenPipe(first.name()).ok());
    ASSERT_TRUE(owner.OpenPipe(second.name()).ok());
  }
  EXPECT_TRUE(first.ClientClosed());
  EXPECT_TRUE(second.ClientClosed());
}

TEST_F(PipeFileTest, NameReachesTheOpenUnchanged) {
  const std::string longName = "\\\\?\\usb#vid_0a3c&pid_0004#" + std::string(300, 'x') + "\\PIPE01";
  openError = ERROR_FILE_NOT_FOUND;
  EXPECT_FALSE(platform.OpenPipe(longName).ok());
  EXPECT_EQ(openedNames, std::vector<std::string>{longName});
}

TEST_F(PipeFileTest, NameWithZeroByteIsNotOpened) {
  PipeServer server;
  // The system would stop reading the name at the zero byte and open the
  // named pipe; the backend refuses instead.
  const std::string name = server.name() + std::string("\0\\PIPE00", 8);
  const OpenResult opened = platform.OpenPipe(name);
  EXPECT_EQ(opened.status, IoStatus::kNotFound);
  EXPECT_EQ(opened.handle, kInvalidPipe);
  EXPECT_TRUE(openedNames.empty());
}

// Not found, rather than any other failure: the link adds a hint to its log
// for an access that was denied, and none for an absent cartridge.
TEST_F(PipeFileTest, AbsentPipeFileIsNotFound) {
  for (const std::string& name :
       {std::string(kFallbackDevicePath) + "\\PIPE00", std::string("\\\\.\\pipe\\quorvel-test-absent")}) {
    const OpenResult opened = platform.OpenPipe(name);
    EXPECT_EQ(opened.status, IoStatus::kNotFound) << name;
    EXPECT_EQ(opened.handle, kInvalidPipe) << name;
  }
}

struct ErrorCase {
  std::uint32_t error;
  IoStatus status;
};

TEST_F(PipeFileTest, SystemErrorsMapToStatuses) {
  const ErrorCase cases[] = {
      {ERROR_ACCESS_DENIED, IoStatus::kAccessDenied},
      {ERROR_FILE_NOT_FOUND, IoStatus::kNotFound},
      {ERROR_PATH_NOT_FOUND, IoStatus::kNotFound},
      {ERROR_DEVICE_NOT_CONNECTED, IoStatus::kDeviceGone},
      {ERROR_GEN_FAILURE, IoStatus::kDeviceGone},
      {ERROR_BAD_COMMAND, IoStatus::kDeviceGone},
      {ERROR_INVALID_HANDLE, IoStatus::kDeviceGone},
      {ERROR_SEM_TIMEOUT, IoStatus::kTimeout},
      {ERROR_TIMEOUT, IoStatus::kTimeout},
      {ERROR_SHARING_VIOLATION, IoStatus::kBusy},
      {ERROR_SUCCESS, IoStatus::kOther},  // a failure that gave no reason is still one
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(StatusFromWin32Error(c.error), c.status) << c.error;
    // An open that fails reports the same status, and no handle.
    openError = c.error;
    const OpenResult opened = platform.OpenPipe("\\\\?\\usb#x\\PIPE00");
    EXPECT_EQ(opened.status, c.status) << c.error;
    EXPECT_EQ(opened.handle, kInvalidPipe) << c.error;
  }
}

// The link over the Windows backend: the pipe names it opens are the found
// device path with the suffixes appended, and its commands and packets
// arrive on the right pipes.
// The pipe files are opened unshared: while this program holds one, any
// other open of it, shared or not, is refused, and a second opener hears
// that another program holds it. (A file on disk stands in for the pipe:
// sharing is the same for both.)
TEST(PipeFileSharing, APipeFileThisProgramHoldsIsRefusedToAnyOtherOpen) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "quorvel-share-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount());
  HANDLE made = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);

  WindowsPlatform platform(
      100, [] { return std::unique_ptr<DeviceInterfaceSource>(); }, OpenPipeFile);
  const OpenResult first = platform.OpenPipe(path);
  ASSERT_EQ(first.status, IoStatus::kOk);
  EXPECT_EQ(platform.OpenPipe(path).status, IoStatus::kBusy);
  // Another program that would share it is refused as well.
  HANDLE shared = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (shared != INVALID_HANDLE_VALUE) CloseHandle(shared);

  platform.Close(first.handle);
  const OpenResult again = platform.OpenPipe(path);
  EXPECT_EQ(again.status, IoStatus::kOk);
  platform.Close(again.handle);
  DeleteFileA(path.c_str());
}

TEST(WindowsLinkTest, LinkDrivesThePipeFilesOfTheFoundDevice) {
  class OneDevice final : public DeviceInterfaceSource {
   public:
    explicit OneDevice(std::string path) : path_(std::move(path)) {}
    bool Enum(std::uint32_t index) override { return index == 0; }
    DetailAnswer Detail(std::span<std::byte> record) override {
      const auto size = static_cast<std::uint32_t>(path_.size() + 1);
      if (record.empty()) return {true, size, {}};
      std::copy_n(reinterpret_cast<const std::byte*>(path_.c_str()), size, record.begin());
      return {true, size, std::string_view(reinterpret_cast<const char*>(record.data()), path_.size())};
    }

   private:
    std::string path_;
  };

  const std::string cartPath = "\\\\?\\usb#vid_0a3c&pid_0004#5&1a2b3c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  PipeServer in;   // the cartridge's \PIPE00: the link reads from it
  PipeServer out;  // the cartridge's \PIPE01: the link writes to it
  std::vector<std::string> opened;
  WindowsPlatform platform(
      100, [&] { return std::make_unique<OneDevice>(cartPath); },
      [&](const char* name) {
        opened.emplace_back(name);
        const std::string fileName = name;
        if (fileName == cartPath + "\\PIPE00") return OpenPipeFile(in.name().c_str());
        if (fileName == cartPath + "\\PIPE01") return OpenPipeFile(out.name().c_str());
        return OpenedFile{INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND};
      });
  CartLink link(platform);

  ASSERT_EQ(link.ConnectCart(), IoStatus::kOk);
  EXPECT_EQ(opened, (std::vector<std::string>{cartPath + "\\PIPE00", cartPath + "\\PIPE01"}));

  ASSERT_EQ(link.SetCartAddress(31 * 8192), IoStatus::kOk);
  Bytes addressPacket(64, 0);
  addressPacket[1] = 0xE0;
  addressPacket[2] = 0x03;
  EXPECT_EQ(out.Receive(1), Bytes{cmdSetAddress});
  EXPECT_EQ(out.Receive(64), addressPacket);

  const Bytes echo = Pattern(64, 0x0A);
  in.Send(echo);
  std::array<std::uint8_t, kPacketSize> fetched{};
  ASSERT_EQ(link.FetchEcho(fetched), IoStatus::kOk);
  EXPECT_EQ(out.Receive(1), Bytes{cmdEchoFetch});
  EXPECT_EQ(Bytes(fetched.begin(), fetched.end()), echo);

  // Nothing to read: the link's transfer fails after the time limit.
  EXPECT_EQ(link.FetchEcho(fetched), IoStatus::kTimeout);
  // The refusal of another program's hold on the pipe is no udev matter.
  EXPECT_FALSE(link.AccessDeniedMendableByRule());
}

}  // namespace
}  // namespace quorvel::usb
