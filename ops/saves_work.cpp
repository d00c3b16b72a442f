// The saves: backed up from their banks into one file, and restored from
// one, each bank kept in the vault first and read back after its write.
#include "ops/game_operations.h"

namespace quorvel::ops {

using link::kSramBankSize;
using link::Storage;

SavesResult GameOperations::BackUpSaves(std::span<const int> banks, const StoreSaves& store) {
  const CartOperations::Work work(ops_);
  SavesResult result;
  result.saves.resize(banks.size() * kSramBankSize);
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const OperationRequest request{Storage::kSram, banks[i], false, std::nullopt};
    const std::span<std::uint8_t> bank(result.saves.data() + i * kSramBankSize, kSramBankSize);
    if (!Step(result, "read SRAM bank " + std::to_string(banks[i]), [&] { return ops_.ReadInto(request, bank); }))
      return result;
  }
  // Stored only now that every bank has come: a failed backup leaves no file
  // that looks like one.
  if (const std::optional<SaveFailure> failed = store(result.saves, result.path)) {
    host_.AppendLog(failed->line);
    result.outcome = Outcome::Failed(failed->failure, failed->line, result.outcome.bytesDone);
    return result;
  }
  host_.AppendLog("Saves file: " + result.path);
  host_.AppendLog(std::to_string(banks.size()) + (banks.size() == 1 ? " bank, " : " banks, ") +
                  std::to_string(result.saves.size()) + " bytes.");
  result.checksums = ChecksumsOf("saves", result.saves);
  LogChecksums(host_, *result.checksums);
  host_.AppendLog("");
  return result;
}

SavesResult GameOperations::RestoreSaves(std::span<const std::uint8_t> saves, std::span<const int> banks,
                                         const std::string& fileName) {
  const CartOperations::Work work(ops_);
  SavesResult result;
  const bool oneBank = banks.size() == 1;
  // The banks kept here count as kept only until the restore ends: an SRAM
  // change after it keeps its own copy of what the restore left.
  struct ForgetKept {
    CartOperations& ops;
    ~ForgetKept() { ops.ForgetKeptSaves(); }
  } forgetKept{ops_};
  // Every bank the restore changes goes into one vault file before the first
  // is written.
  if (!Step(result, oneBank ? "keep SRAM bank " + std::to_string(banks.front()) : std::string("keep all SRAM banks"),
            [&] { return ops_.KeepSaves(oneBank ? std::optional(banks.front()) : std::nullopt); }))
    return result;
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const std::string bankName = "SRAM bank " + std::to_string(banks[i]);
    const std::span<const std::uint8_t> bank(saves.data() + i * kSramBankSize, kSramBankSize);
    std::string imageName = bankName;
    imageName.append(" of ").append(fileName);
    // Each write fills the whole bank: an erase before it would only cost
    // its wait.
    const OperationRequest request{Storage::kSram, banks[i], false, std::nullopt};
    if (!Step(result, "write " + bankName, [&] { return ops_.WriteImage(request, bank, imageName); }) ||
        !Step(result, "verify " + bankName, [&] { return ops_.VerifyImage(request, bank, imageName); }))
      return result;
  }
  host_.AppendLog("Restored " + std::to_string(banks.size()) + (banks.size() == 1 ? " bank" : " banks") + " from " +
                  fileName + ", each verified.");
  result.checksums = ChecksumsOf("saves", saves);
  LogChecksums(host_, *result.checksums);
  host_.AppendLog("");
  return result;
}

}  // namespace quorvel::ops
