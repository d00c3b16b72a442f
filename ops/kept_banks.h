// The save vault's bookkeeping for the operations: which SRAM banks have a
// copy in the vault already, so that the work under way keeps each bank
// once.
#pragma once

#include <bitset>
#include <cstddef>

#include "link/storage.h"

namespace quorvel::ops {

// A bank counts as kept from its copy until the end of the outermost
// operation, or, for the banks that KeepSaves kept, until Forget: a restore
// keeps every bank it changes once, before its first write.
class KeptBanks {
 public:
  bool kept(int bank) const { return banks_.test(static_cast<std::size_t>(bank)); }
  void Mark(int first, int count) {
    for (int bank = first; bank < first + count; ++bank) banks_.set(static_cast<std::size_t>(bank));
  }
  // The banks marked so far stay kept past the operation's end.
  void Hold() { held_ = true; }
  // They no longer do; with no operation running (running false) they are
  // forgotten at once, else at its end.
  void Forget(bool running) {
    held_ = false;
    if (!running) banks_.reset();
  }
  // The outermost operation ended.
  void OperationEnded() {
    if (!held_) banks_.reset();
  }

 private:
  std::bitset<link::kSramBankCount> banks_;
  bool held_ = false;
};

}  // namespace quorvel::ops
