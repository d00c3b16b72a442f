// The device listing of the Windows backend: the enumeration loop over a fake
// source that answers as SetupAPI does, with detail records in the system's
// layout.
#include <gtest/gtest.h>

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "link/usb/windows_platform.h"

namespace quorvel::usb {
namespace {

// Where the path begins in a detail record: after its fixed part's cbSize.
constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// One interface of the fake set, and how its two detail queries answer.
struct FakeInterface {
  std::string path;
  bool sizeQueryOk = true;
  // Default: what the system asks for, the fixed part, the path and its zero byte.
  std::optional<std::uint32_t> requiredSize = std::nullopt;
  bool detailOk = true;
  bool detailThrows = false;

  std::uint32_t Required() const {
    return requiredSize.value_or(static_cast<std::uint32_t>(kPathOffset + path.size() + 1));
  }
};

// Counts what the loop does with it, and its own destruction (the release of
// the device set).
struct FakeLog {
  std::vector<std::uint32_t> enumerated;   // indexes that Enum was called with
  std::vector<std::uint32_t> fullQueries;  // indexes of full detail queries
  int destroyed = 0;
};

class FakeInterfaces final : public DeviceInterfaceSource {
 public:
  FakeInterfaces(std::vector<FakeInterface> interfaces, FakeLog& log) : interfaces_(std::move(interfaces)), log_(log) {}
  ~FakeInterfaces() override { ++log_.destroyed; }

  bool Enum(std::uint32_t index) override {
    log_.enumerated.push_back(index);
    if (index >= interfaces_.size()) return false;
    selected_ = index;
    return true;
  }

  DetailAnswer Detail(std::span<std::byte> record) override {
    const FakeInterface& entry = interfaces_.at(selected_);
    if (record.empty()) return {entry.sizeQueryOk, entry.sizeQueryOk ? entry.Required() : 0, {}};
    log_.fullQueries.push_back(selected_);
    EXPECT_EQ(record.size(), entry.Required()) << "the record is allocated at the size asked for";
    if (entry.detailThrows) throw std::bad_alloc();
    if (!entry.detailOk || record.size() <= kPathOffset) return {};
    // Filled as the system fills it: cbSize, then the path and its zero
    // byte. The answer's text runs to the end of the record, as that of the
    // SetupAPI source does, so the listing has to find the zero byte itself.
    const DWORD fixedSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    std::memcpy(record.data(), &fixedSize, sizeof fixedSize);
    const std::span<std::byte> text = record.subspan(kPathOffset);
    const std::size_t length = std::min(entry.path.size(), text.size());
    std::memcpy(text.data(), entry.path.data(), length);
    if (length < text.size()) text[length] = std::byte{0};
    return {true, entry.Required(), std::string_view(reinterpret_cast<const char*>(text.data()), text.size())};
  }

 private:
  std::vector<FakeInterface> interfaces_;
  FakeLog& log_;
  std::uint32_t selected_ = 0;
};

const std::string kGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::string PathOfLength(std::size_t length) {
  std::string path = "\\\\?\\usb#vid_0a3c&pid_0004#";
  path.resize(length, 'x');
  return path;
}

struct ListingCase {
  const char* name;
  std::vector<FakeInterface> interfaces;
  std::vector<std::string> expected;
};

// The case's name stands for it in test names and messages.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ListsUsableInterfacesInOrder) {
  FakeLog log;
  FakeInterfaces source(GetParam().interfaces, log);
  EXPECT_EQ(ListInterfacePaths(source), GetParam().expected);
  // Every member index up to the first that fails, once each, in order.
  std::vector<std::uint32_t> indexes(GetParam().interfaces.size() + 1);
  for (std::uint32_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  EXPECT_EQ(log.enumerated, indexes);
}

const std::string kLongest = PathOfLength(kMaxDevicePathLength);
const std::string kTooLong = PathOfLength(kMaxDevicePathLength + 1);

INSTANTIATE_TEST_SUITE_P(
    DeviceInterfaces, ListingTest,
    ::testing::Values(
        ListingCase{"NoInterfaces", {}, {}},
        ListingCase{"EnumerationOrderIsKept", {{"c"}, {"a"}, {"b"}}, {"c", "a", "b"}},
        ListingCase{"FailedSizeQueryIsSkipped", {{"a"}, {.path = "b", .sizeQueryOk = false}, {"c"}}, {"a", "c"}},
        ListingCase{"ZeroSizeIsSkipped", {{.path = "a", .requiredSize = 0}, {"b"}}, {"b"}},
        ListingCase{"AbsurdSizeIsSkipped", {{.path = "a", .requiredSize = kMaxDetailRecordSize + 1}, {"b"}}, {"b"}},
        ListingCase{"FailedDetailQueryIsSkipped", {{.path = "a", .detailOk = false}, {"b"}}, {"b"}},
        ListingCase{"EmptyPathIsSkipped", {{""}, {"b"}}, {"b"}},
        ListingCase{"PathOf255CharactersIsKept", {{kLongest}}, {kLongest}},
        ListingCase{"PathOf256CharactersIsSkipped", {{kTooLong}, {"b"}}, {"b"}},
        ListingCase{"PathEndsAtItsZeroByte", {{.path = std::string("a\0junk", 6)}}, {"a"}},
        ListingCase{"PathWithoutZeroByteEndsWithTheRecord", {{.path = "ab", .requiredSize = kPathOffset + 2}}, {"ab"}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

TEST(ListingTest, AbsurdSizeIsNotAllocated) {
  FakeLog log;
  FakeInterfaces source({{.path = "a", .requiredSize = 0xFFFFFFFFu}}, log);
  EXPECT_TRUE(ListInterfacePaths(source).empty());
  EXPECT_TRUE(log.fullQueries.empty());
}

// The platform asks its factory for a fresh source on every listing and
// releases it whether the listing ends normally or by an exception.
class PlatformListingTest : public ::testing::Test {
 protected:
  FakeLog log;
  std::vector<FakeInterface> present;
  bool setAvailable = true;
  WindowsPlatform platform{50,
                           [this]() -> std::unique_ptr<DeviceInterfaceSource> {
                             if (!setAvailable) return nullptr;
                             return std::make_unique<FakeInterfaces>(present, log);
                           },
                           [](const char*) { return OpenedFile{}; }};
};

std::vector<std::string> PathsOf(const std::vector<DeviceInfo>& devices) {
  std::vector<std::string> paths;
  for (const DeviceInfo& device : devices) paths.push_back(device.path);
  return paths;
}

TEST_F(PlatformListingTest, EachListingEnumeratesAfreshAndReleasesTheSet) {
  present = {{"a"}};
  EXPECT_EQ(PathsOf(platform.ListDevices()), std::vector<std::string>{"a"});
  EXPECT_EQ(log.destroyed, 1);
  present = {{"a"}, {"b"}};  // a device was plugged in
  EXPECT_EQ(PathsOf(platform.ListDevices()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.destroyed, 2);
}

TEST_F(PlatformListingTest, SetIsReleasedWhenTheListingThrows) {
  present = {{"a"}, {.path = "b", .detailThrows = true}};
  EXPECT_THROW(platform.ListDevices(), std::bad_alloc);
  EXPECT_EQ(log.destroyed, 1);
}

TEST_F(PlatformListingTest, NoSetGivesAnEmptyList) {
  setAvailable = false;
  EXPECT_TRUE(platform.ListDevices().empty());
}

// Paths in the form SetupAPI gives them: the cartridge by its serial number,
// the cartridge by the instance the system makes up for a device without one,
// another device, and a path of no such form. The platform hands each on
// whole, as the link matches it and opens its pipe files, with the instance
// as the serial number or, made up, as the port.
TEST_F(PlatformListingTest, SystemPathsAreHandedOnWholeWithTheirInstance) {
  const std::vector<DeviceInfo> devices = {
      {"\\\\?\\usb#vid_0a3c&pid_0004#qv0001#" + kGuid, "qv0001", ""},
      {"\\\\?\\usb#vid_0a3c&pid_0004#5&1a2b3c&0&2#" + kGuid, "", "5&1a2b3c&0&2"},
      {"\\\\?\\usb#vid_046d&pid_c52b#6&2c9ef2a&0&3#" + kGuid, "", "6&2c9ef2a&0&3"},
      {"\\\\?\\usb#vid_0a3c&pid_0004", "", ""},
  };
  for (const DeviceInfo& device : devices) present.push_back({device.path});
  EXPECT_EQ(platform.ListDevices(), devices);
}

}  // namespace
}  // namespace quorvel::usb
