/*
 * Compares an image with what a flash storage holds, decides between erasing and programming over
 * it, and words the outcome for the log. PlanFlash walks the block-rounded region byte by byte and
 * hands over to PlanErase as soon as the comparison has shown that an erase is needed. Both pad
 * the image through the same helper, so they agree on the last block.
 */
#include "ops/flash_plan.h"

#include <algorithm>
#include <cstdio>

#include "link/commands.h"

namespace quorvel::ops {

using link::kBlockSize;

namespace {

constexpr std::uint8_t kErased = 0xFF;

// The byte the image wants at offset i of its block-rounded region.
std::uint8_t Wanted(std::span<const std::uint8_t> image, std::size_t i) {
  // Past the image's end the answer is 0xFF, so padding never asks for a bit to be set that an
  // erase would not set.
  return i < image.size() ? image[i] : kErased;
}

// Rounds up: an image one byte longer than a block takes two blocks, an empty one takes none.
std::size_t BlockCount(std::span<const std::uint8_t> image) { return (image.size() + kBlockSize - 1) / kBlockSize; }

}  // namespace

std::int64_t FlashPlan::BlocksToWrite() const { return std::count(blocks.begin(), blocks.end(), true); }

FlashPlan PlanFlash(std::span<const std::uint8_t> current, std::span<const std::uint8_t> image) {
  FlashPlan plan;
  plan.blank = true;
  plan.blocks.assign(BlockCount(image), false);
  // The bound is the rounded length, not the image's, so current is read up to the end of the last
  // block.
  for (std::size_t i = 0; i < plan.blocks.size() * kBlockSize; ++i) {
    const std::uint8_t held = current[i];
    const std::uint8_t wanted = Wanted(image, i);
    if (held != kErased) plan.blank = false;
    if (held == wanted) continue;
    ++plan.bytesDiffering;
    plan.blocks[i / kBlockSize] = true;
    // Held 0xF0 and wanted 0x30 give 0x30, which is what is wanted: only bits to clear. Held 0x30
    // and wanted 0xF0 also give 0x30, but bits 6 and 7 would have to be set, so the storage needs
    // an erase.
    if ((held & wanted) != wanted) plan.erase = true;
  }
  if (!plan.erase) return plan;
  // After the erase every cell holds 0xFF: the blocks to send are those the
  // image does not leave erased.
  FlashPlan erased = PlanErase(image);
  // PlanErase compares with nothing and leaves this count at 0, yet FlashPlanLine prints it as the
  // reason for the erase.
  erased.bytesDiffering = plan.bytesDiffering;
  return erased;
}

// An image of nothing but 0xFF gives an erase with no block to send; WritePart then finishes after
// the erase.
FlashPlan PlanErase(std::span<const std::uint8_t> image) {
  FlashPlan plan;
  plan.erase = true;
  plan.blocks.assign(BlockCount(image), false);
  for (std::size_t i = 0; i < plan.blocks.size() * kBlockSize; ++i)
    if (Wanted(image, i) != kErased) plan.blocks[i / kBlockSize] = true;
  return plan;
}

std::string FlashPlanLine(std::string_view storageName, const FlashPlan& plan) {
  const std::string name(storageName);
  // Tested before the plain erase line, because here the game's own region may not differ at all
  // and a count of differing bytes would explain nothing.
  if (plan.erase && plan.notBlankPastTheGame) {
    char address[16];
    std::snprintf(address, sizeof address, "%x", static_cast<unsigned>(*plan.notBlankPastTheGame));
    return name + " must be erased: past the game it is not blank, from address 0x" + address;
  }
  if (plan.erase) return name + " must be erased: " + std::to_string(plan.bytesDiffering) + " bytes hold other data";
  // Comes before the blank test: an all-0xFF image on a blank region is both, and then there is
  // nothing to write.
  if (plan.bytesDiffering == 0) return name + " holds this game already: nothing to write";
  if (plan.blank) return name + " is blank where the game goes: no erase needed";
  return name + " needs no erase: the " + std::to_string(plan.bytesDiffering) +
         " bytes that differ only need bits cleared";
}

std::string FlashStateLine(std::string_view storageName, const FlashState& state) {
  const std::string name(storageName);
  switch (state.stage) {
    case FlashStage::kUntouched: return name + " is as it was: nothing was erased or written";
    case FlashStage::kEraseCut: return name + " may be partly erased: its erase was cut short";
    case FlashStage::kErased: return name + " is erased: nothing written yet";
    case FlashStage::kPartlyWritten:
      return name + " is partly written: " + std::to_string(state.bytesWritten) + " of " +
             std::to_string(state.bytesToWrite) + " bytes";
    case FlashStage::kWritten: return name + " holds the game, not read back";
    case FlashStage::kVerified: return name + " holds the game, read back and compared";
    case FlashStage::kMismatch: break;
  }
  return name + " does not read back as the game";
}

}  // namespace quorvel::ops
