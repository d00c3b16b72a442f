// The read-back check: what it reads from the cartridge, what it compares,
// and how it ends on each path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "link/cart_link.h"
#include "ops/verify.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The block term keeps neighbouring blocks apart. i * 7 alone repeats every 256 bytes, so all
// blocks would be equal and one read twice or skipped would still match. With it, byte 0 of block
// 1 is seed + 13 where byte 0 of block 0 is seed.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / kBlockSize * 13 + seed);
  return bytes;
}

// Members are public because the setUp lambdas of FailuresEndWithTheirLine reach them through a
// VerifyTest&, which protected access from a derived test class does not allow.
class VerifyTest : public ::testing::Test {
 public:
  testing::SimulatedCartridge sim;
  testing::RecordingHost host;
  // Members are initialised in the order they are declared, so sim and host must stay above link,
  // and temp above dir.
  CartLink link{sim, host};
  bool cancelRequested = false;
  testing::TempFolder temp{"quorvel-verify"};
  const std::filesystem::path& dir = temp.path();

  std::string Image(const Bytes& bytes) { return temp.WriteFile("image.bin", bytes); }
  VerifyResult Verify(const std::string& path) { return VerifyStorage(link, host, cancelRequested, path); }
  // Counts the transfers that consist of the command byte alone. The size check keeps a longer
  // packet, such as the address, from counting when its first byte happens to equal the command.
  int Commands(std::uint8_t command) const {
    int count = 0;
    for (const Bytes& out : sim.OutTransfers()) count += out.size() == 1 && out[0] == command;
    return count;
  }
};

// 5000 bytes take three blocks of 2048, so 6144 bytes are compared, the last 1144 of them against
// 0xFF.
TEST_F(VerifyTest, MatchReadsTheImageLengthInWholeBlocks) {
  const Bytes image = Pattern(5000, 1);
  std::copy(image.begin(), image.end(), sim.model.chr.begin());  // the rest stays erased: 0xFF
  host.storage = stChr;

  const VerifyResult result = Verify(Image(image));
  EXPECT_EQ(result.outcome, VerifyResult::kMatch);
  EXPECT_EQ(result.bytesCompared, 6144);
  EXPECT_EQ(host.log, (Lines{"Verify: OK", ""}));
  const std::vector<Bytes> out = sim.OutTransfers();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], Bytes{cmdSetAddress});
  EXPECT_EQ(out[1], Bytes(kPacketSize, 0));
  EXPECT_EQ(Commands(cmdReadChr), 3);  // 5000 bytes: three blocks, no more
  EXPECT_EQ(sim.protocolErrors, 0);
  EXPECT_EQ(host.statusTexts, (Lines{"0 bytes", "2048 bytes", "4096 bytes", ""}));
  // Percentages are of the image's 5000 bytes, rounded down, not of the 6144 read: 2048 gives 40
  // and 4096 gives 81.
  EXPECT_EQ(host.progress, (std::vector<int>{0, 0, 40, 81, 100}));
  EXPECT_EQ(host.pumps, 3);
}

TEST_F(VerifyTest, SramStartsAtTheBankAndReportsCartridgeAddresses) {
  const Bytes image = Pattern(8192, 2);
  std::copy(image.begin(), image.end(), sim.model.sram.begin() + 5 * 8192);
  // Flipping a bit makes the byte differ whatever the pattern put there. Offset 4100 lies in the
  // third of the image's four blocks, so a check that read on to the end would send four read
  // commands instead of three.
  sim.model.sram[5 * 8192 + 4100] ^= 0x80;
  host.storage = stSram;
  host.sramBank = 5;

  const VerifyResult result = Verify(Image(image));
  EXPECT_EQ(result.outcome, VerifyResult::kMismatch);
  // The difference is counted from the start of the storage, not of the image: 40960 + 4100 =
  // 45060, which the log shows as 0xb004.
  EXPECT_EQ(result.firstDifference, 5u * 8192 + 4100);
  EXPECT_EQ(host.log, (Lines{"Verify failed at address 0xb004", ""}));
  EXPECT_EQ(sim.OutTransfers()[1][0], 0x00);
  EXPECT_EQ(sim.OutTransfers()[1][1], 0xA0);  // 40960, little-endian
  EXPECT_EQ(Commands(cmdReadSram), 3);        // stops at the block that differs
}

TEST_F(VerifyTest, TheLastBlockIsExpectedToEndInErasedBytes) {
  // Image bytes all match; the cartridge holds something other than 0xFF
  // right after the image's end, inside its last block.
  const Bytes image = Pattern(3000, 3);
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  sim.model.prg[3000] = 0x00;
  // 3000 is the first offset past the image, and it is reported as the difference (0xbb8) because
  // the block runs on to 4096.
  EXPECT_EQ(Verify(Image(image)).firstDifference, 3000u);
  EXPECT_EQ(host.log[0], "Verify failed at address 0xbb8");

  // Past the last block nothing is read or compared.
  host = {};
  sim.model.prg[3000] = 0xFF;
  // 4096 is the first byte of the third block, which a 3000-byte image never reaches.
  sim.model.prg[4096] = 0x00;
  EXPECT_EQ(Verify(Image(image)).outcome, VerifyResult::kMatch);
}

TEST_F(VerifyTest, ComparesTheBytesItIsGivenNotTheFile) {
  const Bytes image = Pattern(3000, 4);
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  Bytes other = image;
  other[2500] ^= 0x10;
  Image(other);  // a file of that name that says otherwise is not read

  // Both calls run against the same cartridge contents and pass the same name, so only the bytes
  // handed over can turn the match into a mismatch at 2500.
  EXPECT_EQ(VerifyImage(link, host, cancelRequested, image, "image.bin").outcome, VerifyResult::kMatch);
  host = {};
  const VerifyResult result = VerifyImage(link, host, cancelRequested, other, "image.bin");
  EXPECT_EQ(result.outcome, VerifyResult::kMismatch);
  EXPECT_EQ(result.firstDifference, 2500u);
}

TEST_F(VerifyTest, AFailedBlockReadIsNoMatchEvenWhenTheStaleBlockWouldMatch) {
  // Every block alike: a lost block leaves blockBuffer holding the one
  // before, which equals what is expected.
  Bytes block = Pattern(kBlockSize, 5);
  Bytes image;
  for (int i = 0; i < 4; ++i) image.insert(image.end(), block.begin(), block.end());
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  // Address: transfers 0-1; block k: 2 + 2k and 3 + 2k. Only block 2's answer is lost.
  sim.onTransfer = [&](int transfer) {
    // Block 2 sends its command in transfer 6 and gets its answer in transfer 7. Lifting the
    // failure at transfer 8 lets block 3 be read normally, so the error has to come from the one
    // lost answer and not from a later one.
    if (transfer == 7) sim.failAfterTransfers = 7;
    if (transfer == 8) sim.failAfterTransfers.reset();
  };
  EXPECT_EQ(Verify(Image(image)).outcome, VerifyResult::kTransferError);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));
}

// Each case must end with kFileError and its own line while no pipe has been opened. The limits
// are tested one byte over: 8193 for an SRAM bank, kFlashSize + 1 for the CHR flash.
TEST_F(VerifyTest, AnImageThatDoesNotFitIsRefusedBeforeConnecting) {
  struct Case {
    const char* name;
    TStorageType storage;
    std::string path;  // empty: image.bin with size bytes
    std::size_t size;
    std::string line;  // with P for the path
  };
  std::vector<Case> cases = {
      {"empty", stPrg, "", 0, "Error: P is empty."},
      {"one byte past an SRAM bank", stSram, "", 8193, "Error: P is larger than the storage (8192 bytes)."},
      {"one byte past the CHR flash", stChr, "", kFlashSize + 1,
       "Error: P is larger than the storage (8388608 bytes)."},
      {"no such file", stPrg, (dir / "missing.bin").string(), 0, "Error: cannot read file P"},
      {"a folder: opens, but its read fails", stPrg, dir.string(), 0, "Error: cannot read file P"},
  };
  // This file never ends and exists only on some systems. The expected line can appear only if
  // loading stops by itself once the limit is passed, instead of reading to the end first.
  if (std::filesystem::exists("/dev/zero"))
    cases.push_back({"endless", stSram, "/dev/zero", 0, "Error: P is larger than the storage (8192 bytes)."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = {};
    host = {};
    host.storage = c.storage;
    const std::string path = c.path.empty() ? Image(Bytes(c.size, 0xFF)) : c.path;
    std::string line = c.line;
    // Only the first capital P is replaced, so a new case's line must not have another one before
    // the placeholder.
    line.replace(line.find('P'), 1, path);
    EXPECT_EQ(Verify(path).outcome, VerifyResult::kFileError);
    EXPECT_EQ(host.log, (Lines{line, ""}));
    EXPECT_TRUE(sim.openedNames.empty());
  }
}

TEST_F(VerifyTest, FailuresEndWithTheirLine) {
  struct Case {
    const char* name;
    std::function<void(VerifyTest&)> setUp;
    VerifyResult::Outcome outcome;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"no cartridge", [](VerifyTest& t) { t.sim.devicePaths.clear(); }, VerifyResult::kNotConnected,
       {"Quorvel is not found!", ""}},
      {"address not sent", [](VerifyTest& t) { t.sim.failAfterTransfers = 0; }, VerifyResult::kTransferError,
       {"Error: the cartridge stopped answering.", ""}},
      {"third block lost", [](VerifyTest& t) { t.sim.failAfterTransfers = 7; }, VerifyResult::kTransferError,
       {"Error: the cartridge stopped answering.", ""}},
      {"short read", [](VerifyTest& t) { t.sim.shortReadsAfterTransfers = 0; }, VerifyResult::kTransferError,
       {"Error: the cartridge stopped answering.", ""}},
      {"cancelled at the second pump", [](VerifyTest& t) {
         // Pumps are counted from 0, so the flag is set at the second one, when two blocks are
         // done: 2 * 2048 = 4096 bytes in the log line. The flag must be read afresh during the
         // run for this to work.
         t.host.onPump = [&t](int pump) { t.cancelRequested = pump == 1; };
       }, VerifyResult::kCancelled, {"Verify cancelled after 4096 bytes.", ""}},
  };
  // A fresh simulated cartridge is erased too, so this image would match in every case. Whatever
  // other outcome appears comes from the fault that setUp puts in.
  const Bytes erased(8192, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The resets come before setUp, or they would undo its fault. cancelRequested belongs to the
    // fixture and not to sim or host, so it needs its own reset, or a cancelled case would also
    // cancel one added after it.
    sim = {};
    host = {};
    cancelRequested = false;
    c.setUp(*this);
    const VerifyResult result = Verify(Image(erased));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(host.log, c.log);
  }
}

}  // namespace
}  // namespace quorvel
