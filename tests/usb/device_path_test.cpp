#include "link/usb/device_path.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <ostream>
#include <set>
#include <vector>

namespace quorvel::usb {
namespace {

// The parser accepts a path with this class suffix; the OtherClass case puts a zeroed GUID in its
// place and expects a refusal.
constexpr std::string_view kGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Joins the fixed prefix, the given middle and the GUID without checking or escaping anything.
// That lets the same helper spell both the expected results and the malformed paths below. The
// caller supplies the # between ids and instance.
std::string Path(std::string_view idsAndInstance) {
  return std::string("\\\\?\\usb#") + std::string(idsAndInstance) + "#" + std::string(kGuid);
}

// The expected text is written out by hand rather than computed, so an error shared by the builder
// and the parser still shows up. A serial of nullopt and an empty one are separate inputs that
// must both fall back to bus and ports.
struct BuildCase {
  const char* name;
  std::uint16_t vendor;
  std::uint16_t product;
  std::optional<std::string> serial;
  std::uint8_t bus;
  std::vector<std::uint8_t> ports;
  std::string expected;
};

// The case's name stands for it in test names and messages.
void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }

class BuildPathTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildPathTest, BuildsWindowsFormAndParsesBack) {
  const BuildCase& c = GetParam();
  // Bus and ports matter to the result when there is no usable serial; otherwise the escaped
  // serial alone becomes the instance.
  const std::string instance = DeviceInstance(c.serial, c.bus, c.ports);
  const std::string path = BuildDevicePath(c.vendor, c.product, instance);
  EXPECT_EQ(path, c.expected);

  // Whatever the serial number held, the path parses back to what built it.
  const auto parts = ParseDevicePath(path);
  // This has to be an ASSERT, because it leaves the test before the next line dereferences an
  // empty optional.
  ASSERT_TRUE(parts.has_value()) << path;
  // The instance is compared in its escaped form: serial a#b\c comes back as a%23b%5Cc, not as the
  // raw serial. The extra parentheses keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(*parts, (DevicePathParts{c.vendor, c.product, instance}));
}

// Ids are written as four lower-case hex digits, so 0x00EF gives 00ef, while escapes use
// upper-case hex, so a backslash gives %5C. A port chain is &, the bus, a dash and the ports
// joined by dots: bus 1 with ports 3 and 2 gives &1-3.2, and without ports the dash goes too. The
// control-byte serial passes its length, 6, because it contains a NUL that would otherwise end it
// early.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildPathTest,
    ::testing::Values(
        BuildCase{"Serial", 0x0A3C, 0x0004, "QV0001", 1, {3}, Path("vid_0a3c&pid_0004#QV0001")},
        BuildCase{"HexIsLowerCaseAndPadded", 0xABCD, 0x00EF, "x", 2, {}, Path("vid_abcd&pid_00ef#x")},
        BuildCase{"NoSerialUsesPortChain", 0x0A3C, 0x0004, std::nullopt, 1, {3, 2}, Path("vid_0a3c&pid_0004#&1-3.2")},
        BuildCase{"EmptySerialUsesPortChain", 0x0A3C, 0x0004, "", 3, {1}, Path("vid_0a3c&pid_0004#&3-1")},
        BuildCase{"DeepChain",
                  0x1234,
                  0x5678,
                  std::nullopt,
                  12,
                  {1, 2, 3, 4, 5, 6, 7},
                  Path("vid_1234&pid_5678#&12-1.2.3.4.5.6.7")},
        BuildCase{"RootHubHasBusOnly", 0x1d6b, 0x0002, std::nullopt, 4, {}, Path("vid_1d6b&pid_0002#&4")},
        BuildCase{"ZerosAndLargestBytes",
                  0x0A3C,
                  0x0004,
                  std::nullopt,
                  0,
                  {0, 255, 10},
                  Path("vid_0a3c&pid_0004#&0-0.255.10")},
        BuildCase{"LargestBus", 0x0A3C, 0x0004, std::nullopt, 255, {1}, Path("vid_0a3c&pid_0004#&255-1")},
        // A serial number that reads like a port chain stays a serial number.
        BuildCase{"SerialLikePortChain", 0x0A3C, 0x0004, "1-1", 2, {5}, Path("vid_0a3c&pid_0004#1-1")},
        BuildCase{"SerialLikeMarkedPortChain", 0x0A3C, 0x0004, "&1-1", 2, {5}, Path("vid_0a3c&pid_0004#%261-1")},
        BuildCase{"SeparatorsInSerialEscaped", 0x0A3C, 0x0004, "a#b\\c", 1, {1}, Path("vid_0a3c&pid_0004#a%23b%5Cc")},
        BuildCase{"SerialCannotSpellAnotherDevice",
                  0x1111,
                  0x2222,
                  "vid_0a3c&pid_0004",
                  1,
                  {1},
                  Path("vid_1111&pid_2222#vid_0a3c%26pid_0004")},
        BuildCase{"EscapeItselfEscaped", 0x0A3C, 0x0004, "100%", 1, {1}, Path("vid_0a3c&pid_0004#100%25")},
        BuildCase{"ControlAndNonAsciiEscaped",
                  0x0A3C,
                  0x0004,
                  std::string("a\0b\n\x7f\xc3", 6),
                  1,
                  {1},
                  Path("vid_0a3c&pid_0004#a%00b%0A%7F%C3")},
        BuildCase{
            "PrintablePunctuationKept", 0x0A3C, 0x0004, "S/N 12-{x}", 1, {1}, Path("vid_0a3c&pid_0004#S/N 12-{x}")}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// Serial numbers that differ, and a serial number against a port chain,
// never give the same device path.
TEST(DevicePathTest, DifferentDevicesNeverShareAPath) {
  const std::uint8_t port1[] = {1};
  const std::string noSerial = BuildDevicePath(0x0A3C, 0x0004, DeviceInstance(std::nullopt, 1, port1));
  // The list pairs raw serials with text that escaping produces. A#1 is written A%231, so the
  // serial A%231 must become A%25231 to stay apart. Likewise &1-1 becomes %261-1 and cannot meet
  // the real port chain &1-1.
  const std::vector<std::string> serials = {"A#1", "A&1", std::string("A\x01", 2), "A_1", "A%231", "A%1", "1-1", "&1-1",
                                            "1",   "&1"};
  std::set<std::string> paths = {noSerial};
  for (const std::string& serial : serials) {
    const std::string path = BuildDevicePath(0x0A3C, 0x0004, DeviceInstance(serial, 1, port1));
    // insert reports false in second when the path is already in the set, which would mean two
    // inputs share a path.
    EXPECT_TRUE(paths.insert(path).second) << serial << " spells " << path;
  }
}

struct BadPathCase {
  const char* name;
  std::string path;
};

void PrintTo(const BadPathCase& c, std::ostream* out) { *out << c.name; }

class BadDevicePathTest : public ::testing::TestWithParam<BadPathCase> {};

TEST_P(BadDevicePathTest, IsRejected) {
  EXPECT_FALSE(ParseDevicePath(GetParam().path).has_value()) << GetParam().path;
  // The suffix is well formed, so the device part is the sole reason for refusal. This shows that
  // the pipe parser applies the same strictness to the path in front of the suffix.
  EXPECT_FALSE(ParsePipeFileName(GetParam().path + "\\PIPE00").has_value()) << GetParam().path;
}

// Several cases are second spellings of something the builder writes differently. %41 decodes to
// A, which is kept as it is, and &01-3 would name the same bus as &1-3. The very long bus number
// checks that an overflowing value is refused rather than wrapped into byte range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDevicePathTest,
    ::testing::Values(BadPathCase{"Empty", ""}, BadPathCase{"UpperCaseIds", Path("VID_0A3C&PID_0004#1-1")},
                      BadPathCase{"UpperCaseHexDigits", Path("vid_0A3C&pid_0004#1-1")},
                      BadPathCase{"ShortVendor", Path("vid_a3c&pid_0004#1-1")},
                      BadPathCase{"EmptyInstance", Path("vid_0a3c&pid_0004#")},
                      BadPathCase{"ExtraField", Path("vid_0a3c&pid_0004#1-1#2")},
                      BadPathCase{"BackslashInInstance", Path("vid_0a3c&pid_0004#1\\1")},
                      BadPathCase{"OtherClass",
                                  "\\\\?\\usb#vid_0a3c&pid_0004#1-1#{00000000-0000-0000-0000-000000000000}"},
                      BadPathCase{"NoPrefix", "usb#vid_0a3c&pid_0004#1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
                      // Instances that neither escaping nor a port chain writes.
                      BadPathCase{"UnescapedPercent", Path("vid_0a3c&pid_0004#100%")},
                      BadPathCase{"ShortEscape", Path("vid_0a3c&pid_0004#A%2")},
                      BadPathCase{"LowerCaseEscape", Path("vid_0a3c&pid_0004#A%2f")},
                      BadPathCase{"EscapeOfKeptByte", Path("vid_0a3c&pid_0004#%41")},
                      BadPathCase{"AmpersandInSerial", Path("vid_0a3c&pid_0004#A&1")},
                      BadPathCase{"MarkWithoutBus", Path("vid_0a3c&pid_0004#&")},
                      BadPathCase{"MarkedChainEndsInDash", Path("vid_0a3c&pid_0004#&1-")},
                      BadPathCase{"MarkedChainDotBeforeDash", Path("vid_0a3c&pid_0004#&1.2")},
                      BadPathCase{"MarkedChainTwoDashes", Path("vid_0a3c&pid_0004#&1-2-3")},
                      BadPathCase{"MarkedChainWithLetter", Path("vid_0a3c&pid_0004#&1-x")},
                      // Numbers that no bus or port byte is written as: each would name a
                      // device whose own path differs from it.
                      BadPathCase{"BusWithLeadingZero", Path("vid_0a3c&pid_0004#&01-3")},
                      BadPathCase{"PortWithLeadingZero", Path("vid_0a3c&pid_0004#&1-3.02")},
                      BadPathCase{"BusPastAByte", Path("vid_0a3c&pid_0004#&256-3")},
                      BadPathCase{"PortPastAByte", Path("vid_0a3c&pid_0004#&1-3.256")},
                      BadPathCase{"BusFarPastAByte", Path("vid_0a3c&pid_0004#&18888888888888888888888-3.2")},
                      BadPathCase{"TrailingText", Path("vid_0a3c&pid_0004#1-1") + "x"}),
    [](const ::testing::TestParamInfo<BadPathCase>& info) { return std::string(info.param.name); });

// The system enumerates in an order of its own; the list goes by port: bus
// first, then port by port (as numbers, not as text), a device behind a hub
// right after the hub's port. Serial numbers play no part, and devices on
// one port chain (which the system never gives) keep their order.
TEST(PortOrderTest, ListsByBusThenPortChain) {
  std::vector<PluggedDevice> enumerated;
  const auto plug = [&](std::string path, std::uint8_t bus, std::vector<std::uint8_t> ports) {
    enumerated.push_back({{std::move(path), "S", PortChainText(bus, ports)}, bus, std::move(ports)});
  };
  plug("2-1 QV0001", 2, {1});
  plug("1-10 QV0002", 1, {10});
  plug("1-3.2 QV0003", 1, {3, 2});
  plug("1-4 QV0004", 1, {4});
  plug("1-3 QV0005", 1, {3});
  plug("1-9 QV0006", 1, {9});
  plug("1 root QV0007", 1, {});
  plug("1-4 again", 1, {4});
  std::vector<std::string> paths;
  std::vector<std::string> ports;
  for (const DeviceInfo& device : DevicesInPortOrder(enumerated)) {
    paths.push_back(device.path);
    ports.push_back(device.port);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"1 root QV0007", "1-3 QV0005", "1-3.2 QV0003", "1-4 QV0004", "1-4 again",
                                             "1-9 QV0006", "1-10 QV0002", "2-1 QV0001"}));
  // Each device keeps its own port text, as PortChainText writes it.
  EXPECT_EQ(ports, (std::vector<std::string>{"1", "1-3", "1-3.2", "1-4", "1-4", "1-9", "1-10", "2-1"}));
  EXPECT_TRUE(DevicesInPortOrder({}).empty());
}

// The index is read as two decimal digits, so PIPE17 gives 17 and not 23. The device part is
// returned whole, GUID included.
TEST(PipeFileNameTest, SplitsDevicePathAndEndpointIndex) {
  const std::string device = Path("vid_0a3c&pid_0004#QV0001");
  EXPECT_EQ(ParsePipeFileName(device + "\\PIPE00"), (PipeName{device, 0}));
  EXPECT_EQ(ParsePipeFileName(device + "\\PIPE01"), (PipeName{device, 1}));
  EXPECT_EQ(ParsePipeFileName(device + "\\PIPE17"), (PipeName{device, 17}));
}

TEST(PipeFileNameTest, RejectsMalformedSuffixes) {
  const std::string device = Path("vid_0a3c&pid_0004#QV0001");
  // The last element is wrapped in std::string because a braced list in a range-for needs elements
  // of one type; a bare literal beside the strings would not compile.
  for (const std::string& name :
       {device, device + "\\PIPE", device + "\\PIPE0", device + "\\PIPE000", device + "\\pipe00", device + "PIPE00",
        device + "\\PIPE0x", device + "/PIPE00", std::string("\\PIPE00")}) {
    EXPECT_FALSE(ParsePipeFileName(name).has_value()) << name;
  }
}

TEST(StatusFromLibusbErrorTest, MapsEachErrorToItsStatus) {
  // Pipe, overflow and I/O errors all end up as kOther, so a caller cannot tell them apart by
  // status. The value -1000 is no libusb code and checks the fallback.
  const std::vector<std::pair<int, IoStatus>> cases = {
      {LIBUSB_SUCCESS, IoStatus::kOk},
      {LIBUSB_ERROR_TIMEOUT, IoStatus::kTimeout},
      {LIBUSB_ERROR_NO_DEVICE, IoStatus::kDeviceGone},
      {LIBUSB_ERROR_ACCESS, IoStatus::kAccessDenied},
      {LIBUSB_ERROR_NOT_FOUND, IoStatus::kNotFound},
      {LIBUSB_ERROR_PIPE, IoStatus::kOther},
      {LIBUSB_ERROR_OVERFLOW, IoStatus::kOther},
      {LIBUSB_ERROR_IO, IoStatus::kOther},
      {LIBUSB_ERROR_BUSY, IoStatus::kBusy},
      {LIBUSB_ERROR_OTHER, IoStatus::kOther},
      {-1000, IoStatus::kOther},
  };
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(StatusFromLibusbError(code), status) << libusb_error_name(code);
  }
}

// Bit 7 of the address gives the direction, so 0x81 is IN and 0x02 is OUT. The low two bits of the
// attributes give the transfer type: bulk is 2, and 2 | 0x0C is 0x0E, whose low bits are still 2.
TEST(EndpointFitsPipeTest, OnlyBulkInServesPipe0AndBulkOutPipe1) {
  constexpr std::uint8_t kBulk = LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK;
  constexpr std::uint8_t kInterrupt = LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT;
  constexpr std::uint8_t kIso = LIBUSB_ENDPOINT_TRANSFER_TYPE_ISOCHRONOUS;
  struct Case {
    int pipe;
    std::uint8_t address;
    std::uint8_t attributes;
    bool fits;
  };
  const std::vector<Case> cases = {
      {0, 0x81, kBulk, true},        {1, 0x02, kBulk, true},
      {0, 0x02, kBulk, false},       {1, 0x81, kBulk, false},  // direction swapped
      {0, 0x81, kInterrupt, false},  {1, 0x02, kIso, false},   // not bulk
      {0, 0x81, kBulk | 0x0C, true},                           // other attribute bits ignored
      {2, 0x83, kBulk, false},       {2, 0x03, kBulk, false},  // no third pipe
      {-1, 0x81, kBulk, false},
  };
  for (const Case& c : cases) {
    // The casts to int make the bytes print as numbers, since a stream writes a uint8_t as a
    // character.
    EXPECT_EQ(EndpointFitsPipe(c.pipe, c.address, c.attributes), c.fits)
        << "pipe " << c.pipe << " address " << int{c.address} << " attributes " << int{c.attributes};
  }
}

}  // namespace
}  // namespace quorvel::usb
