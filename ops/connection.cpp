#include "ops/connection.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "ops/save_vault.h"

namespace quorvel::ops {

using link::kPacketSize;
using link::LinkStatus;
using link::StepState;

namespace {

// A seed that differs from run to run: the system's entropy, and the clock
// for a platform whose random_device repeats itself.
std::mt19937 FreshGenerator() {
  std::random_device entropy;
  const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::seed_seq seed{entropy(),
                     entropy(),
                     entropy(),
                     entropy(),
                     static_cast<std::uint32_t>(now),
                     static_cast<std::uint32_t>(now >> 32)};
  return std::mt19937(seed);
}

}  // namespace

Connection::Connection(OperationHost& host, link::CartLink& link)
    : host_(host), link_(link), freshGenerator_(FreshGenerator()) {}

std::optional<Outcome> Connection::Open(EchoFirst echoFirst) {
  const LinkStatus status = link_.ConnectCart();
  if (status != LinkStatus::kOk) {
    std::string line(status == LinkStatus::kBusy ? kBusyLine : kNotFoundLine);
    host_.AppendLog(line);
    // Only where the rule decides the device's permissions does the hint
    // help; on Windows no rule decides them. The hint, when shown, is what
    // the user can act on.
    if (status == LinkStatus::kAccessDenied && link_.AccessDeniedMendableByRule()) {
      line = kNoPermissionLine;
      host_.AppendLog(line);
    }
    host_.AppendLog("");
    return Outcome::Failed(FailureOf(status), std::move(line));
  }
  const bool due =
      echoFirst != EchoFirst::kNever && (link_.Step() == StepState::kMayBeOutOfStep ||
                                         (echoFirst == EchoFirst::kUntilInStep && link_.Step() != StepState::kInStep));
  if (!due) return std::nullopt;
  const Failure failure = EchoFirstFailure();
  if (failure == Failure::kNone) return std::nullopt;
  // A transfer that failed is told as such; an echo that came back changed
  // is the cartridge answering out of step.
  std::string line(failure == Failure::kOutOfStep ? kOutOfStepLine : kTransferErrorLine);
  host_.AppendLog(line);
  host_.AppendLog("");
  return Outcome::Failed(failure, std::move(line));
}

Failure Connection::EchoFirstFailure() {
  std::array<std::uint8_t, kPacketSize> pattern;
  for (std::uint8_t& byte : pattern) byte = static_cast<std::uint8_t>(freshGenerator_() % 255);
  std::array<std::uint8_t, kPacketSize> echoed{};
  LinkStatus status = link_.LoadEcho(pattern);
  if (status == LinkStatus::kOk) status = link_.FetchEcho(echoed);
  if (status != LinkStatus::kOk) return FailureOf(status);  // the link is in doubt already
  if (echoed != pattern) {
    link_.MarkMayBeOutOfStep();
    return Failure::kOutOfStep;
  }
  link_.MarkInStep();
  return Failure::kNone;
}

void Connection::EchoAnswered(bool answered) {
  if (answered)
    link_.MarkInStep();
  else
    link_.MarkMayBeOutOfStep();
}

std::optional<usb::DeviceInfo> Connection::CartDevice() {
  return link_.FindCartDevice() ? std::optional(link_.FoundDevice()) : std::nullopt;
}

std::optional<usb::DeviceInfo> Connection::ConnectedDevice() const {
  std::optional<usb::DeviceInfo> device = link_.ConnectedDevice();
  if (device && device->path == link::kFallbackDevicePath) return std::nullopt;
  return device;
}

std::string Connection::VaultSerial() const {
  return VaultSerialOf(link_.ConnectedDevice().value_or(usb::DeviceInfo{}));
}

}  // namespace quorvel::ops
