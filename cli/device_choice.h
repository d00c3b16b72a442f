// Which of the attached cartridges a command uses: every one has a number
// (its place in the platform's list, from 1) and a serial number read from
// its device path; --device names one by either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

struct AttachedCartridge {
  int number = 0;      // from 1, in the platform's order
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

}  // namespace quorvel::cli
