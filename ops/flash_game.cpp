// Flash Game: each flash read back and planned before either is touched,
// then erased where the plan says, written where it differs, and verified.
#include <algorithm>

#include "convert/printable.h"
#include "ops/game_operations.h"
#include "ops/save_vault.h"

namespace quorvel::ops {

using link::kBlockSize;

using convert::Printable;

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

// One storage of a flash as FlashGame works on it: its image, the names of
// its steps, and what it records of them.
struct GameOperations::FlashStep {
  FlashPart& part;
  const Bytes& bytes;
  const std::string& imageName;
  std::string name;  // "PRG"
  // Each erase is a step of its own: no write erases first.
  OperationRequest Request() const { return OperationRequest{part.storage, 0, false, std::nullopt}; }
};

FlashResult GameOperations::FlashGame(const convert::FlashImages& images, const std::string& fileName,
                                      const FlashOptions& options) {
  const CartOperations::Work work(ops_);
  FlashResult result;
  const std::string prgName = "PRG of " + fileName;
  const std::string chrName = "CHR of " + fileName;
  std::string summary = "Game: " + Printable(fileName) + ", mapper " + std::to_string(images.header.mapper) +
                        ", PRG ROM " + std::to_string(images.header.prgRomSize) + " bytes, CHR ROM " +
                        std::to_string(images.header.chrRomSize) + " bytes";
  if (images.header.mapper == 0) summary += ", laid out for MMC3 as nrom2mmc3 does";
  host_.AppendLog(summary);
  host_.AppendLog("");
  FlashStep parts[] = {{result.prg, images.prg, prgName, "PRG"}, {result.chr, images.chr, chrName, "CHR"}};
  // A flash that stops says what each storage now holds, so that the user
  // knows whether the cartridge can still run the game it had.
  const auto stopped = [&] {
    for (const FlashStep& part : parts) host_.AppendLog(FlashStateLine(part.name, part.part.state));
    host_.AppendLog("");
    return result;
  };

  // Both storages are read back before either is touched: a read-back that
  // fails stops the work while the cartridge is as it was.
  for (FlashStep& part : parts)
    if (!PlanPart(result, part, options)) return stopped();
  if (options.forceErase) host_.AppendLog("");

  for (FlashStep& part : parts)
    if (!WritePart(result, part)) return stopped();
  if (options.verify) {
    for (FlashStep& part : parts) {
      Outcome verified;
      if (!Step(result, "verify " + part.name,
                [&] { return verified = ops_.VerifyImage(part.Request(), part.bytes, part.imageName); })) {
        if (verified.failure == Failure::kMismatch) part.part.state.stage = FlashStage::kMismatch;
        return stopped();
      }
      part.part.state.stage = FlashStage::kVerified;
    }
  }
  KeepFlashRecord(images);
  for (const auto& [what, bytes] : {std::pair{"PRG", &images.prg}, std::pair{"CHR", &images.chr}}) {
    result.checksums.push_back(ChecksumsOf(what, *bytes));
    LogChecksums(host_, result.checksums.back(), std::string(what) + " ");
  }
  host_.AppendLog("");
  return result;
}

// The plan of one storage: from its read-back, or an erase that --erase
// asks for. False when the check's step did not finish.
bool GameOperations::PlanPart(FlashResult& result, FlashStep& part, const FlashOptions& options) {
  if (options.forceErase) {
    part.part.plan = PlanErase(part.bytes);
    host_.AppendLog(part.name + " is to be erased: --erase asks for it");
    return true;
  }
  return Step(result, "check " + part.name, [&] {
    FlashCheck checked = ops_.CheckFlash(part.Request(), part.bytes, part.imageName);
    part.part.plan = std::move(checked.plan);
    return checked.outcome;
  });
}

// The erase one storage's plan asks for, then its blocks that differ; false
// when a step did not finish, with the state it left the storage in.
bool GameOperations::WritePart(FlashResult& result, FlashStep& part) {
  FlashState& state = part.part.state;
  const FlashPlan& plan = part.part.plan;
  state.bytesToWrite = static_cast<std::int64_t>(part.bytes.size());
  if (plan.erase) {
    std::optional<Outcome> erased;  // none: stopped before the step began
    const bool done = Step(result, "erase " + part.name, [&] { return *(erased = ops_.Erase(part.Request())); });
    // Only a cartridge that was never reached is as it was.
    if (erased && erased->failure != Failure::kNotFound && erased->failure != Failure::kAccessDenied)
      state.stage = done ? FlashStage::kErased : FlashStage::kEraseCut;
    if (!done) return false;
  }
  if (plan.BlocksToWrite() == 0) {
    state.stage = FlashStage::kWritten;
    return true;
  }
  Outcome written;
  const bool done = Step(result, "write " + part.name, [&] {
    return written = ops_.WriteBlocks(part.Request(), part.bytes, part.imageName, plan.blocks);
  });
  if (done) {
    state.stage = FlashStage::kWritten;
    return true;
  }
  if (written.bytesDone > 0) {
    state.stage = FlashStage::kPartlyWritten;
    state.bytesWritten = written.bytesDone;
    state.bytesToWrite = 0;
    for (std::size_t block = 0; block < plan.blocks.size(); ++block)
      if (plan.blocks[block])
        state.bytesToWrite +=
            std::min<std::int64_t>(static_cast<std::int64_t>(part.bytes.size() - block * kBlockSize), kBlockSize);
    state.bytesWritten = std::min(state.bytesWritten, state.bytesToWrite);
  }
  return false;
}

void GameOperations::KeepFlashRecord(const convert::FlashImages& images) {
  if (records_ == nullptr) return;
  // The cartridge the flash wrote to, not whichever a new search finds now.
  const std::optional<usb::DeviceInfo> cart = ops_.ConnectedDevice();
  const std::optional<std::string> failed = !cart ? std::optional<std::string>("the cartridge is gone")
                                                  : records_->Keep(VaultSerialOf(*cart), FlashRecordOf(images, ""));
  if (failed)
    host_.AppendLog("Warning: no record of this flash was kept (" + *failed + "), so dump will assume mapper 4");
}

}  // namespace quorvel::ops
