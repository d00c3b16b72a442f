// The plan for a flash from what it holds where the image goes: the erase
// only where a bit must be set, the blocks to send, and the words that say
// why. The image's last, short block counts as padded with 0xFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/commands.h"
#include "ops/flash_plan.h"

namespace quorvel::ops {

using link::kBlockSize;
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FlashPlan, ErasesOnlyWhereABitMustBeSet) {
  // Three blocks and a bit: 3 * 2048 + 100 bytes.
  Bytes image(3 * kBlockSize + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0x80 | (i % 0x7F));
  image[kBlockSize + 5] = 0xFF;  // a byte the image leaves erased
  const std::size_t region = 4 * kBlockSize;
  const auto held = [&](auto change) {
    Bytes bytes(region, 0xFF);
    std::copy(image.begin(), image.end(), bytes.begin());
    change(bytes);
    return bytes;
  };
  const struct Case {
    const char* name;
    Bytes current;
    bool erase;
    std::int64_t differing;
    std::vector<bool> blocks;
    std::string line;
  } cases[] = {
      {"blank",
       Bytes(region, 0xFF),
       false,
       static_cast<std::int64_t>(image.size()) - 1,
       {true, true, true, true},
       "PRG is blank where the game goes: no erase needed"},
      {"the image already",
       held([](Bytes&) {}),
       false,
       0,
       {false, false, false, false},
       "PRG holds this game already: nothing to write"},
      {"an erased byte in block 2",
       held([](Bytes& b) { b[2 * kBlockSize + 9] = 0xFF; }),
       false,
       1,
       {false, false, true, false},
       "PRG needs no erase: the 1 bytes that differ only need bits cleared"},
      {"the byte the image leaves erased is not",
       held([](Bytes& b) { b[kBlockSize + 5] = 0xFE; }),
       true,
       1,
       {true, true, true, true},
       "PRG must be erased: 1 bytes hold other data"},
      // Past the image's end the last block is sent as 0xFF: a cleared bit
      // there needs the erase too.
      {"a byte cleared past the image's end",
       held([](Bytes& b) { b[3 * kBlockSize + 200] = 0x7F; }),
       true,
       1,
       {true, true, true, true},
       "PRG must be erased: 1 bytes hold other data"},
      {"all zero",
       Bytes(region, 0x00),
       true,
       static_cast<std::int64_t>(region),
       {true, true, true, true},
       "PRG must be erased: 8192 bytes hold other data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashPlan plan = PlanFlash(c.current, image);
    EXPECT_EQ(plan.erase, c.erase);
    EXPECT_EQ(plan.bytesDiffering, c.differing);
    EXPECT_EQ(plan.blocks, c.blocks);
    EXPECT_EQ(FlashPlanLine("PRG", plan), c.line);
  }
}

TEST(FlashPlan, AfterAnEraseSendsOnlyBlocksThatAreNotAllErased) {
  Bytes image(3 * kBlockSize, 0xFF);
  image[kBlockSize + 1] = 0x00;
  const FlashPlan forced = PlanErase(image);
  EXPECT_TRUE(forced.erase);
  EXPECT_EQ(forced.blocks, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(forced.BlocksToWrite(), 1);
  // The same when the plan comes from what an older game left.
  const FlashPlan planned = PlanFlash(Bytes(image.size(), 0x00), image);
  EXPECT_TRUE(planned.erase);
  EXPECT_EQ(planned.blocks, forced.blocks);
}

TEST(FlashPlan, StateLinesSayWhatEachStorageHolds) {
  const struct Case {
    FlashState state;
    std::string line;
  } cases[] = {
      {{FlashStage::kUntouched, 0, 0}, "CHR is as it was: nothing was erased or written"},
      {{FlashStage::kEraseCut, 0, 0}, "CHR may be partly erased: its erase was cut short"},
      {{FlashStage::kErased, 0, 0}, "CHR is erased: nothing written yet"},
      {{FlashStage::kPartlyWritten, 4096, 131072}, "CHR is partly written: 4096 of 131072 bytes"},
      {{FlashStage::kWritten, 0, 0}, "CHR holds the game, not read back"},
      {{FlashStage::kVerified, 0, 0}, "CHR holds the game, read back and compared"},
      {{FlashStage::kMismatch, 0, 0}, "CHR does not read back as the game"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlashStateLine("CHR", c.state), c.line);
}

}  // namespace
}  // namespace quorvel::ops
