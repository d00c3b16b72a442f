// Which of the attached cartridges a command uses: every one has a number
// (its place in the platform's list, from 1: by USB port under libusb, so a
// cartridge keeps its number while it stays in its port) and the serial
// number the platform listed it with; --device names one by either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"
#include "link/cart_link.h"

namespace quorvel::cli {

struct AttachedCartridge {
  int number = 0;        // from 1, in the platform's order (by USB port where it knows them)
  std::string serial;    // as ListedSerialOf gives it
  std::string path;      // the device path
  std::string fileName;  // its name in the files kept or written for it (ops::VaultSerialOf)
};

// What names a cartridge in `list`, in the reports and for --device: the
// serial number the device reports, or for one without its port marked by
// '&' ("&1-4"); "-" when the platform knows neither.
std::string ListedSerialOf(const usb::DeviceInfo& device);

// The cartridges of the devices given, numbered in that order.
std::vector<AttachedCartridge> DescribeCartridges(const std::vector<usb::DeviceInfo>& devices);

// The cartridge that wanted names: its serial number as listed, its whole
// device path, or its number. A serial number wins over a number, so a
// cartridge whose serial number is "2" is reached by it.
std::optional<AttachedCartridge> ChooseCartridge(const std::vector<AttachedCartridge>& carts, std::string_view wanted);

// Picks the cartridge the command uses and pins the link to it, so that every
// connection of the command (a write and its read-back) goes to that one
// cartridge. Without --device it is the first, as in the window, and standard
// error says so when there are more; with none attached the link keeps its
// own search. False when --device names none: then the report and standard
// error say so.
bool ChooseDevice(const Arguments& args, link::CartLink& link, const CommandRun& run, CommandReport& report);

}  // namespace quorvel::cli
