// The one loop that every read of blocks goes through: the range, the
// course it shows, and how it ends when a transfer fails, a stop comes or
// the sink refuses a block or has enough.
#include "ops/block_reader.h"

#include "ops_fixture.h"

namespace quorvel::ops {

using link::cmdReadPrg;
using link::cmdSetAddress;
using link::kBlockSize;
using link::Storage;
namespace {

constexpr std::int64_t kBlock = static_cast<std::int64_t>(kBlockSize);

// Four PRG blocks from 0x800, on a connected link; the sink keeps what it is
// handed and answers as answer says for each block.
struct ReaderRig : OpsRig {
  std::vector<std::int64_t> offsets;
  Bytes taken;
  std::function<BlockTaken(std::int64_t offset)> answer = [](std::int64_t) { return BlockTaken::More(); };
  BlockRange range{Storage::kPrg, 0x800, 4 * kBlock, Phase::kReading};

  ReaderRig() {
    sim.model.prg = testing::BlockPattern(sim.model.prg.size(), 3);
    EXPECT_EQ(link.ConnectCart(), link::LinkStatus::kOk);
  }
  Outcome Read() {
    return ReadBlocks(host, link, range, [this](BlockView block, std::int64_t offset) {
      offsets.push_back(offset);
      taken.insert(taken.end(), block.begin(), block.end());
      return answer(offset);
    });
  }
  Bytes Prg(std::int64_t from, std::int64_t length) const {
    return Bytes(sim.model.prg.begin() + from, sim.model.prg.begin() + from + length);
  }
};

class BlockReaderTest : public ::testing::Test, protected ReaderRig {};

TEST_F(BlockReaderTest, ReadsTheRangeFromItsAddressAndShowsItsCourse) {
  const Outcome outcome = Read();
  EXPECT_TRUE(outcome.done());
  EXPECT_EQ(outcome.bytesDone, 4 * kBlock);
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, kBlock, 2 * kBlock, 3 * kBlock}));
  EXPECT_EQ(taken, Prg(0x800, 4 * kBlock));
  const std::vector<Bytes> out = sim.OutTransfers();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], Bytes{cmdSetAddress});
  EXPECT_EQ(out[1], AddressPacket(0x800));
  EXPECT_EQ(out[2], Bytes{cmdReadPrg});
  // Before each block: its progress, then a pump.
  ASSERT_EQ(host.reports.size(), 4u);
  for (std::size_t i = 0; i < host.reports.size(); ++i) {
    EXPECT_EQ(host.reports[i].done, static_cast<std::int64_t>(i) * kBlock);
    EXPECT_EQ(host.reports[i].total, 4 * kBlock);
  }
  EXPECT_EQ(host.pumps, 4);
  EXPECT_TRUE(host.log.empty());
  EXPECT_TRUE(host.phases.empty()) << "the caller begins and ends the phase";
}

// How a read that does not get to its end ends: the blocks taken before
// count, the block at fault does not, and nothing is read after it.
TEST_F(BlockReaderTest, EndsAtAFailureAStopOrTheSinksWord) {
  const std::string kTransferError(kTransferErrorLine);
  struct Case {
    const char* name;
    std::function<void(ReaderRig&)> arrange;
    Result result;
    Failure failure;
    std::int64_t bytesDone;
    std::size_t blocksTaken;
    Lines log;
  } cases[] = {
      // Transfers 0-1 set the address; block n is 2 + 2n and 3 + 2n.
      {"the address is lost",
       [](ReaderRig& t) { t.sim.failAfterTransfers = 0; },
       Result::kFailed,
       Failure::kTimeout,
       0,
       0,
       {kTransferError}},
      {"a transfer fails mid-range",
       [](ReaderRig& t) { t.sim.failAfterTransfers = 2 + 2 * 2; },
       Result::kFailed,
       Failure::kTimeout,
       2 * kBlock,
       2,
       {kTransferError}},
      // The block under way when the stop comes is still read and taken.
      {"a stop mid-range",
       [](ReaderRig& t) {
         t.host.onPump = [&t](int pump) {
           if (pump == 1) t.host.stop().Request(StopReason::kCancel);
         };
       },
       Result::kCancelled,
       Failure::kNone,
       2 * kBlock,
       2,
       {}},
      {"a stop asked for before the first block",
       [](ReaderRig& t) { t.host.stop().Request(StopReason::kCancel); },
       Result::kCancelled,
       Failure::kNone,
       0,
       0,
       {}},
      {"the sink refuses a block",
       [](ReaderRig& t) {
         t.answer = [](std::int64_t offset) {
           return offset == kBlock ? BlockTaken::Refused(Failure::kDumpUnwritable, "Error: cannot write file x")
                                   : BlockTaken::More();
         };
       },
       Result::kFailed,
       Failure::kDumpUnwritable,
       kBlock,
       2,
       {"Error: cannot write file x"}},
      {"the sink has enough",
       [](ReaderRig& t) {
         t.answer = [](std::int64_t offset) { return offset == kBlock ? BlockTaken::Enough() : BlockTaken::More(); };
       },
       Result::kDone,
       Failure::kNone,
       2 * kBlock,
       2,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderRig rig;
    c.arrange(rig);
    const Outcome outcome = rig.Read();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.bytesDone, c.bytesDone);
    EXPECT_EQ(outcome.errorLine, c.log.empty() ? "" : c.log.front());
    EXPECT_EQ(rig.offsets.size(), c.blocksTaken);
    EXPECT_EQ(rig.host.log, c.log);
    // No block is asked for after the one the read ended at.
    EXPECT_EQ(rig.CommandCount(cmdReadPrg), static_cast<int>(c.blocksTaken)) << "blocks read";
  }
}

TEST_F(BlockReaderTest, AReadWithoutACourseNeitherPumpsNorStops) {
  range.phase.reset();
  host.stop().Request(StopReason::kCancel);
  const Outcome outcome = Read();
  EXPECT_TRUE(outcome.done());
  EXPECT_EQ(taken, Prg(0x800, 4 * kBlock));
  EXPECT_EQ(host.pumps, 0);
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(BlockReaderTest, WithoutAnAddressItReadsWhereTheCartridgeStands) {
  ASSERT_EQ(link.SetCartAddress(0x1000), link::LinkStatus::kOk);
  range.address.reset();
  range.length = kBlock;
  EXPECT_TRUE(Read().done());
  EXPECT_EQ(CommandCount(cmdSetAddress), 1) << "only the test's own";
  EXPECT_EQ(taken, Prg(0x1000, kBlock));
}

// A range that is part of a larger read (one bank of 32) shows its course
// as part of the whole; a length that is no whole number of blocks is read
// to the end of its last block.
TEST_F(BlockReaderTest, ShowsItsCourseAsPartOfALargerRead) {
  range.length = kBlock + 1;
  range.shownFrom = 10 * kBlock;
  range.shownTotal = 20 * kBlock;
  const Outcome outcome = Read();
  EXPECT_EQ(outcome.bytesDone, 2 * kBlock);
  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_EQ(host.reports[0].done, 10 * kBlock);
  EXPECT_EQ(host.reports[1].done, 11 * kBlock);
  EXPECT_EQ(host.reports[1].total, 20 * kBlock);
}

}  // namespace
}  // namespace quorvel::ops
