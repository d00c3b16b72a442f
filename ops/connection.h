// The connection an operation opens to the cartridge, and the echo that must
// come first when the link may be out of step: the one place of ops/ that
// reads and marks the link's step state.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "link/cart_link.h"
#include "ops/operation_host.h"
#include "ops/outcome.h"

namespace quorvel::ops {

inline constexpr std::string_view kNotFoundLine = "Quorvel is not found!";
inline constexpr std::string_view kNoPermissionLine =
    "No permission to open the cartridge: install the udev rule (see README).";
inline constexpr std::string_view kTransferErrorLine = "Error: the cartridge stopped answering.";
// In place of kNotFoundLine when another program holds the cartridge.
inline constexpr std::string_view kBusyLine = "Error: the cartridge is in use by another program.";
// The echo that must come first came back wrong.
inline constexpr std::string_view kOutOfStepLine =
    "Error: the cartridge may be out of step: unplug it and plug it in again.";

// When the echo must come first: never (Detect, an echo itself), only with
// the link in doubt, or also before the first good echo.
enum class EchoFirst { kNever, kWhenInDoubt, kUntilInStep };

// A failed connection logs "Quorvel is not found!" (or kBusyLine when
// another program holds the cartridge), the permission line when access was
// denied and the platform's udev rule can mend that, and an empty line.
//
// The echo first: once connected, with the echo due by the policy, loads a
// fresh random pattern into the echo and fetches it back. When it comes back
// changed, logs kOutOfStepLine and an empty line and fails with
// Failure::kOutOfStep (when a transfer of it fails: kTransferErrorLine and
// that transfer's failure); the link stays in doubt, so the next operation
// tries again. The patterns come from a generator seeded afresh in every
// run, so that the echo a swallowed load left from an earlier run cannot
// match.
class Connection {
 public:
  Connection(OperationHost& host, link::CartLink& link);

  // Connects, then runs the echo first when the policy asks for it; when
  // either fails, the lines that say so are logged and the failed outcome
  // returned.
  std::optional<Outcome> Open(EchoFirst echoFirst);

  // Detect's echo came back as it went (answered) or not: the link is then
  // in step, or in doubt.
  void EchoAnswered(bool answered);

  // The cartridge that an operation would use now (the one chosen, else the
  // first present), from a search of the devices present; nothing when none
  // is.
  std::optional<usb::DeviceInfo> CartDevice();
  // The cartridge the last connection opened (what a flash that just ended
  // wrote to), with no new search; nothing when that connection found none.
  std::optional<usb::DeviceInfo> ConnectedDevice() const;
  // The name of the cartridge the link is connected to, as the vault files
  // take it.
  std::string VaultSerial() const;

 private:
  // kNone, and the link marked in step, when the fresh pattern came back
  // unchanged; kOutOfStep when it came back changed; the transfer's failure
  // when one failed.
  Failure EchoFirstFailure();

  OperationHost& host_;
  link::CartLink& link_;
  std::mt19937 freshGenerator_;
};

}  // namespace quorvel::ops
