// The pieces behind --device, --json and --dat: which cartridge a word
// names, the report's JSON, and the lines that say what a DAT lookup found.
#include <gtest/gtest.h>

#include <cctype>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/json_report.h"

namespace quorvel::cli {

using ops::Failure;
using ops::Outcome;
using ops::Result;
namespace {

// Builds a device path whose fields are separated by '#'. The instance is the third field, so a
// test varies only the part that the serial number is taken from.
std::string CartPath(const std::string& instance) {
  return "\\\\?\\usb#vid_0a3c&pid_0004#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// The serial number as the platform listed it, never read from the path;
// for a device without one its port, marked; its files' name beside it.
TEST(DeviceChoice, TheSerialIsTheListedOneElseThePort) {
  const struct Case {
    usb::DeviceInfo device;
    const char* serial;
    const char* fileName;
  } cases[] = {
      {{CartPath("QV0001"), "QV0001", "1-2"}, "QV0001", "QV0001"},
      {{CartPath("&1-4.2"), "", "1-4.2"}, "&1-4.2", "port 1-4.2"},
      {{CartPath("A%231"), "A#1", "1-1"}, "A#1", "A%231"},
      {{CartPath("5&2f3a1b&0&1"), "", "5&2f3a1b&0&1"}, "&5&2f3a1b&0&1", "port 5%262f3a1b%260%261"},
      {{"xx vid_0a3c&pid_0004 yy", "", ""}, "-", "unknown cartridge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.path);
    const std::vector<AttachedCartridge> carts = DescribeCartridges({c.device});
    ASSERT_EQ(carts.size(), 1u);
    EXPECT_EQ(carts[0].serial, c.serial);
    EXPECT_EQ(carts[0].path, c.device.path);
    EXPECT_EQ(carts[0].fileName, c.fileName);
  }
}

TEST(DeviceChoice, AWordNamesACartridgeBySerialPathOrNumber) {
  // The second cartridge's serial number is the first one's number.
  const std::vector<AttachedCartridge> carts =
      DescribeCartridges({{CartPath("QV0001"), "QV0001", ""}, {CartPath("1"), "1", ""}, {CartPath("&1-3"), "", "1-3"}});
  ASSERT_EQ(carts.size(), 3u);
  EXPECT_EQ(carts[2].number, 3);
  EXPECT_EQ(carts[2].serial, "&1-3");
  const std::vector<std::pair<std::string, int>> cases = {
      {"QV0001", 1}, {CartPath("&1-3"), 3},
      {"&1-3", 3},   {"1", 2},  // a serial number wins over a number
      {"2", 2},      {"3", 3},
      {"4", 0},      {"0", 0},
      {"-1", 0},     {"2x", 0},
      {"qv0001", 0}, {"", 0},
  };
  for (const auto& [word, number] : cases) {
    SCOPED_TRACE(word);
    const std::optional<AttachedCartridge> chosen = ChooseCartridge(carts, word);
    EXPECT_EQ(chosen ? chosen->number : 0, number);
  }
  EXPECT_FALSE(ChooseCartridge({}, "1"));
}

TEST(JsonReport, AFailedVerifyCarriesItsKindAddressAndLine) {
  CommandReport report;
  report.command = "verify";
  Outcome mismatch = Outcome::Failed(Failure::kMismatch, "Verify failed at address 0x2345", 4096);
  mismatch.firstDifference = 0x2345;
  ReportOutcome(report, mismatch);
  report.exitStatus = 1;
  report.bytes = 4096;
  report.device = "QV0001";
  // A command's own field may not stand in for a common one.
  report.extra = nlohmann::json{{"first_address", 9029}, {"exit_status", 0}};
  const nlohmann::json parsed = nlohmann::json::parse(ReportLine(report));
  EXPECT_EQ(parsed.at("command"), "verify");
  EXPECT_EQ(parsed.at("exit_status"), 1);
  EXPECT_EQ(parsed.at("outcome").at("result"), "failed");
  EXPECT_EQ(parsed.at("outcome").at("failure"), "mismatch");
  EXPECT_EQ(parsed.at("outcome").at("first_difference"), 0x2345);
  EXPECT_EQ(parsed.at("error").at("kind"), "mismatch");
  EXPECT_EQ(parsed.at("error").at("text"), "Verify failed at address 0x2345");
  EXPECT_EQ(parsed.at("device"), "QV0001");
  EXPECT_EQ(parsed.at("first_address"), 9029);
  EXPECT_EQ(parsed.at("checksums"), nlohmann::json::array());
}

// The reports of --all are copied and moved as a vector grows: each keeps its
// own fields.
TEST(JsonReport, EachCopyOfAReportHasFieldsOfItsOwn) {
  CommandReport first;
  EXPECT_TRUE(first.extra.json().is_null());
  first.extra["file"] = "a.nes";
  CommandReport second = first;
  second.extra["file"] = "b.nes";
  second.extra["blank"] = true;
  EXPECT_EQ(first.extra.json(), (nlohmann::json{{"file", "a.nes"}}));
  first = second;
  second.extra["file"] = "c.nes";
  EXPECT_EQ(first.extra.json(), (nlohmann::json{{"file", "b.nes"}, {"blank", true}}));
  const CommandReport moved = std::move(second);
  EXPECT_EQ(moved.extra.json().at("file"), "c.nes");
  EXPECT_EQ(nlohmann::json::parse(ReportLine(moved)).at("file"), "c.nes");
}

TEST(JsonReport, ErrorKindsOfOutcomes) {
  const std::vector<std::tuple<Result, Failure, std::string>> cases = {
      {Result::kDone, Failure::kNone, ""},
      {Result::kCancelled, Failure::kNone, "interrupted"},
      // A refusal names its fault as a failure of that fault would.
      {Result::kRefused, Failure::kImageTooLarge, "file-too-large"},
      {Result::kRefused, Failure::kNone, "refused"},
      {Result::kFailed, Failure::kNotFound, "not-found"},
      {Result::kFailed, Failure::kDeviceGone, "device-gone"},
      {Result::kFailed, Failure::kTimeout, "timeout"},
      {Result::kFailed, Failure::kNone, "failed"},
  };
  for (const auto& [result, failure, kind] : cases) {
    Outcome outcome;
    outcome.result = result;
    outcome.failure = failure;
    EXPECT_EQ(ErrorKindOf(outcome), kind) << kind;
  }
}

TEST(JsonReport, ANameThatIsNotUtf8IsReplacedNotThrown) {
  CommandReport report;
  report.command = "info";
  report.exitStatus = 1;
  report.errorKind = "file-unreadable";
  // In UTF-8, 0xE9 opens a three-byte sequence, but a '.' follows, so the text is invalid, and
  // nlohmann's dump throws on that by default. The one bad byte becomes U+FFFD, the bytes EF BF BD
  // expected below.
  report.errorText = "Error: cannot read file caf\xe9.nes";
  std::string line;
  ASSERT_NO_THROW(line = ReportLine(report));
  EXPECT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(nlohmann::json::parse(line).at("error").at("text"), "Error: cannot read file caf\xef\xbf\xbd.nes");
}

TEST(DatLookup, TheAnswerAsJson) {
  // Without a match the game is null, not an empty string.
  EXPECT_EQ(DatMatchJson({DatMatch::Kind::kNotInDat, ""}),
            (nlohmann::json{{"game", nullptr}, {"in_dat", false}, {"bad_dump", false}}));
  // A bad dump still counts as found: in_dat stays true and the name is kept.
  EXPECT_EQ(DatMatchJson({DatMatch::Kind::kBadDump, "A (USA)"}),
            (nlohmann::json{{"game", "A (USA)"}, {"in_dat", true}, {"bad_dump", true}}));
}

}  // namespace
}  // namespace quorvel::cli
