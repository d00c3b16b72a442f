/*
 * Folds the link's statuses into the failures that outcomes carry.
 */
#include "ops/outcome.h"

namespace quorvel::ops {

using link::LinkStatus;

Failure FailureOf(LinkStatus status) {
  switch (status) {
    case LinkStatus::kOk: return Failure::kNone;
    case LinkStatus::kNotFound: return Failure::kNotFound;
    case LinkStatus::kAccessDenied: return Failure::kAccessDenied;
    case LinkStatus::kBusy: return Failure::kBusy;
    case LinkStatus::kTimeout: return Failure::kTimeout;
    case LinkStatus::kDeviceGone: return Failure::kDeviceGone;
    case LinkStatus::kShort: return Failure::kShortTransfer;
    // A value without a case of its own lands here too, so it counts as a failure and never as
    // kNone.
    case LinkStatus::kOther:
    default: return Failure::kTransferFailed;
  }
}

}  // namespace quorvel::ops
