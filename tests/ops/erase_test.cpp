// Erase: the command and packet of each storage, the wait, cancel, faults.
#include "ops_fixture.h"

namespace quorvel {
namespace {

struct EraseCase {
  TStorageType storage;
  int bank;
  std::vector<Bytes> wire;
  const char* line;
  int seconds;
};

TEST_F(OpsTest, EraseSendsOneCommandAndWaits) {
  const std::vector<EraseCase> cases = {
      {stPrg, 4, {{cmdErasePrg}, Bytes(64, 0)}, "PRG Erasing is done.", 45},
      {stChr, 4, {{cmdEraseChr}, Bytes(64, 0)}, "CHR Erasing is done.", 45},
      {stSram, 31,
       {{cmdSetAddress}, AddressPacket(31 * 8192), {cmdEraseSram}, AddressPacket(31 * 8192)},
       "SRAM Erasing is done.", 2},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.line);
    host = {};
    sim.transfers.clear();
    link.packetOut.fill(0xAA);  // whatever an earlier operation left
    host.storage = c.storage;
    host.sramBank = c.bank;

    EXPECT_TRUE(ops.Erase());
    EXPECT_EQ(sim.OutTransfers(), c.wire);
    EXPECT_EQ(host.log, (Lines{"Erasing...", c.line, ""}));
    EXPECT_EQ(host.sleeps, c.seconds);
    EXPECT_EQ(host.pumps, c.seconds);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(host.barColors, (std::vector<std::uint32_t>{0xFFFFFF}));
    EXPECT_EQ(host.events, (Lines{"busy@0", "idle@3"}));
  }
  EXPECT_EQ(sim.model.prgErases, 1);
  EXPECT_EQ(sim.model.chrErases, 1);
  EXPECT_EQ(sim.model.sramErases, 1);
}

TEST_F(OpsTest, CancelEndsTheWaitButNotTheLog) {
  host.storage = stChr;
  host.onSleep = [&](int second) {
    if (second == 9) ops.Cancel();  // seen by the pump after the tenth second
  };
  EXPECT_TRUE(ops.Erase());
  EXPECT_EQ(host.sleeps, 10);
  EXPECT_EQ(host.log, (Lines{"Erasing...", "CHR Erasing is done.", ""}));
  EXPECT_TRUE(ops.cancelRequested);  // Write relies on it
  EXPECT_EQ(host.progress.back(), 100);
}

TEST_F(OpsTest, EraseWithoutCartridgeLogsOnlyTheConnection) {
  sim.devicePaths.clear();
  EXPECT_FALSE(ops.Erase());
  EXPECT_EQ(host.log, (Lines{"Quorvel is not found!", ""}));
  EXPECT_TRUE(host.progress.empty());
  EXPECT_TRUE(host.barColors.empty());
}

TEST_F(OpsTest, AnEraseCommandThatFailsSkipsTheWait) {
  for (TStorageType storage : {stPrg, stSram}) {
    SCOPED_TRACE(storage);
    host = {};
    host.storage = storage;
    sim.failAfterTransfers = sim.transferCount;
    EXPECT_FALSE(ops.Erase());
    EXPECT_EQ(host.log, (Lines{"Erasing...", "Error: the cartridge stopped answering.", ""}));
    EXPECT_EQ(host.sleeps, 0);
    EXPECT_EQ(host.progress.back(), 100);
    sim.failAfterTransfers.reset();
  }
}

}  // namespace
}  // namespace quorvel
