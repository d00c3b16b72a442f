// Which of the attached cartridges a command uses: every one has a number
// (its place in the platform's list, from 1: by USB port under libusb, so a
// cartridge keeps its number while it stays in its port) and a serial number
// read from its device path; --device names one by either.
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
  int number = 0;      // from 1, in the platform's order (by USB port where it knows them)
  std::string serial;  // the path's instance field: the serial number as the path spells it, or the port chain
  std::string path;
};

// The instance field of a device path ("\\?\usb#vid_0a3c&pid_0004#QV0001#{...}"
// gives "QV0001"): the serial number, escaped, or the port chain ("&1-4") of a
// device without one; on Windows the instance the system gave the device.
// "-" for a path without that field.
std::string SerialOfDevicePath(std::string_view path);

// The cartridges of the paths given, numbered in that order.
std::vector<AttachedCartridge> DescribeCartridges(const std::vector<std::string>& paths);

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
