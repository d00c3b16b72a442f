/*
 * Puts several simulated cartridges behind platform objects that threads can use side by side.
 * Each View maps its own handle numbers to a cartridge and that cartridge's handle, then makes the
 * call with the cartridge's mutex held. The map and its counter have no lock, so a View belongs to
 * one thread. The list of members is filled in the constructor and not changed afterwards, which
 * lets the views walk it without a lock.
 */
#include "testing/simulated_fleet.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorvel::testing {

// Forwards each call to the cartridge it concerns, under that cartridge's
// lock. Its handles are its own: the cartridges number theirs alike.
class SimulatedFleet::View final : public usb::PipePlatform {
 public:
  explicit View(SimulatedFleet& fleet) : fleet_(fleet) {}

  std::vector<usb::DeviceInfo> ListDevices() override {
    std::vector<usb::DeviceInfo> devices;
    for (const auto& member : fleet_.members_) {
      const std::lock_guard lock(member->mutex);
      const std::vector<usb::DeviceInfo> own = member->sim.ListDevices();
      devices.insert(devices.end(), own.begin(), own.end());
    }
    return devices;
  }

  usb::OpenResult OpenPipe(std::string_view pipeFileName) override {
    for (std::size_t i = 0; i < fleet_.members_.size(); ++i) {
      Member& member = *fleet_.members_[i];
      const std::lock_guard lock(member.mutex);
      // Compared under the lock because a test may change cartPath through With. The first match
      // decides, so no cartridge's path may be a prefix of another's.
      if (!pipeFileName.starts_with(member.sim.cartPath)) continue;
      const usb::OpenResult opened = member.sim.OpenPipe(pipeFileName);
      if (opened.handle == usb::kInvalidPipe) return opened;
      // Two cartridges both number their first pipe 100; here they become 1 and 2. A failed open
      // uses up no number.
      const usb::PipeHandle handle = nextHandle_++;
      handles_[handle] = {&member, opened.handle};
      return {handle, opened.status};
    }
    return {usb::kInvalidPipe, usb::IoStatus::kNotFound};
  }

  usb::TransferResult Write(usb::PipeHandle pipe, std::span<const std::uint8_t> bytes) override {
    return Transfer(pipe, [&](SimulatedCartridge& sim, usb::PipeHandle own) { return sim.Write(own, bytes); });
  }

  usb::TransferResult Read(usb::PipeHandle pipe, std::span<std::uint8_t> bytes) override {
    return Transfer(pipe, [&](SimulatedCartridge& sim, usb::PipeHandle own) { return sim.Read(own, bytes); });
  }

  void Close(usb::PipeHandle pipe) override {
    const auto found = handles_.find(pipe);
    if (found == handles_.end()) return;
    {
      const std::lock_guard lock(found->second.member->mutex);
      found->second.member->sim.Close(found->second.own);
    }
    handles_.erase(found);
  }

  // Fixed for the fleet: the cartridges' own accessDeniedMendable is not consulted.
  bool AccessDeniedMendableByRule() const override { return false; }

 private:
  struct Handle {
    Member* member;
    usb::PipeHandle own;
  };

  template <typename F>
  usb::TransferResult Transfer(usb::PipeHandle pipe, F&& transfer) {
    // Slept before the lock is taken, so that threads on different cartridges spend this time in
    // parallel. An unknown handle costs it too.
    if (fleet_.transferTime_.count() > 0) std::this_thread::sleep_for(fleet_.transferTime_);
    const auto found = handles_.find(pipe);
    if (found == handles_.end()) return {usb::IoStatus::kDeviceGone, 0};
    const std::lock_guard lock(found->second.member->mutex);
    return transfer(found->second.member->sim, found->second.own);
  }

  SimulatedFleet& fleet_;
  std::map<usb::PipeHandle, Handle> handles_;
  usb::PipeHandle nextHandle_ = 1;
};

SimulatedFleet::SimulatedFleet(int count, std::chrono::microseconds transferTime) : transferTime_(transferTime) {
  for (int i = 0; i < count; ++i) {
    auto member = std::make_unique<Member>();
    member->sim.recordTransfers = false;
    member->sim.cartPath = PathOf(i);
    member->sim.cartSerial = SerialOf(i);
    // The list was built with the default path and serial number when the cartridge was
    // constructed, so it has to be made anew once both are set.
    member->sim.devices = {member->sim.CartDevice()};
    members_.push_back(std::move(member));
  }
}

SimulatedFleet::~SimulatedFleet() = default;

std::string SimulatedFleet::SerialOf(int i) {
  char serial[16];
  // Cartridge 0 gives SIM0001; from 10000 on the number simply grows longer, and the buffer still
  // holds it.
  std::snprintf(serial, sizeof serial, "SIM%04d", i + 1);
  return serial;
}

// As kSimulatedCartPath, with the cartridge's own serial number.
std::string SimulatedFleet::PathOf(int i) {
  return "\\\\?\\usb#vid_0a3c&pid_0004#" + SerialOf(i) + "#" + std::string(usb::kUsbDeviceInterfaceGuid);
}

std::unique_ptr<usb::PipePlatform> SimulatedFleet::MakePlatform() { return std::make_unique<View>(*this); }

}  // namespace quorvel::testing
