// The connection every operation starts with: the lines a failed one logs,
// and the failure it hands back.
#include "ops_fixture.h"

namespace quorvel::ops {

using link::LinkStatus;
namespace {

struct ConnectCase {
  const char* name;
  usb::IoStatus openStatus;
  bool mendableByRule;
  Failure failure;
  Lines log;
};

TEST(Connect, AFailedConnectionLogsNotFoundAndThePermissionLineWhereTheRuleMendsIt) {
  const std::string notFound(kNotFoundLine);
  const std::string permission(kNoPermissionLine);
  const std::vector<ConnectCase> cases = {
      {"no pipe", usb::IoStatus::kNotFound, true, Failure::kNotFound, {notFound, ""}},
      {"refused, the rule mends it",
       usb::IoStatus::kAccessDenied,
       true,
       Failure::kAccessDenied,
       {notFound, permission, ""}},
      // Windows: another program holds the pipe, which the rule does not mend.
      {"refused, no rule mends it", usb::IoStatus::kAccessDenied, false, Failure::kAccessDenied, {notFound, ""}},
      // The interface claimed or the pipe file opened by another program.
      {"held by another program", usb::IoStatus::kBusy, true, Failure::kBusy, {std::string(kBusyLine), ""}},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE01"] = c.openStatus;
    sim.accessDeniedMendable = c.mendableByRule;
    const Outcome outcome = ops.Erase(request);
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(host.log, c.log);
    EXPECT_EQ(host.events, (Lines{"busy@0", "idle@" + std::to_string(c.log.size())}));
  }
}

TEST(Connect, EachLinkStatusHasItsFailure) {
  const std::pair<LinkStatus, Failure> cases[] = {
      {LinkStatus::kOk, Failure::kNone},
      {LinkStatus::kNotFound, Failure::kNotFound},
      {LinkStatus::kAccessDenied, Failure::kAccessDenied},
      {LinkStatus::kBusy, Failure::kBusy},
      {LinkStatus::kTimeout, Failure::kTimeout},
      {LinkStatus::kDeviceGone, Failure::kDeviceGone},
      {LinkStatus::kShort, Failure::kShortTransfer},
      {LinkStatus::kOther, Failure::kTransferFailed},
  };
  for (const auto& [status, failure] : cases) EXPECT_EQ(FailureOf(status), failure) << usb::IoStatusName(status);
}

}  // namespace
}  // namespace quorvel::ops
