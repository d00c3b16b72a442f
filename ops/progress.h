// Progress of an operation as numbers: which phase runs and how far it got.
// A front end turns these into a bar, a colour and a status text (the window)
// or a progress line (the terminal).
#pragma once

#include <cstdint>

namespace quorvel::ops {

enum class Phase {
  kReading,    // a dump: bytes received
  kWriting,    // a write: bytes sent
  kErasing,    // an erase: seconds waited
  kVerifying,  // a read-back check: bytes compared
};

struct Progress {
  Phase phase = Phase::kReading;
  // Bytes; for kErasing, the whole seconds waited before the one that just
  // ended (0 after the first), so that the bar reaches 100 only at EndPhase.
  std::int64_t done = 0;
  std::int64_t total = 0;  // bytes; for kErasing, the wait's length in seconds
};

// The bar position, 0 to 100. Transfers: done divided by a hundredth of the
// total, in integers (0 while the total has no whole hundredth); erase waits:
// done * 100 / total. Never above 100.
int ProgressPercent(const Progress& progress);

}  // namespace quorvel::ops
