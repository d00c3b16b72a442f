// The operations on a whole storage without a file: BlankCheck's counts and
// lines, ReadInto and ReadRange, and Write from bytes in hand, on the wire and in the
// cartridge, with their faults and cancel.
#include "ops_fixture.h"

namespace quorvel::ops {

using link::cmdEchoLoad;
using link::cmdReadChr;
using link::cmdSetAddress;
using link::cmdWriteChr;
using link::kBlockSize;
using link::kFlashSize;
using link::Storage;
using link::TraitsOf;
namespace {

TEST_F(OpsTest, BlankCheckCountsTheBytesThatAreNotErased) {
  struct Case {
    const char* name;
    Storage storage;
    int bank;
    std::function<void(testing::CartridgeModel&)> prepare;
    std::int64_t notBlank;
    std::optional<std::uint32_t> first;
    std::string line;
  } cases[] = {
      {"erased PRG", Storage::kPrg, 0, [](testing::CartridgeModel&) {}, 0, std::nullopt, "PRG is blank."},
      // The flash's last byte is read too.
      {"CHR with two bytes", Storage::kChr, 0,
       [](testing::CartridgeModel& m) {
         m.chr[0x10] = 0xFE;
         m.chr[kFlashSize - 1] = 0x00;
       },
       2, 0x10, "CHR is not blank: 2 bytes are not 0xFF, the first at address 0x10."},
      // The address is the cartridge's: the bank's start added.
      {"SRAM bank 5, all zero", Storage::kSram, 5, [](testing::CartridgeModel&) {}, 8192, 5 * 8192,
       "SRAM is not blank: 8192 bytes are not 0xFF, the first at address 0xa000."},
      {"SRAM bank 31, erased", Storage::kSram, 31,
       [](testing::CartridgeModel& m) { std::fill(m.sram.begin() + 31 * 8192, m.sram.end(), 0xFF); }, 0, std::nullopt,
       "SRAM is blank."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    c.prepare(rig.sim.model);
    rig.request.storage = c.storage;
    rig.request.sramBank = c.bank;
    const auto [outcome, count] = rig.ops.BlankCheck(rig.request);
    // Read to the end either way; only a blank storage passes.
    EXPECT_EQ(outcome.done(), c.notBlank == 0);
    EXPECT_EQ(outcome.failure, c.notBlank == 0 ? Failure::kNone : Failure::kNotBlank);
    EXPECT_EQ(outcome.errorLine, c.notBlank == 0 ? "" : c.line);
    EXPECT_EQ(outcome.bytesDone, TraitsOf(c.storage).size);
    EXPECT_EQ(count.bytesChecked, TraitsOf(c.storage).size);
    EXPECT_EQ(count.notBlank, c.notBlank);
    EXPECT_EQ(count.firstNotBlank, c.first);
    EXPECT_EQ(rig.host.log, (Lines{c.line, ""}));
    // After the echo first (load, pattern, fetch): the address.
    const std::vector<Bytes> out = rig.sim.OutTransfers();
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
    EXPECT_EQ(out[3], Bytes{cmdSetAddress});
    EXPECT_EQ(out[4], AddressPacket(c.storage == Storage::kSram ? c.bank * 8192u : 0));
    // Nothing is erased or written by a check.
    EXPECT_EQ(rig.sim.model.prgErases + rig.sim.model.chrErases + rig.sim.model.sramErases, 0);
    EXPECT_EQ(rig.sim.protocolErrors, 0);
  }
}

TEST_F(OpsTest, BlankCheckThatDoesNotReadEverythingSaysNothingOfBlankness) {
  request.storage = Storage::kSram;
  // Transfers 0-3 are the echo first, 4-5 set the address; block 0 is 6-7,
  // block 1 is 8-9.
  sim.failAfterTransfers = 9;
  const BlankCheckResult failed = ops.BlankCheck(request);
  EXPECT_EQ(failed.outcome.result, Result::kFailed);
  EXPECT_EQ(failed.outcome.failure, Failure::kTimeout);
  EXPECT_EQ(failed.count.bytesChecked, 2048);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));

  OpsRig cancelled;
  cancelled.host.onPump = [&](int pump) {
    if (pump == 2) cancelled.host.stop().Request(StopReason::kCancel);
  };
  const BlankCheckResult stopped = cancelled.ops.BlankCheck(cancelled.request);
  // The block whose pump cancelled is still read: the loop tests the stop
  // before the next one.
  EXPECT_EQ(stopped.outcome.result, Result::kCancelled);
  EXPECT_EQ(stopped.count.bytesChecked, 6144);
  EXPECT_EQ(cancelled.host.log, (Lines{"Blank check cancelled after 6144 bytes.", ""}));

  OpsRig absent;
  absent.sim.devices.clear();
  EXPECT_EQ(absent.ops.BlankCheck(absent.request).outcome.failure, Failure::kNotFound);
  EXPECT_EQ(absent.host.log, (Lines{"Quorvel is not found!", ""}));
}

TEST_F(OpsTest, ReadIntoTakesTheChosenBankAndLogsOnlyFailures) {
  for (std::size_t i = 0; i < sim.model.sram.size(); ++i)
    sim.model.sram[i] = static_cast<std::uint8_t>(i * 7 + i / 8192);
  request.storage = Storage::kSram;
  request.sramBank = 7;
  Bytes bank(8192);
  EXPECT_TRUE(ops.ReadInto(request, bank).done());
  EXPECT_EQ(bank, Bytes(sim.model.sram.begin() + 7 * 8192, sim.model.sram.begin() + 8 * 8192));
  EXPECT_TRUE(host.log.empty());
  // After the echo first (load, pattern, fetch): the bank's address.
  ASSERT_GE(sim.OutTransfers().size(), 5u);
  EXPECT_EQ(sim.OutTransfers()[4], AddressPacket(7u * 8192));

  // The link is in step since the first ReadInto's echo: the address, then
  // one block.
  sim.failAfterTransfers = sim.transferCount + 4;
  EXPECT_EQ(ops.ReadInto(request, bank).result, Result::kFailed);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));
}

TEST_F(OpsTest, ReadRangeTakesThePartAskedForFromItsAddress) {
  for (std::size_t i = 0; i < sim.model.chr.size(); ++i) sim.model.chr[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
  request.storage = Storage::kChr;
  Bytes part(6144);
  EXPECT_TRUE(ops.ReadRange(request, 0x20000, part).done());
  EXPECT_EQ(part, Bytes(sim.model.chr.begin() + 0x20000, sim.model.chr.begin() + 0x20000 + 6144));
  EXPECT_TRUE(host.log.empty());
  // The echo first (load, its pattern, fetch), then the address.
  const std::vector<Bytes> out = sim.OutTransfers();
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
  EXPECT_EQ(out[4], AddressPacket(0x20000));
  EXPECT_EQ(std::count(out.begin(), out.end(), Bytes{cmdReadChr}), 3);  // three blocks, no more

  // In step since the echo: the address, then one block.
  sim.failAfterTransfers = sim.transferCount + 4;
  const Outcome failed = ops.ReadRange(request, 0, part);
  EXPECT_EQ(failed.result, Result::kFailed);
  EXPECT_EQ(failed.bytesDone, 2048);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));
}

TEST_F(OpsTest, WriteFromBytesRefusesBeforeConnecting) {
  struct Case {
    const char* name;
    Storage storage;
    std::size_t size;
    std::string line;
  } cases[] = {
      {"empty", Storage::kPrg, 0, "Error: image is empty."},
      {"one byte over a bank", Storage::kSram, 8193, "Error: image is larger than the storage (8192 bytes)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    rig.request.storage = c.storage;
    const Outcome outcome = rig.ops.WriteImage(rig.request, Bytes(c.size, 0x12), "image");
    EXPECT_EQ(outcome.result, Result::kRefused);
    EXPECT_EQ(rig.host.log, (Lines{c.line, ""}));
    EXPECT_TRUE(rig.sim.openedNames.empty());
    EXPECT_TRUE(rig.sim.transfers.empty());
  }
}

TEST_F(OpsTest, WriteFromBytesErasesWhenAskedAndPadsTheLastBlock) {
  const Bytes image = Pattern(3000, 3);
  sim.model.chr.assign(kFlashSize, 0x00);
  request.storage = Storage::kChr;
  EXPECT_TRUE(ops.WriteImage(request, image, "CHR of game.nes").done());
  EXPECT_EQ(host.log, (Lines{"Time is 12:34:56", "Erasing...", "CHR Erasing is done.", "", "Writing...",
                             "Write size 4096 is done.", "Time is 12:34:56", ""}));
  Bytes expected = image;
  expected.resize(2 * kBlockSize, 0xFF);
  EXPECT_EQ(Bytes(sim.model.chr.begin(), sim.model.chr.begin() + 2 * kBlockSize), expected);
  EXPECT_EQ(sim.model.chrErases, 1);
  EXPECT_EQ(CommandCount(cmdWriteChr), 2);
}

}  // namespace
}  // namespace quorvel::ops
