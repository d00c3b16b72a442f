// Write: the image on the wire and in the cartridge, the nested erase, the
// log of each path, cancel and faults.
#include <algorithm>
#include <functional>

#include "ops_fixture.h"

namespace quorvel::ops {

using link::cmdSetAddress;
using link::cmdWriteChr;
using link::cmdWritePrg;
using link::cmdWriteSram;
using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankSize;
using link::Storage;
namespace {

TEST_F(OpsTest, WriteWithEraseProgramsTheImageAndPadsTheLastBlock) {
  const Bytes image = Pattern(3000, 9);
  const std::string path = WriteFile("game.prg", image);
  sim.model.prg.assign(kFlashSize, 0x00);  // not blank: the erase must run first
  host.openAnswers = {path};

  const Outcome outcome = ops.WriteFile(request).outcome;
  EXPECT_EQ(outcome.result, Result::kDone);
  EXPECT_EQ(outcome.bytesDone, 4096);
  EXPECT_EQ(host.log, (Lines{"Open file: " + path, "Time is 12:34:56", "Erasing...", "PRG Erasing is done.", "",
                             "Writing...", "Write size 4096 is done.", "Time is 12:34:56", ""}));
  // Busy from the start to the outermost end: the nested erase's end shows nothing.
  EXPECT_EQ(host.events, (Lines{"busy@0", "open@0", "idle@9"}));
  EXPECT_EQ(PhaseTrace(host), (Lines{"+erasing", "-erasing", "+writing", "-writing"}));
  ASSERT_EQ(host.reports.size(), 45u + 2u);  // the erase's seconds, then one before each block
  EXPECT_EQ(host.reports.back().phase, Phase::kWriting);
  EXPECT_EQ(host.reports.back().done, 2048);
  EXPECT_EQ(host.reports.back().total, 3000);

  Bytes expected = image;
  expected.resize(2 * kBlockSize, 0xFF);
  EXPECT_EQ(Bytes(sim.model.prg.begin(), sim.model.prg.begin() + 2 * kBlockSize), expected);
  const std::vector<Bytes> out = sim.OutTransfers();
  EXPECT_EQ(out.back(), Bytes(expected.begin() + kBlockSize, expected.end()));  // 0xFF on the wire, too
  EXPECT_EQ(CommandCount(cmdWritePrg), 2);
  EXPECT_EQ(sim.model.prgErases, 1);
  EXPECT_EQ(sim.protocolErrors, 0);
}

TEST_F(OpsTest, WriteWithoutEraseFillsAnSramBank) {
  const Bytes image = Pattern(8192, 4);
  host.openAnswers = {WriteFile("save.srm", image)};
  request.storage = Storage::kSram;
  request.sramBank = 5;
  request.eraseOnWriting = false;

  EXPECT_TRUE(ops.WriteFile(request).outcome.done());
  EXPECT_EQ(host.log.size(), 6u);
  EXPECT_EQ(host.log[2], "Writing...");
  EXPECT_EQ(host.log[3], "Write size 8192 is done.");
  const std::vector<Bytes> out = sim.OutTransfers();
  EXPECT_EQ(out[0], Bytes{cmdSetAddress});
  EXPECT_EQ(out[1], AddressPacket(5 * 8192));
  EXPECT_EQ(CommandCount(cmdWriteSram), 4);
  EXPECT_EQ(sim.model.sramErases, 0);
  EXPECT_EQ(Bytes(sim.model.sram.begin() + 5 * 8192, sim.model.sram.begin() + 6 * 8192), image);
  EXPECT_EQ(sim.model.sram[4 * 8192 + 8191], 0);
  EXPECT_EQ(sim.model.sram[6 * 8192], 0);
}

TEST_F(OpsTest, WriteCancelledDialogDoesNothing) {
  const Outcome outcome = ops.WriteFile(request).outcome;
  EXPECT_EQ(outcome.result, Result::kRefused);
  EXPECT_EQ(outcome.failure, Failure::kNoFileChosen);
  EXPECT_TRUE(host.log.empty());
  EXPECT_TRUE(sim.openedNames.empty());
  EXPECT_EQ(host.events, (Lines{"busy@0", "open@0", "idle@0"}));
}

TEST_F(OpsTest, WriteWithoutCartridgeAddsItsOwnEmptyLine) {
  sim.devices.clear();
  const std::string path = WriteFile("x.bin", Pattern(10));
  host.openAnswers = {path};
  EXPECT_EQ(ops.WriteFile(request).outcome.failure, Failure::kNotFound);
  EXPECT_EQ(host.log, (Lines{"Open file: " + path, "Quorvel is not found!", "", ""}));
}

TEST_F(OpsTest, AnUnreadableImageErasesNothing) {
  const std::vector<std::string> paths = {PathOf("missing.bin"), dir.string()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    host = {};
    host.openAnswers = {path};
    const int before = sim.transferCount;
    const Outcome outcome = ops.WriteFile(request).outcome;
    EXPECT_EQ(outcome.result, Result::kRefused);
    EXPECT_EQ(outcome.failure, Failure::kImageUnreadable);
    EXPECT_EQ(host.log, (Lines{"Open file: " + path, "Time is 12:34:56", "Error: cannot read file " + path, ""}));
    EXPECT_EQ(sim.transferCount, before);
    EXPECT_EQ(sim.model.prgErases, 0);
  }
}

struct SizeRefusal {
  const char* name;
  Storage storage;
  int bank;
  std::string file;  // a name in the test's folder, or a device path
  std::size_t size;  // of the file written under that name
  std::string line;  // with P for the path
  Failure failure = Failure::kImageTooLarge;
};

TEST_F(OpsTest, AnImageThatDoesNotFitItsStorageErasesAndSendsNothing) {
  std::vector<SizeRefusal> cases = {
      {"empty", Storage::kPrg, 0, "empty.bin", 0, "Error: P is empty.", Failure::kImageEmpty},
      {"one byte past an SRAM bank", Storage::kSram, 0, "C.bin", 9000,
       "Error: P is larger than the storage (8192 bytes)."},
      {"the last bank would wrap to bank 0", Storage::kSram, 31, "C.bin", 10240,
       "Error: P is larger than the storage (8192 bytes)."},
      {"one byte past the PRG flash", Storage::kPrg, 0, "big.prg", kFlashSize + 1,
       "Error: P is larger than the storage (8388608 bytes)."},
      {"one byte past the CHR flash", Storage::kChr, 0, "big.chr", kFlashSize + 1,
       "Error: P is larger than the storage (8388608 bytes)."},
  };
  // An endless source is read no further than one byte past the storage.
  if (std::filesystem::exists("/dev/zero"))
    cases.push_back(
        {"endless", Storage::kPrg, 0, "/dev/zero", 0, "Error: P is larger than the storage (8388608 bytes)."});
  const Bytes sramBefore = Pattern(sim.model.sram.size(), 5);
  for (const SizeRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    sim.model.sram = sramBefore;
    const std::string path = c.file.starts_with("/dev/") ? c.file : WriteFile(c.file, Bytes(c.size, 0x11));
    host.openAnswers = {path};
    request.storage = c.storage;
    request.sramBank = c.bank;

    const Outcome outcome = ops.WriteFile(request).outcome;
    EXPECT_EQ(outcome.result, Result::kRefused);
    EXPECT_EQ(outcome.failure, c.failure);
    std::string line = c.line;
    line.replace(line.find('P'), 1, path);
    EXPECT_EQ(host.log, (Lines{"Open file: " + path, "Time is 12:34:56", line, ""}));
    EXPECT_TRUE(sim.transfers.empty());  // connected, and then nothing on the wire
    EXPECT_EQ(sim.model.prgErases + sim.model.chrErases + sim.model.sramErases, 0);
    EXPECT_TRUE(sim.model.sram == sramBefore);
    EXPECT_FALSE(host.busy);
  }
}

TEST_F(OpsTest, AnImageOfExactlyOneBankFillsTheLastBankAndHandsBackWhatWasSent) {
  const Bytes image = Pattern(kSramBankSize, 6);
  sim.model.sram.assign(sim.model.sram.size(), 0x5A);
  host.openAnswers = {WriteFile("last.srm", image)};
  request.storage = Storage::kSram;
  request.sramBank = 31;
  request.eraseOnWriting = false;

  const WrittenFile written = ops.WriteFile(request);
  EXPECT_TRUE(written.outcome.done());
  EXPECT_EQ(written.image, image);
  EXPECT_EQ(Bytes(sim.model.sram.end() - kSramBankSize, sim.model.sram.end()), image);
  EXPECT_EQ(std::count(sim.model.sram.begin(), sim.model.sram.end() - kSramBankSize, 0x5A),
            static_cast<std::ptrdiff_t>(sim.model.sram.size() - kSramBankSize));
}

TEST_F(OpsTest, CancelDuringTheEraseStopsTheWriteBeforeItsFirstBlock) {
  host.openAnswers = {WriteFile("game.chr", Pattern(20000))};
  request.storage = Storage::kChr;
  host.onSleep = [&](int second) {
    if (second == 3) host.stop().Request(StopReason::kCancel);
  };
  EXPECT_EQ(ops.WriteFile(request).outcome.result, Result::kCancelled);
  EXPECT_EQ(host.log, (Lines{host.log[0], "Time is 12:34:56", "Erasing...", "CHR Erasing is done.", "", "Writing...",
                             "Write size 0 is done.", "Time is 12:34:56", ""}));
  EXPECT_EQ(CommandCount(cmdWriteChr), 0);
  EXPECT_EQ(host.events, (Lines{"busy@0", "open@0", "idle@9"}));
}

TEST_F(OpsTest, CancelDuringTheBlocksStopsAfterTheBlockUnderWay) {
  host.openAnswers = {WriteFile("game.prg", Pattern(10 * kBlockSize))};
  request.eraseOnWriting = false;
  host.onPump = [&](int pump) {
    if (pump == 2) host.stop().Request(StopReason::kCancel);
  };
  const Outcome outcome = ops.WriteFile(request).outcome;
  EXPECT_EQ(outcome.result, Result::kCancelled);
  EXPECT_EQ(outcome.bytesDone, 6144);
  EXPECT_EQ(host.log[3], "Write size 6144 is done.");
  EXPECT_EQ(CommandCount(cmdWritePrg), 3);
}

struct WriteFault {
  const char* name;
  std::function<void(testing::SimulatedCartridge&)> inject;
  Lines tail;  // the log from "Writing..." on, with the erase's entry before it
  Failure failure;
};

TEST(WriteFaults, NoFailureIsReportedAsSuccess) {
  const std::string error = "Error: the cartridge stopped answering.";
  // Erase: command and packet are transfers 0-1; Write's address 2-3; block k 4+2k, 5+2k.
  const std::vector<WriteFault> cases = {
      {"unplugged after two blocks",
       [](auto& s) { s.vanishAfterTransfers = 8; },
       {"Writing...", error, "Write size 4096 is done."},
       Failure::kDeviceGone},
      {"a block times out",
       [](auto& s) { s.failAfterTransfers = 5; },
       {"Writing...", error, "Write size 0 is done."},
       Failure::kTimeout},
      {"the address times out",
       [](auto& s) { s.failAfterTransfers = 2; },
       {"Writing...", error, "Write size 0 is done."},
       Failure::kTimeout},
      {"the erase fails: nothing is written",
       [](auto& s) { s.failAfterTransfers = 0; },
       {"Writing...", "Write size 0 is done."},
       Failure::kTimeout},
  };
  for (const WriteFault& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    auto& [sim, host, link, ops, request] = rig;
    testing::TempFolder temp("quorvel-write-fault");
    host.openAnswers = {temp.WriteFile("image.bin", Bytes(5 * kBlockSize, 'x'))};
    c.inject(sim);

    const Outcome outcome = ops.WriteFile(request).outcome;
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, c.failure);
    Lines tail(host.log.begin() + 5, host.log.end() - 2);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(host.log.back(), "");
    EXPECT_FALSE(host.busy);
  }
}

}  // namespace
}  // namespace quorvel::ops
