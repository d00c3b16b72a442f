// The one stop: what it keeps, and who clears it. An operation run on its
// own clears it at its start; game work clears it once, at its own start,
// and its operations leave it, so that a stop asked for at any point of the
// work ends the work.
#include "ops/stop.h"
#include "ops/game_operations.h"
#include "ops_fixture.h"

namespace quorvel::ops {

using link::kSramBankSize;
using link::Storage;
namespace {

TEST(StopTokenTest, KeepsTheFirstReasonUntilCleared) {
  StopToken stop;
  EXPECT_FALSE(stop.requested());
  EXPECT_EQ(stop.reason(), std::nullopt);
  stop.Request(StopReason::kSessionEnd);
  stop.Request(StopReason::kCancel);
  EXPECT_TRUE(stop.requested());
  EXPECT_EQ(stop.reason(), StopReason::kSessionEnd);
  stop.Clear();
  EXPECT_FALSE(stop.requested());
  stop.Request(StopReason::kInterrupt);
  EXPECT_EQ(stop.reason(), StopReason::kInterrupt);
}

TEST_F(OpsTest, AnOperationOnItsOwnClearsAStopAskedForBefore) {
  request.storage = Storage::kSram;
  host.stop().Request(StopReason::kCancel);
  Bytes bank(kSramBankSize);
  EXPECT_TRUE(ops.ReadInto(request, bank).done());
  EXPECT_FALSE(host.stop().requested());
}

TEST_F(OpsTest, WorkClearsTheStopOnceAndItsOperationsLeaveIt) {
  request.storage = Storage::kSram;
  Bytes bank(kSramBankSize);
  host.stop().Request(StopReason::kCancel);
  {
    const CartOperations::Work work(ops);
    EXPECT_FALSE(host.stop().requested()) << "a stop asked for before the work is not the work's";
    EXPECT_TRUE(ops.ReadInto(request, bank).done());

    // Asked for between two operations of the work: the next one stops at
    // its first block, and the stop stays for the work to see.
    host.stop().Request(StopReason::kCancel);
    {
      const CartOperations::Work nested(ops);
      EXPECT_TRUE(host.stop().requested()) << "work within work keeps it";
    }
    const Outcome stopped = ops.ReadInto(request, bank);
    EXPECT_EQ(stopped.result, Result::kCancelled);
    EXPECT_EQ(stopped.bytesDone, 0);
    EXPECT_TRUE(host.stop().requested());
  }
  // With the work over, an operation on its own clears it again.
  EXPECT_TRUE(ops.ReadInto(request, bank).done());
  EXPECT_FALSE(host.stop().requested());
}

// A Cancel clicked while nothing ran does not stop the game work that
// starts next.
TEST_F(OpsTest, GameWorkIsNotStoppedByAStopFromBeforeIt) {
  GameOperations game(ops);
  host.stop().Request(StopReason::kCancel);
  const int banks[] = {2};
  const SavesResult result = game.BackUpSaves(banks, [](std::span<const std::uint8_t>, std::string& path) {
    path = "saves.srm";
    return std::optional<SaveFailure>();
  });
  EXPECT_TRUE(result.done());
  EXPECT_EQ(host.steps, (Lines{"read SRAM bank 2"}));
}

}  // namespace
}  // namespace quorvel::ops
