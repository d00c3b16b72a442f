#include "ops/cart_operations.h"

#include <array>

#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::CartLink;
using link::kPacketSize;
using link::LinkStatus;

CartOperations::CartOperations(OperationHost& host, CartLink& link)
    : host_(host), link_(link), connection_(host, link) {}

CartOperations::Work::Work(CartOperations& ops) : ops_(ops) {
  if (ops_.works_++ == 0) ops_.host_.stop().Clear();
}

void CartOperations::EnterBusyState() {
  if (depth_++ != 0) return;
  // A stop asked for before belongs to the work it was asked for.
  if (works_ == 0) host_.stop().Clear();
  host_.ShowBusyControls();
}

void CartOperations::EnterIdleState() {
  if (--depth_ != 0) return;
  keptBanks_.OperationEnded();
  host_.ShowIdleControls();
}

std::string CartOperations::TimeLine(std::string_view prefix) {
  return std::string(prefix) + host_.environment().TimeOfDay();
}

Outcome CartOperations::Detect() {
  OperationFrame frame(*this);
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kNever)) return std::move(*failed);

  // The generator's values reduced modulo 255: the pattern never holds 0xFF,
  // the value an absent or erased device tends to answer with.
  std::array<std::uint8_t, kPacketSize> pattern;
  for (std::uint8_t& byte : pattern) byte = static_cast<std::uint8_t>(patternGenerator_() % 255);

  // A failed transfer counts as a mismatch, whatever the answer's bytes hold.
  std::array<std::uint8_t, kPacketSize> echoed{};
  LinkStatus status = link_.LoadEcho(pattern);
  if (status == LinkStatus::kOk) status = link_.FetchEcho(echoed);
  const bool answered = status == LinkStatus::kOk && echoed == pattern;
  // The echo is the step check as well: one that came back changed may be
  // one taken out of step.
  connection_.EchoAnswered(answered);
  host_.AppendLog(answered ? "Quorvel is present!" : kNotFoundLine);
  host_.AppendLog("");
  if (status != LinkStatus::kOk) return Outcome::Failed(FailureOf(status), std::string(kNotFoundLine));
  return answered ? Outcome::Done() : Outcome::Failed(Failure::kNoEcho, std::string(kNotFoundLine));
}

}  // namespace quorvel::ops
