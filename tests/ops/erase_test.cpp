// Erase: the command and packet of each storage, the wait, cancel, faults.
#include "ops_fixture.h"

namespace quorvel::ops {

using link::CartLink;
using link::cmdEraseChr;
using link::cmdErasePrg;
using link::cmdEraseSram;
using link::cmdSetAddress;
using link::LinkStatus;
using link::Storage;
using link::TraitsOf;
namespace {

struct EraseCase {
  Storage storage;
  int bank;
  std::vector<Bytes> wire;
  const char* line;
  int seconds;
};

TEST_F(OpsTest, EraseSendsOneCommandAndWaits) {
  const std::vector<EraseCase> cases = {
      {Storage::kPrg, 4, {{cmdErasePrg}, Bytes(64, 0)}, "PRG Erasing is done.", 45},
      {Storage::kChr, 4, {{cmdEraseChr}, Bytes(64, 0)}, "CHR Erasing is done.", 45},
      {Storage::kSram,
       31,
       {{cmdSetAddress}, AddressPacket(31 * 8192), {cmdEraseSram}, AddressPacket(31 * 8192)},
       "SRAM Erasing is done.",
       2},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.line);
    host = {};
    sim.transfers.clear();
    // Whatever an earlier operation left in the link's address packet.
    ASSERT_EQ(link.ConnectCart(), LinkStatus::kOk);
    ASSERT_EQ(link.SetCartAddress(0x00AAAAAA), LinkStatus::kOk);
    sim.transfers.clear();
    request.storage = c.storage;
    request.sramBank = c.bank;

    EXPECT_EQ(ops.Erase(request).result, Result::kDone);
    EXPECT_EQ(sim.OutTransfers(), c.wire);
    EXPECT_EQ(host.log, (Lines{"Erasing...", c.line, ""}));
    EXPECT_EQ(host.sleeps, c.seconds);
    EXPECT_EQ(host.pumps, c.seconds);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(PhaseTrace(host), (Lines{"+erasing", "-erasing"}));
    ASSERT_EQ(host.reports.size(), static_cast<std::size_t>(c.seconds));
    EXPECT_EQ(host.reports.back().total, c.seconds);
    EXPECT_EQ(host.events, (Lines{"busy@0", "idle@3"}));
  }
  EXPECT_EQ(sim.model.prgErases, 1);
  EXPECT_EQ(sim.model.chrErases, 1);
  EXPECT_EQ(sim.model.sramErases, 1);
}

TEST_F(OpsTest, CancelEndsTheWaitButNotTheLog) {
  request.storage = Storage::kChr;
  host.onSleep = [&](int second) {
    if (second == 9) host.stop().Request(StopReason::kCancel);  // seen by the pump after the tenth second
  };
  EXPECT_EQ(ops.Erase(request).result, Result::kCancelled);  // the command went out, the wait was cut short
  EXPECT_EQ(host.sleeps, 10);
  EXPECT_EQ(host.log, (Lines{"Erasing...", "CHR Erasing is done.", ""}));
  EXPECT_TRUE(host.stop().requested());  // Write relies on it
  EXPECT_EQ(host.progress.back(), 100);
}

// A front end may follow the closing line of a wait cut short with a line
// of its own, which is then the outcome's; a cancel in the last second's pump
// counts as cut short, as that second may have been.
TEST(EraseCutShort, TheFrontEndsLineFollowsTheClosingLine) {
  struct SayingHost : testing::RecordingHost {
    std::vector<Storage> asked;
    std::string EraseCutShortLine(Storage storage) override {
      asked.push_back(storage);
      return "cut short";
    }
  };
  const struct Case {
    const char* name;
    std::optional<int> cancelAtSecond;  // from 0
    Result result;
  } cases[] = {
      {"cancelled in the tenth second", 9, Result::kCancelled},
      {"cancelled in the last second", 44, Result::kCancelled},
      {"not cancelled", std::nullopt, Result::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimulatedCartridge sim;
    SayingHost host;
    CartLink link{sim};
    CartOperations ops{host, link};
    OperationRequest request;
    request.storage = Storage::kChr;
    host.onSleep = [&](int second) {
      if (second == c.cancelAtSecond) host.stop().Request(StopReason::kCancel);
    };
    const Outcome outcome = ops.Erase(request);
    EXPECT_EQ(outcome.result, c.result);
    const bool cut = c.result == Result::kCancelled;
    EXPECT_EQ(outcome.errorLine, cut ? "cut short" : "");
    EXPECT_EQ(host.asked, cut ? std::vector<Storage>{Storage::kChr} : std::vector<Storage>{});
    EXPECT_EQ(host.log, cut ? (Lines{"Erasing...", "CHR Erasing is done.", "cut short", ""})
                            : (Lines{"Erasing...", "CHR Erasing is done.", ""}));
  }
}

TEST_F(OpsTest, EraseWithoutCartridgeLogsOnlyTheConnection) {
  sim.devices.clear();
  EXPECT_EQ(ops.Erase(request).failure, Failure::kNotFound);
  EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
  EXPECT_TRUE(host.progress.empty());
  EXPECT_TRUE(host.phases.empty());
}

TEST_F(OpsTest, AnEraseCommandThatFailsSkipsTheWait) {
  for (Storage storage : {Storage::kPrg, Storage::kSram}) {
    SCOPED_TRACE(TraitsOf(storage).name);
    OpsRig rig;  // a link that no failure has put in doubt yet
    rig.request.storage = storage;
    rig.sim.failAfterTransfers = 0;
    const Outcome outcome = rig.ops.Erase(rig.request);
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, Failure::kTimeout);
    EXPECT_EQ(rig.host.log, (Lines{"Erasing...", "Error: the cartridge stopped answering.", ""}));
    EXPECT_EQ(rig.host.sleeps, 0);
    ASSERT_FALSE(rig.host.progress.empty());
    EXPECT_EQ(rig.host.progress.back(), 100);
  }
}

}  // namespace
}  // namespace quorvel::ops
