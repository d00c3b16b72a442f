// A cartridge left out of step: a transfer that failed between a command
// byte and its payload leaves the cartridge waiting for that payload, and it
// swallows what comes next. After such a failure every operation begins with
// the echo of a fresh pattern, and refuses while it comes back wrong.
#include <algorithm>
#include <functional>
#include <optional>

#include "ops_fixture.h"

namespace quorvel::ops {

using link::cmdEchoFetch;
using link::cmdEchoLoad;
using link::cmdReadSram;
using link::cmdSetAddress;
using link::cmdWriteSram;
using link::kPacketSize;
using link::StepState;
using link::Storage;
namespace {

const Lines kOutOfStep = {std::string(kOutOfStepLine), ""};

// SRAM whose banks all differ, so that bytes from the wrong bank show.
void FillBanks(testing::CartridgeModel& model) {
  for (std::size_t i = 0; i < model.sram.size(); ++i) model.sram[i] = static_cast<std::uint8_t>(i * 7 + i / 8192);
}

// A write to SRAM bank 5 whose first block's payload is lost after its
// command byte went out: the cartridge is left waiting for 2048 bytes.
// Transfers: the address (0-1), the block's command byte (2), its payload (3).
void LeaveWaitingForABlock(OpsRig& rig, const std::string& image) {
  rig.request.storage = Storage::kSram;
  rig.request.sramBank = 5;
  rig.request.eraseOnWriting = false;
  rig.host.openAnswers = {image};
  rig.sim.failAfterTransfers = rig.sim.transferCount + 3;
  ASSERT_EQ(rig.ops.WriteFile(rig.request).outcome.failure, Failure::kTimeout);
  rig.sim.failAfterTransfers.reset();
  ASSERT_EQ(rig.sim.model.pendingCommand, cmdWriteSram);
  ASSERT_EQ(rig.link.Step(), StepState::kMayBeOutOfStep);
  rig.host = {};
  rig.sim.transfers.clear();
}

// What went out after the echo: the commands of the operation itself.
std::vector<std::uint8_t> CommandsAfterTheEcho(const testing::SimulatedCartridge& sim) {
  std::vector<std::uint8_t> commands;
  const std::vector<Bytes> out = sim.OutTransfers();
  for (std::size_t i = 3; i < out.size(); ++i)
    if (out[i].size() == 1) commands.push_back(out[i][0]);
  return commands;
}

TEST_F(OpsTest, AReadAfterAFailureMidCommandIsNeverDoneWithAnotherBanksBytes) {
  FillBanks(sim.model);
  LeaveWaitingForABlock(*this, WriteFile("save.srm", Bytes(8192, 0x42)));

  // Without the echo first, the address command would be swallowed by the
  // waiting write and the read would return bank 5's bytes as bank 2's.
  request.storage = Storage::kSram;
  request.sramBank = 2;
  host.saveAnswers = {PathOf("bank2.srm")};
  const Outcome refused = ops.Read(request);
  EXPECT_EQ(refused.result, Result::kFailed);
  EXPECT_EQ(refused.failure, Failure::kOutOfStep);
  EXPECT_EQ(host.log, kOutOfStep);
  EXPECT_TRUE(host.savePresets.empty()) << "the dialog came after the refusal";
  EXPECT_TRUE(CommandsAfterTheEcho(sim).empty());
  EXPECT_EQ(link.Step(), StepState::kMayBeOutOfStep);

  // The refused echo took the cartridge back in step; the next Read checks
  // again, then reads as it always does.
  host = {};
  request.storage = Storage::kSram;
  request.sramBank = 2;
  host.saveAnswers = {PathOf("bank2.srm")};
  sim.transfers.clear();
  EXPECT_TRUE(ops.Read(request).done());
  EXPECT_EQ(ReadFile(PathOf("bank2.srm")), Bytes(sim.model.sram.begin() + 2 * 8192, sim.model.sram.begin() + 3 * 8192));
  EXPECT_EQ(CommandsAfterTheEcho(sim),
            (std::vector<std::uint8_t>{cmdSetAddress, cmdReadSram, cmdReadSram, cmdReadSram, cmdReadSram}));
  EXPECT_EQ(link.Step(), StepState::kInStep);

  // In step once more, Read's wire is its own again.
  sim.transfers.clear();
  host.saveAnswers = {PathOf("again.srm")};
  EXPECT_TRUE(ops.Read(request).done());
  EXPECT_EQ(sim.OutTransfers().front(), Bytes{cmdSetAddress});
}

TEST_F(OpsTest, EveryOperationRefusesWhileTheEchoComesBackWrong) {
  struct Case {
    const char* name;
    std::function<Outcome(OpsRig&)> run;
    Lines log = kOutOfStep;
  };
  const std::string image = WriteFile("image.bin", Pattern(5000));
  const std::vector<Case> cases = {
      {"Read",
       [&](OpsRig& r) {
         r.host.saveAnswers = {PathOf("dump.bin")};
         return r.ops.Read(r.request);
       }},
      {"Erase", [](OpsRig& r) { return r.ops.Erase(r.request); }},
      // Write from a file names it first and closes with its own empty line,
      // as after any failed connection.
      {"Write with its erase",
       [&](OpsRig& r) {
         r.host.openAnswers = {image};
         return r.ops.WriteFile(r.request).outcome;
       },
       {"Open file: " + image, std::string(kOutOfStepLine), "", ""}},
      {"Write from bytes", [](OpsRig& r) { return r.ops.WriteImage(r.request, Pattern(5000), "image"); }},
      {"Verify", [](OpsRig& r) { return r.ops.VerifyImage(r.request, Pattern(5000), "image"); }},
      {"ReadInto",
       [](OpsRig& r) {
         Bytes bank(8192);
         return r.ops.ReadInto(r.request, bank);
       }},
      {"BlankCheck", [](OpsRig& r) { return r.ops.BlankCheck(r.request).outcome; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    LeaveWaitingForABlock(rig, image);
    const testing::CartridgeModel before = rig.sim.model;
    // An echo that keeps coming back changed: whatever the cartridge does,
    // nothing goes out after it.
    rig.sim.corruptEchoByte = 17;
    rig.request.storage = Storage::kChr;
    for (int attempt = 0; attempt < 2; ++attempt) {
      rig.host.log.clear();
      rig.sim.transfers.clear();
      const Outcome outcome = c.run(rig);
      EXPECT_EQ(outcome.result, Result::kFailed);
      EXPECT_EQ(outcome.failure, Failure::kOutOfStep);
      EXPECT_EQ(outcome.bytesDone, 0);
      EXPECT_EQ(rig.host.log, c.log);
      EXPECT_TRUE(CommandsAfterTheEcho(rig.sim).empty());
    }
    EXPECT_EQ(rig.sim.model.chr, before.chr);
    EXPECT_EQ(rig.sim.model.chrErases, before.chrErases);
    EXPECT_FALSE(rig.host.busy);

    // Once the echo comes back right, the operation runs.
    rig.sim.corruptEchoByte.reset();
    rig.host.log.clear();
    EXPECT_NE(c.run(rig).failure, Failure::kOutOfStep);
    EXPECT_EQ(rig.link.Step(), StepState::kInStep);
  }
}

TEST_F(OpsTest, AnEchoFirstWhoseTransferFailsSaysSoAndKeepsTheDoubt) {
  LeaveWaitingForABlock(*this, WriteFile("save.srm", Bytes(8192, 0x42)));
  sim.failAfterTransfers = sim.transferCount + 1;  // the pattern after the load command
  const Outcome outcome = ops.Erase(request);
  EXPECT_EQ(outcome.failure, Failure::kTimeout);
  EXPECT_EQ(host.log, (Lines{std::string(kTransferErrorLine), ""}));
  EXPECT_EQ(sim.model.prgErases, 0);
  EXPECT_EQ(link.Step(), StepState::kMayBeOutOfStep);
}

TEST_F(OpsTest, DetectIsItsOwnEchoAndLeavesTheLinkAsItsResultSays) {
  // A good Detect puts the link in step; a wrong echo puts it in doubt, and
  // the next operation but Detect begins with an echo of its own.
  EXPECT_TRUE(ops.Detect().done());
  EXPECT_EQ(LoadedPatterns(sim).size(), 1u);
  EXPECT_EQ(link.Step(), StepState::kInStep);

  sim.corruptEchoByte = 3;
  EXPECT_EQ(ops.Detect().failure, Failure::kNoEcho);
  EXPECT_EQ(link.Step(), StepState::kMayBeOutOfStep);
  sim.corruptEchoByte.reset();

  sim.transfers.clear();
  host = {};
  host.saveAnswers = {PathOf("dump.bin")};
  request.storage = Storage::kSram;
  EXPECT_TRUE(ops.Read(request).done());
  const std::vector<Bytes> out = sim.OutTransfers();
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
  EXPECT_EQ(out[2], Bytes{cmdEchoFetch});
  EXPECT_EQ(out[3], Bytes{cmdSetAddress});
}

TEST(EchoFirst, DetectInDoubtSendsItsOwnPatternAloneAndSaysNotFound) {
  // Whatever put the link in doubt, Detect is one load and one fetch of its
  // own pattern: a changed echo reads "Quorvel is not found!", never the
  // out-of-step refusal, and keeps the doubt; a right one ends it.
  struct Case {
    const char* name;
    std::optional<int> corruptEchoByte;
    Result result;
    Failure failure;
    Lines log;
    StepState after;
  };
  const std::vector<Case> cases = {
      {"echo changed",
       17,
       Result::kFailed,
       Failure::kNoEcho,
       {"Quorvel is not found!", ""},
       StepState::kMayBeOutOfStep},
      {"echo right", std::nullopt, Result::kDone, Failure::kNone, {"Quorvel is present!", ""}, StepState::kInStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    OpsRig twin;  // a run that was never in doubt: the pattern Detect sends first
    ASSERT_TRUE(twin.ops.Detect().done());
    rig.link.MarkMayBeOutOfStep();
    rig.sim.corruptEchoByte = c.corruptEchoByte;
    const Outcome outcome = rig.ops.Detect();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(rig.host.log, c.log);
    EXPECT_EQ(rig.sim.OutTransfers(), twin.sim.OutTransfers());
    EXPECT_EQ(LoadedPatterns(rig.sim), LoadedPatterns(twin.sim));
    EXPECT_EQ(rig.link.Step(), c.after);
  }
}

TEST(EchoFirst, ItsPatternsAreFreshInEveryRunWhereDetectsRepeat) {
  // Two runs of the program: two operations objects, each with a new link.
  // Detect's patterns follow the same sequence in both; the echo first's
  // must not, or the echo a swallowed load left in the last run would match.
  std::vector<Bytes> detects;
  std::vector<Bytes> checks;
  for (int run = 0; run < 2; ++run) {
    OpsRig rig;
    ASSERT_TRUE(rig.ops.Detect().done());
    detects.push_back(LoadedPatterns(rig.sim).back());
    Bytes bank(8192);
    rig.request.storage = Storage::kSram;
    rig.link.MarkMayBeOutOfStep();                            // as a new run of the terminal program starts
    ASSERT_TRUE(rig.ops.ReadInto(rig.request, bank).done());  // begins with the echo: the link is in doubt
    checks.push_back(LoadedPatterns(rig.sim).back());
  }
  EXPECT_EQ(detects[0], detects[1]);
  EXPECT_NE(checks[0], checks[1]);
  for (const Bytes& pattern : checks) {
    EXPECT_EQ(pattern.size(), kPacketSize);
    EXPECT_EQ(std::count(pattern.begin(), pattern.end(), 0xFF), 0);
    EXPECT_NE(pattern, detects[0]);
  }
}

}  // namespace
}  // namespace quorvel::ops
