/*
 * Plays the USB platform in memory: pipe names become numbered handles, and transfers on them
 * reach the cartridge model or, for another device, are swallowed or time out. OpenPipe fills the
 * handle table that Write, Read and Close look up. A transfer on a live handle first passes
 * InjectedFault, which advances the count the fault settings are measured against; only then is
 * its direction checked and the model called.
 */
#include "testing/simulated_cartridge.h"

#include <algorithm>

namespace quorvel::testing {

namespace {

constexpr std::string_view kInSuffix = "\\PIPE00";
constexpr std::string_view kOutSuffix = "\\PIPE01";

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

SimulatedCartridge::SimulatedCartridge() = default;

std::vector<usb::PipeHandle> SimulatedCartridge::OpenHandles() const {
  std::vector<usb::PipeHandle> handles;
  for (const auto& [handle, state] : open_) handles.push_back(handle);
  return handles;
}

std::vector<std::vector<std::uint8_t>> SimulatedCartridge::OutTransfers() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const Transfer& transfer : transfers)
    if (transfer.pipe == Transfer::kOut) out.push_back(transfer.bytes);
  return out;
}

void SimulatedCartridge::Unplug() {
  unplugged_ = true;
  std::erase_if(devices, [this](const usb::DeviceInfo& device) { return device.path == cartPath; });
  // Handles are marked rather than erased, so they still show in OpenHandles and their Close is
  // still recorded. Replug leaves the mark in place.
  for (auto& [handle, state] : open_)
    if (IsCartridge(state)) state.gone = true;
}

void SimulatedCartridge::Replug() {
  unplugged_ = false;
  if (std::none_of(devices.begin(), devices.end(), [this](const usb::DeviceInfo& d) { return d.path == cartPath; }))
    devices.insert(devices.begin(), CartDevice());
}

std::vector<usb::DeviceInfo> SimulatedCartridge::ListDevices() { return devices; }

usb::OpenResult SimulatedCartridge::OpenPipe(std::string_view pipeFileName) {
  // Looked up before the name is parsed, so the chosen status wins over kNotFound and kBusy.
  if (auto fault = failOpen.find(std::string(pipeFileName)); fault != failOpen.end())
    return {usb::kInvalidPipe, fault->second};

  Transfer::Pipe pipe;
  std::string_view devicePath;
  if (EndsWith(pipeFileName, kInSuffix)) {
    pipe = Transfer::kIn;
    devicePath = pipeFileName.substr(0, pipeFileName.size() - kInSuffix.size());
  } else if (EndsWith(pipeFileName, kOutSuffix)) {
    pipe = Transfer::kOut;
    devicePath = pipeFileName.substr(0, pipeFileName.size() - kOutSuffix.size());
  } else {
    return {usb::kInvalidPipe, usb::IoStatus::kNotFound};
  }

  const bool listed =
      std::any_of(devices.begin(), devices.end(), [&](const usb::DeviceInfo& d) { return d.path == devicePath; });
  const bool hidden = std::find(hiddenPaths.begin(), hiddenPaths.end(), devicePath) != hiddenPaths.end();
  if (!listed && !hidden) return {usb::kInvalidPipe, usb::IoStatus::kNotFound};
  if (heldByAnotherProgram && devicePath == cartPath) return {usb::kInvalidPipe, usb::IoStatus::kBusy};

  const usb::PipeHandle handle = nextHandle_++;
  open_[handle] = OpenPipeState{std::string(devicePath), pipe};
  openedNames.emplace_back(pipeFileName);
  return {handle, usb::IoStatus::kOk};
}

bool SimulatedCartridge::IsCartridge(const OpenPipeState& state) const { return state.devicePath == cartPath; }

std::optional<usb::TransferResult> SimulatedCartridge::InjectedFault() {
  // The number is the count before this transfer: with failAfterTransfers at 3, transfers 0 to 2
  // pass and number 3 is the first to fail. The hook runs before the checks, so a fault it sets
  // already strikes this transfer.
  const int number = transferCount++;
  if (onTransfer) onTransfer(number);
  // The limit still holds after Replug: unless it is cleared, the next transfer on a live handle
  // unplugs the cartridge again.
  if (vanishAfterTransfers && number >= *vanishAfterTransfers && !unplugged_) Unplug();
  if (unplugged_) return usb::TransferResult{usb::IoStatus::kDeviceGone, 0};
  if (failAfterTransfers && number >= *failAfterTransfers) return usb::TransferResult{failStatus, 0};
  return std::nullopt;
}

usb::TransferResult SimulatedCartridge::Write(usb::PipeHandle pipe, std::span<const std::uint8_t> bytes) {
  const auto it = open_.find(pipe);
  if (it == open_.end() || it->second.gone) {
    ++transferCount;
    return {usb::IoStatus::kDeviceGone, 0};
  }
  if (auto fault = InjectedFault()) return *fault;
  if (it->second.pipe != Transfer::kOut) return {usb::IoStatus::kOther, 0};

  // Recorded before the model judges it. A rejected transfer still reports kOk; the rejection
  // shows in protocolErrors.
  if (recordTransfers) transfers.push_back({Transfer::kOut, {bytes.begin(), bytes.end()}});
  // Other devices swallow what they are sent; the cartridge checks it.
  if (IsCartridge(it->second) && !model.HandleOut(bytes)) ++protocolErrors;
  return {usb::IoStatus::kOk, bytes.size()};
}

usb::TransferResult SimulatedCartridge::Read(usb::PipeHandle pipe, std::span<std::uint8_t> bytes) {
  const auto it = open_.find(pipe);
  if (it == open_.end() || it->second.gone) {
    ++transferCount;
    return {usb::IoStatus::kDeviceGone, 0};
  }
  const int number = transferCount;
  if (auto fault = InjectedFault()) return *fault;
  if (it->second.pipe != Transfer::kIn) return {usb::IoStatus::kOther, 0};

  // A device that has nothing to say lets the read run into its time limit.
  if (!IsCartridge(it->second)) return {usb::IoStatus::kTimeout, 0};
  // Noted before HandleIn answers, so that the test below goes by the command this read serves.
  const bool pendingEcho = model.pendingCommand == link::cmdEchoFetch;
  if (!model.HandleIn(bytes)) {
    ++protocolErrors;
    return {usb::IoStatus::kTimeout, 0};
  }
  // Flips the lowest bit, so 0x41 arrives as 0x40; an index outside the buffer changes nothing.
  if (pendingEcho && corruptEchoByte && *corruptEchoByte >= 0 &&
      static_cast<std::size_t>(*corruptEchoByte) < bytes.size())
    bytes[*corruptEchoByte] ^= 0x01;

  // Only the reported count is lowered, not the buffer: a 64-byte read reports 63, and the record
  // keeps those 63. An empty read stays at 0 instead of wrapping.
  std::size_t moved = bytes.size();
  if (shortReadsAfterTransfers && number >= *shortReadsAfterTransfers && moved > 0) --moved;
  if (recordTransfers)
    transfers.push_back({Transfer::kIn, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(moved)}});
  return {usb::IoStatus::kOk, moved};
}

void SimulatedCartridge::Close(usb::PipeHandle pipe) {
  if (open_.erase(pipe) > 0) closedHandles.push_back(pipe);
}

}  // namespace quorvel::testing
