// Several simulated cartridges at once, as --all meets them: each has its own
// serial number, memory and faults, and a lock of its own. A platform object
// made by MakePlatform lists them all and reaches each; one such object per
// thread may run beside the others, and transfers to different cartridges do
// not wait for each other.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/usb/pipe_platform.h"
#include "testing/simulated_cartridge.h"

namespace quorvel::testing {

class SimulatedFleet {
 public:
  // count cartridges with serial numbers SIM0001, SIM0002, ...; every
  // transfer takes transferTime on top of its work (a USB frame, say), spent
  // outside the cartridge's lock.
  explicit SimulatedFleet(int count, std::chrono::microseconds transferTime = {});
  ~SimulatedFleet();
  SimulatedFleet(const SimulatedFleet&) = delete;
  SimulatedFleet& operator=(const SimulatedFleet&) = delete;

  int Count() const { return static_cast<int>(members_.size()); }
  // Cartridge i's serial number and device path (i from 0), unless a test
  // gives it others (its devices, cartPath and cartSerial, through With).
  static std::string SerialOf(int i);
  static std::string PathOf(int i);

  // Runs f(cartridge) with cartridge i locked: no transfer reaches it
  // meanwhile. Returns what f returns.
  template <typename F>
  decltype(auto) With(int i, F&& f) {
    Member& member = *members_[static_cast<std::size_t>(i)];
    const std::lock_guard lock(member.mutex);
    return f(member.sim);
  }

  // A platform on every cartridge of the fleet; the fleet must outlive it.
  std::unique_ptr<usb::PipePlatform> MakePlatform();

 private:
  struct Member {
    std::mutex mutex;
    SimulatedCartridge sim;
  };
  class View;

  std::vector<std::unique_ptr<Member>> members_;
  std::chrono::microseconds transferTime_;
};

}  // namespace quorvel::testing
