/*
 * Turns the platform's device list into numbered cartridges and settles which one a command talks
 * to. ChooseDevice lists the devices through the link, has ChooseCartridge resolve --device
 * against them or takes the first, then pins the link by path and records the serial number in the
 * report. A connection meant for the chosen cartridge has to come after it.
 */
#include "cli/device_choice.h"

#include <algorithm>
#include <charconv>

#include "cli/output.h"
#include "convert/printable.h"
#include "ops/save_vault.h"

namespace quorvel::cli {

using convert::Printable;

std::string ListedSerialOf(const usb::DeviceInfo& device) {
  if (!device.serial.empty()) return device.serial;
  if (!device.port.empty()) return "&" + device.port;
  return "-";
}

std::vector<AttachedCartridge> DescribeCartridges(const std::vector<usb::DeviceInfo>& devices) {
  std::vector<AttachedCartridge> carts;
  carts.reserve(devices.size());
  for (const usb::DeviceInfo& device : devices) {
    // The size before the push is the count so far, so the first cartridge gets 1.
    carts.push_back(
        {static_cast<int>(carts.size()) + 1, ListedSerialOf(device), device.path, ops::VaultSerialOf(device)});
  }
  return carts;
}

std::optional<AttachedCartridge> ChooseCartridge(const std::vector<AttachedCartridge>& carts, std::string_view wanted) {
  const auto named = std::find_if(carts.begin(), carts.end(), [&](const AttachedCartridge& cart) {
    return cart.serial == wanted || cart.path == wanted;
  });
  if (named != carts.end()) return *named;
  int number = 0;
  // The number must fill the whole text and lie in range: with two cartridges attached "2" gives
  // the second, while "2x", "", "0" and "3" give nothing.
  const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  if (error != std::errc() || end != wanted.data() + wanted.size() || number < 1 ||
      number > static_cast<int>(carts.size()))
    return std::nullopt;
  return carts[static_cast<std::size_t>(number - 1)];
}

bool ChooseDevice(const Arguments& args, link::CartLink& link, const CommandRun& run, CommandReport& report) {
  const std::vector<AttachedCartridge> carts = DescribeCartridges(link.ListCartDevices());
  std::optional<AttachedCartridge> chosen;
  if (args.device) {
    chosen = ChooseCartridge(carts, *args.device);
    if (!chosen) {
      Fail(report, run.err, "no-such-device",
           "quorvel-cli: no cartridge matches --device " + Printable(*args.device) + " (" +
               std::to_string(carts.size()) + " attached; see quorvel-cli list)");
      return false;
    }
  } else if (!carts.empty()) {
    chosen = carts.front();
    if (carts.size() > 1) {
      Print(run.err, "quorvel-cli: " + std::to_string(carts.size()) + " cartridges attached; using 1 (" +
                         Printable(chosen->serial) +
                         "). Choose one with --device SERIAL|NUMBER (see quorvel-cli list).\n");
    }
  }
  // Empty here only when no --device was given and nothing is attached; a name that matched
  // nothing has already returned.
  if (chosen) {
    link.ChooseDevice(chosen->path);
    report.device = chosen->serial;
  }
  return true;
}

}  // namespace quorvel::cli
