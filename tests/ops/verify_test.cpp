// Verify, the read-back check: what it reads from the cartridge, what it
// compares, and how it ends on each path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "link/cart_link.h"
#include "ops/cart_operations.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::ops {

using link::CartLink;
using link::cmdEchoFetch;
using link::cmdEchoLoad;
using link::cmdReadChr;
using link::cmdReadSram;
using link::cmdSetAddress;
using link::kBlockSize;
using link::kFlashSize;
using link::kPacketSize;
using link::Storage;
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / kBlockSize * 13 + seed);
  return bytes;
}

class VerifyTest : public ::testing::Test {
 public:
  testing::SimulatedCartridge sim;
  testing::RecordingHost host;
  CartLink link{sim};
  CartOperations ops{host, link};
  OperationRequest request;  // what Verify acts on
  testing::TempFolder temp{"quorvel-verify"};
  const std::filesystem::path& dir = temp.path();

  std::string Image(const Bytes& bytes) { return temp.WriteFile("image.bin", bytes); }
  // Verify of the file at path, chosen in the open dialog.
  Outcome Verify(const std::string& path) {
    host.openAnswers = {path};
    return ops.VerifyFile(request);
  }
  int Commands(std::uint8_t command) const {
    int count = 0;
    for (const Bytes& out : sim.OutTransfers()) count += out.size() == 1 && out[0] == command;
    return count;
  }
};

TEST_F(VerifyTest, MatchReadsTheImageLengthInWholeBlocks) {
  const Bytes image = Pattern(5000, 1);
  std::copy(image.begin(), image.end(), sim.model.chr.begin());  // the rest stays erased: 0xFF
  request.storage = Storage::kChr;

  const Outcome result = Verify(Image(image));
  EXPECT_EQ(result.result, Result::kDone);
  EXPECT_EQ(result.bytesDone, 6144);
  EXPECT_EQ(host.log, (Lines{"Verify: OK", ""}));
  // After the echo first (load, pattern, fetch): the address.
  const std::vector<Bytes> out = sim.OutTransfers();
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
  EXPECT_EQ(out[2], Bytes{cmdEchoFetch});
  EXPECT_EQ(out[3], Bytes{cmdSetAddress});
  EXPECT_EQ(out[4], Bytes(kPacketSize, 0));
  EXPECT_EQ(Commands(cmdReadChr), 3);  // 5000 bytes: three blocks, no more
  EXPECT_EQ(sim.protocolErrors, 0);
  ASSERT_EQ(host.reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.reports[i].phase, Phase::kVerifying);
    EXPECT_EQ(host.reports[i].done, static_cast<std::int64_t>(i * kBlockSize));
    EXPECT_EQ(host.reports[i].total, 5000);
  }
  EXPECT_EQ(host.events, (Lines{"busy@0", "open@0", "idle@2"}));
  EXPECT_EQ(host.progress, (std::vector<int>{0, 0, 40, 81, 100}));
  EXPECT_EQ(host.pumps, 3);
}

TEST_F(VerifyTest, SramStartsAtTheBankAndReportsCartridgeAddresses) {
  const Bytes image = Pattern(8192, 2);
  std::copy(image.begin(), image.end(), sim.model.sram.begin() + 5 * 8192);
  sim.model.sram[5 * 8192 + 4100] ^= 0x80;
  request.storage = Storage::kSram;
  request.sramBank = 5;

  const Outcome result = Verify(Image(image));
  EXPECT_EQ(result.result, Result::kFailed);
  EXPECT_EQ(result.failure, Failure::kMismatch);
  EXPECT_EQ(result.firstDifference, 5u * 8192 + 4100);
  EXPECT_EQ(result.bytesDone, 4096);  // the two blocks before the one that differs
  EXPECT_EQ(host.log, (Lines{"Verify failed at address 0xb004", ""}));
  EXPECT_EQ(sim.OutTransfers()[4][0], 0x00);  // after the echo first
  EXPECT_EQ(sim.OutTransfers()[4][1], 0xA0);  // 40960, little-endian
  EXPECT_EQ(Commands(cmdReadSram), 3);        // stops at the block that differs
}

TEST_F(VerifyTest, TheLastBlockIsExpectedToEndInErasedBytes) {
  // Image bytes all match; the cartridge holds something other than 0xFF
  // right after the image's end, inside its last block.
  const Bytes image = Pattern(3000, 3);
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  sim.model.prg[3000] = 0x00;
  EXPECT_EQ(Verify(Image(image)).firstDifference, 3000u);
  EXPECT_EQ(host.log[0], "Verify failed at address 0xbb8");

  // Past the last block nothing is read or compared.
  host = {};
  sim.model.prg[3000] = 0xFF;
  sim.model.prg[4096] = 0x00;
  EXPECT_TRUE(Verify(Image(image)).done());
}

TEST_F(VerifyTest, ComparesTheBytesItIsGivenNotTheFile) {
  const Bytes image = Pattern(3000, 4);
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  Bytes other = image;
  other[2500] ^= 0x10;
  Image(other);  // a file of that name that says otherwise is not read

  EXPECT_TRUE(ops.VerifyImage(request, image, "image.bin").done());
  EXPECT_EQ(host.openDialogsShown, 0);
  host = {};
  const Outcome result = ops.VerifyImage(request, other, "image.bin");
  EXPECT_EQ(result.failure, Failure::kMismatch);
  EXPECT_EQ(result.firstDifference, 2500u);
}

TEST_F(VerifyTest, AFailedBlockReadIsNoMatchEvenWhenTheStaleBlockWouldMatch) {
  // Every block alike: a lost block would leave a reused buffer holding the
  // one before, which equals what is expected.
  Bytes block = Pattern(kBlockSize, 5);
  Bytes image;
  for (int i = 0; i < 4; ++i) image.insert(image.end(), block.begin(), block.end());
  std::copy(image.begin(), image.end(), sim.model.prg.begin());
  // The echo first: transfers 0-3; address: 4-5; block k: 6 + 2k and
  // 7 + 2k. Only block 2's answer is lost.
  sim.onTransfer = [&](int transfer) {
    if (transfer == 11) sim.failAfterTransfers = 11;
    if (transfer == 12) sim.failAfterTransfers.reset();
  };
  const Outcome result = Verify(Image(image));
  EXPECT_EQ(result.failure, Failure::kTimeout);
  EXPECT_EQ(result.bytesDone, 4096);
  EXPECT_EQ(host.log, (Lines{"Error: the cartridge stopped answering.", ""}));
}

TEST_F(VerifyTest, AnImageThatDoesNotFitIsRefusedBeforeConnecting) {
  struct Case {
    const char* name;
    Storage storage;
    std::string path;  // empty: image.bin with size bytes
    std::size_t size;
    std::string line;  // with P for the path
    Failure failure;
  };
  std::vector<Case> cases = {
      {"empty", Storage::kPrg, "", 0, "Error: P is empty.", Failure::kImageEmpty},
      {"one byte past an SRAM bank", Storage::kSram, "", 8193, "Error: P is larger than the storage (8192 bytes).",
       Failure::kImageTooLarge},
      {"one byte past the CHR flash", Storage::kChr, "", kFlashSize + 1,
       "Error: P is larger than the storage (8388608 bytes).", Failure::kImageTooLarge},
      {"no such file", Storage::kPrg, (dir / "missing.bin").string(), 0, "Error: cannot read file P",
       Failure::kImageUnreadable},
      {"a folder: opens, but its read fails", Storage::kPrg, dir.string(), 0, "Error: cannot read file P",
       Failure::kImageUnreadable},
  };
  if (std::filesystem::exists("/dev/zero"))
    cases.push_back({"endless", Storage::kSram, "/dev/zero", 0, "Error: P is larger than the storage (8192 bytes).",
                     Failure::kImageTooLarge});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = {};
    host = {};
    request.storage = c.storage;
    const std::string path = c.path.empty() ? Image(Bytes(c.size, 0xFF)) : c.path;
    std::string line = c.line;
    line.replace(line.find('P'), 1, path);
    const Outcome result = Verify(path);
    EXPECT_EQ(result.result, Result::kRefused);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(host.log, (Lines{line, ""}));
    EXPECT_TRUE(sim.openedNames.empty());
    EXPECT_TRUE(host.phases.empty());
  }
}

TEST_F(VerifyTest, FailuresEndWithTheirLine) {
  struct Case {
    const char* name;
    std::function<void(VerifyTest&)> setUp;
    Result result;
    Failure failure;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"no cartridge",
       [](VerifyTest& t) { t.sim.devices.clear(); },
       Result::kFailed,
       Failure::kNotFound,
       {"Quorvel is not found!", ""}},
      {"address not sent",
       [](VerifyTest& t) { t.sim.failAfterTransfers = 4; },  // past the echo first
       Result::kFailed,
       Failure::kTimeout,
       {"Error: the cartridge stopped answering.", ""}},
      {"third block lost",
       [](VerifyTest& t) { t.sim.failAfterTransfers = 11; },
       Result::kFailed,
       Failure::kTimeout,
       {"Error: the cartridge stopped answering.", ""}},
      {"short read",
       [](VerifyTest& t) { t.sim.shortReadsAfterTransfers = 4; },
       Result::kFailed,
       Failure::kShortTransfer,
       {"Error: the cartridge stopped answering.", ""}},
      {"cancelled at the second pump",
       [](VerifyTest& t) {
         t.host.onPump = [&t](int pump) {
           if (pump == 1) t.host.stop().Request(StopReason::kCancel);
         };
       },
       Result::kCancelled,
       Failure::kNone,
       {"Verify cancelled after 4096 bytes.", ""}},
  };
  const Bytes erased(8192, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = {};
    host = {};
    c.setUp(*this);
    const Outcome result = Verify(Image(erased));
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(host.log, c.log);
  }
}

}  // namespace
}  // namespace quorvel::ops
