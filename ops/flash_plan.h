// Putting an image on a flash storage without erasing it when it need not be.
// Flash programming can only clear bits: a byte can be programmed over what a
// cell holds as long as every bit the image wants set is still set there
// ((current & wanted) == wanted); anything else needs the whole storage erased
// first. The plan says which of the two it is and which blocks must be sent;
// the state says, for a flash that stopped half-way, what a storage holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ops {

struct FlashPlan {
  // Some byte wants a bit set that the storage holds cleared.
  bool erase = false;
  // The region the image goes to was all 0xFF.
  bool blank = false;
  // Bytes of the region that are not what the image wants there.
  std::int64_t bytesDiffering = 0;
  // The address of the first byte past the region that is not 0xFF, when
  // the erase is for that byte: a dump would take it for part of the game.
  std::optional<std::uint32_t> notBlankPastTheGame;
  // One per block of the image: true for a block that must be sent.
  std::vector<bool> blocks;

  std::int64_t BlocksToWrite() const;
};

// The plan for image over current, what the storage holds from its start over
// the image's length rounded up to whole blocks (current must be that long).
// The bytes of the last block past the image's end count as 0xFF, which is
// what Write sends there. With erase set, every block that is not all 0xFF
// is sent (after the erase, the rest already holds what it should).
FlashPlan PlanFlash(std::span<const std::uint8_t> current, std::span<const std::uint8_t> image);
// The plan when the storage is erased whatever it holds (asked for).
FlashPlan PlanErase(std::span<const std::uint8_t> image);

// The decision in the log's words, e.g. "PRG must be erased: 131072 bytes hold
// other data".
std::string FlashPlanLine(std::string_view storageName, const FlashPlan& plan);

// How far a flash got with one storage.
enum class FlashStage {
  kUntouched,      // nothing erased or sent
  kEraseCut,       // the erase command went out, its wait did not run out
  kErased,         // erased, nothing sent yet
  kPartlyWritten,  // some of the blocks to send went out
  kWritten,        // holds the image as sent (or held it already), not read back
  kVerified,       // read back and found equal
  kMismatch,       // read back and found different
};

struct FlashState {
  FlashStage stage = FlashStage::kUntouched;
  std::int64_t bytesWritten = 0;  // of the blocks to send, for kPartlyWritten
  std::int64_t bytesToWrite = 0;
};

// The state in the log's words, e.g. "CHR is as it was: nothing was erased or
// written".
std::string FlashStateLine(std::string_view storageName, const FlashState& state);

}  // namespace quorvel::ops
