/*
 * Turns the platform's list of device paths into numbered cartridges and settles which one a
 * command talks to. ChooseDevice lists the paths through the link, has DescribeCartridges number
 * them and ChooseCartridge match the user's words, then pins the link to the chosen path and
 * records its serial number in the report. It has to run before the command connects, since the
 * pin is what directs the connections.
 */
#include "cli/device_choice.h"

#include <algorithm>
#include <charconv>

#include "cli/output.h"
#include "convert/printable.h"

namespace quorvel::cli {

using convert::Printable;

std::string SerialOfDevicePath(std::string_view path) {
  // "\\?\usb" # "vid_xxxx&pid_xxxx" # INSTANCE # "{class}"
  const std::size_t first = path.find('#');
  // A search that found nothing stays npos: without the check, npos + 1 would wrap to 0 and start
  // again at the front of the path.
  const std::size_t second = first == std::string_view::npos ? first : path.find('#', first + 1);
  const std::size_t third = second == std::string_view::npos ? second : path.find('#', second + 1);
  if (third == std::string_view::npos || third == second + 1) return "-";
  return std::string(path.substr(second + 1, third - second - 1));
}

std::vector<AttachedCartridge> DescribeCartridges(const std::vector<std::string>& paths) {
  std::vector<AttachedCartridge> carts;
  carts.reserve(paths.size());
  for (const std::string& path : paths) {
    carts.push_back({static_cast<int>(carts.size()) + 1, SerialOfDevicePath(path), path});
  }
  return carts;
}

std::optional<AttachedCartridge> ChooseCartridge(const std::vector<AttachedCartridge>& carts, std::string_view wanted) {
  // Of cartridges that share a serial number, the first in the list wins; the whole path can still
  // tell them apart.
  const auto named = std::find_if(carts.begin(), carts.end(), [&](const AttachedCartridge& cart) {
    return cart.serial == wanted || cart.path == wanted;
  });
  if (named != carts.end()) return *named;
  int number = 0;
  const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  // The number must take up the whole text and lie within the list: with two cartridges "2" gives
  // carts[1], while "", "2x", "0" and "3" give nothing.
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
  if (chosen) {
    link.ChooseDevice(chosen->path);
    report.device = chosen->serial;
  }
  return true;
}

}  // namespace quorvel::cli
