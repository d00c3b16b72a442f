// Erase: the erase command and the wait the storage takes.
#include "ops/cart_operations.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::LinkStatus;
using link::Storage;
using link::StorageTraits;
using link::TraitsOf;

// An open that fails returns before EraseBegins, so the host is told of an erase only when the
// command is about to go out.
Outcome CartOperations::Erase(const OperationRequest& request) {
  OperationFrame frame(*this);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kWhenInDoubt)) return std::move(*failed);

  const Storage storage = request.storage;
  const std::uint32_t address = StartOf(request);
  // An SRAM erase goes ahead only once KeepBankBeforeChange reports done; otherwise its failure
  // and line are passed on and no erase command is sent.
  if (storage == Storage::kSram) {
    if (Outcome kept = KeepBankBeforeChange(address); !kept.done()) {
      host_.AppendLog("");
      return Outcome::Failed(kept.failure, std::move(kept.errorLine));
    }
  }

  host_.AppendLog("Erasing...");
  host_.EraseBegins(storage);
  host_.BeginPhase(Phase::kErasing);

  const StorageTraits& traits = TraitsOf(storage);
  const LinkStatus status = link_.Erase(storage, address);
  bool waited = false;
  std::string cutShortLine;
  // The link's kOk does not end the erase: the storage still needs eraseSeconds, which are waited
  // out here. A failed command skips the wait.
  if (status == LinkStatus::kOk) {
    waited = WaitSeconds(traits.eraseSeconds);
    host_.AppendLog(std::string(traits.name) + " Erasing is done.");
    if (!waited) cutShortLine = host_.EraseCutShortLine(storage);
    if (!cutShortLine.empty()) host_.AppendLog(cutShortLine);
  } else {
    host_.AppendLog(kTransferErrorLine);
  }
  host_.EndPhase(Phase::kErasing);
  host_.AppendLog("");
  if (status != LinkStatus::kOk) return Outcome::Failed(FailureOf(status), std::string(kTransferErrorLine));
  return waited ? Outcome::Done() : Outcome::Cancelled(0, std::move(cutShortLine));
}

// True only when every second ran and no stop came. With 3 steps and a stop during the second one,
// the loop ends at step 2 and the result is false; with 0 steps and no stop it is true at once.
bool CartOperations::WaitSeconds(int steps) {
  const StopToken& stop = host_.stop();
  int step = 0;
  for (; step < steps && !stop.requested(); ++step) {
    host_.SleepOneSecond();
    host_.ReportProgress({Phase::kErasing, step, steps});
    host_.PumpMessages();
  }
  // A stop seen in the last second's pump may have cut that second short:
  // the erase is not known to be over.
  return step == steps && !stop.requested();
}

}  // namespace quorvel::ops
