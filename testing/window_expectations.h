// What the window tests expect of either window, written down once apart
// from the layout table that the windows build from, so that a wrong row in
// that table shows: the busy and idle sets, and a small game to open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// The controls and menu items of the busy and idle sets: enabled while busy?
inline const std::map<std::string, bool> kBusySet = {
    {"BitBtn1", false},
    {"BitBtn2", false},
    {"BitBtn3", false},
    {"BitBtn4", false},
    {"BitBtn5", true},
    {"Detect1", false},
    {"Read1", false},
    {"Write1", false},
    {"Erase1", false},
    {"Cancel1", true},
    {"ROM1", false},
    // The tab "Game".
    {"Button3", false},
    {"Button4", false},
    {"Button5", false},
    {"Button6", false},
    {"Button7", false},
    {"Button8", false},
    {"Button9", false},
};

// The options of the tab "Game" as every start sets them: ticked?
inline const std::map<std::string, bool> kGameOptionsAtStart = {
    {"CheckBox2", true},   // "Verify after flashing"
    {"CheckBox3", false},  // "Erase first"
    {"CheckBox4", false},  // "Dump the saves too"
};
// The bank list of the tab "Game", whose first item is chosen at start.
inline std::vector<std::string> SavesBankItems() {
  std::vector<std::string> items = {"All banks"};
  for (int bank = 0; bank < 32; ++bank) items.push_back(std::to_string(bank));
  return items;
}

// The enabled states start with the busy or the idle set applied; States is
// a map from a control's name (std::string or QString) to its state.
template <typename States>
States WithBusySet(States start, bool busy) {
  for (const auto& [name, enabledWhenBusy] : kBusySet)
    start[typename States::key_type(name.c_str())] = busy ? enabledWhenBusy : !enabledWhenBusy;
  return start;
}

// An iNES image of one 16 KiB PRG bank and one 8 KiB CHR bank with the
// given flags byte: 0x00 is NROM, 0x10 mapper 1.
inline std::vector<std::uint8_t> NesImage(std::uint8_t flags) {
  std::vector<std::uint8_t> image(16 + 16384 + 8192, 0x5A);
  const std::uint8_t header[] = {'N', 'E', 'S', 0x1A, 1, 1, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), image.begin());
  return image;
}

}  // namespace quorvel::testing
