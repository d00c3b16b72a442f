#include "ops/progress.h"

#include <algorithm>

namespace quorvel::ops {

int ProgressPercent(const Progress& progress) {
  std::int64_t percent = 0;
  if (progress.phase == Phase::kErasing) {
    percent = progress.total > 0 ? progress.done * 100 / progress.total : 0;
  } else {
    // A total below 100 bytes has no whole hundredth: the bar stays at 0
    // until the phase's end sets it full.
    const std::int64_t hundredth = progress.total / 100;
    percent = hundredth > 0 ? progress.done / hundredth : 0;
  }
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace quorvel::ops
