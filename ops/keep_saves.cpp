// The save vault's copies: every SRAM bank an operation changes is read and
// kept in the vault first, once per operation (or once for a restore).
#include <algorithm>
#include <vector>

#include "ops/cart_operations.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::ClampSramBank;
using link::kSramBankCount;
using link::kSramBankSize;
using link::SramBankAddress;
using link::Storage;

void CartOperations::ForgetKeptSaves() { keptBanks_.Forget(Running()); }

// Fills saves with consecutive banks from first on. The size of saves sets how many, and must be a
// whole number of banks, as each pass reads a full bank into it. The first bank that is not done
// ends the loop.
Outcome CartOperations::ReadBanks(int first, std::span<std::uint8_t> saves, bool showProgress) {
  const auto total = static_cast<std::int64_t>(saves.size());
  if (showProgress) host_.BeginPhase(Phase::kReading);
  Outcome read = Outcome::Done();
  // Each bank from its own address, the course shown over all of them.
  for (int bank = first; read.done() && read.bytesDone < total; ++bank) {
    // ReadBlocks replaces read with the count of its one bank, so the total so far is put aside
    // here and added back after it: a stop 4096 bytes into the third bank gives 16384 + 4096 =
    // 20480.
    const std::int64_t from = read.bytesDone;
    BlockRange range{Storage::kSram, SramBankAddress(bank), kSramBankSize, std::nullopt};
    if (showProgress) {
      range.phase = Phase::kReading;
      range.shownFrom = from;
      range.shownTotal = total;
    }
    read = ReadBlocks(host_, link_, range, [&](BlockView block, std::int64_t offset) {
      std::copy(block.begin(), block.end(), saves.begin() + static_cast<std::ptrdiff_t>(from + offset));
      return BlockTaken::More();
    });
    read.bytesDone += from;
  }
  if (showProgress) host_.EndPhase(Phase::kReading);
  return read;
}

// Needs a vault_ that is not null, which both callers check. The clamped first stands for the bank
// from here on, so that the read, the vault's file and the marks agree on it.
Outcome CartOperations::KeepBanks(std::optional<int> bank, bool showProgress) {
  const int first = bank ? ClampSramBank(*bank) : 0;
  const int count = bank ? 1 : kSramBankCount;
  const auto vaultUnwritable = [&](const SaveVault::Kept& failed) {
    std::string line = VaultUnwritableLine(failed.path, failed.reason);
    host_.AppendLog(line);
    return Outcome::Failed(Failure::kVaultUnwritable, std::move(line));
  };
  if (!vault_->on) {
    host_.AppendLog(kVaultOffLine);
    // Marked though nothing was stored, so that KeepBankBeforeChange lets later changes to these
    // banks through without logging the line again.
    keptBanks_.Mark(first, count);
    return Outcome::Done();
  }

  // A vault that cannot take a file stops the operation before anything is
  // sent.
  if (const SaveVault::Kept writable = vault_->CheckWritable(); !writable.ok) return vaultUnwritable(writable);
  std::vector<std::uint8_t> saves(static_cast<std::size_t>(count) * kSramBankSize);
  const Outcome read = ReadBanks(first, saves, showProgress);
  // A stop leaves nothing kept.
  if (read.result == Result::kCancelled) return read;
  if (read.result == Result::kFailed) {
    host_.AppendLog(kVaultReadFailedLine);
    return Outcome::Failed(Failure::kVaultReadFailed, std::string(kVaultReadFailedLine), read.bytesDone);
  }
  const SaveVault::Kept kept =
      vault_->Keep(connection_.VaultSerial(), bank ? std::optional(first) : std::nullopt, saves);
  if (!kept.ok) {
    Outcome failed = vaultUnwritable(kept);
    failed.bytesDone = read.bytesDone;
    return failed;
  }
  host_.AppendLog(std::string(kSavesKeptPrefix) + kept.path);
  // Comes last: a bank marked before its file is stored could be changed without a copy after a
  // failure.
  keptBanks_.Mark(first, count);
  return read;
}

// Has to run before the bank at this SRAM address is changed; address 24676 / 8192 gives bank 3.
// When the outcome is not done, the bank's old saves are not in the vault.
Outcome CartOperations::KeepBankBeforeChange(std::uint32_t address) {
  const int bank = static_cast<int>(address / kSramBankSize);
  if (vault_ == nullptr || keptBanks_.kept(bank)) return Outcome::Done();
  return KeepBanks(bank, false);
}

Outcome CartOperations::KeepSaves(std::optional<int> bank) {
  OperationFrame frame(*this);
  if (vault_ == nullptr) return Outcome::Done();
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kUntilInStep)) return std::move(*failed);
  Outcome kept = KeepBanks(bank, true);
  host_.AppendLog("");
  if (kept.done()) keptBanks_.Hold();
  return kept;
}

}  // namespace quorvel::ops
