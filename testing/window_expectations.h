// What the window tests expect of either window, written down once apart
// from the rows of the layout table that the windows build from, so that a
// wrong row in that table shows: the busy and idle sets (the controls named
// by their roles), and a small game to open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ui/window_layout.h"

namespace quorvel::testing {

// The controls and menu items of the busy and idle sets: enabled while busy?
inline const std::map<std::string_view, bool> kBusySet = {
    {ui::kDetectButton, false},
    {ui::kReadButton, false},
    {ui::kWriteButton, false},
    {ui::kEraseButton, false},
    {ui::kCancelButton, true},
    {ui::kDetectItem, false},
    {ui::kReadItem, false},
    {ui::kWriteItem, false},
    {ui::kEraseItem, false},
    {ui::kCancelItem, true},
    {ui::kNesToBinItem, false},
    // The tab "Game".
    {ui::kOpenGameButton, false},
    {ui::kFlashGameButton, false},
    {ui::kDumpGameButton, false},
    {ui::kBackUpSavesButton, false},
    {ui::kRestoreSavesButton, false},
    {ui::kBlankCheckButton, false},
    {ui::kIdentifyButton, false},
};

// The options of the tab "Game" as every start sets them: ticked?
inline const std::map<std::string_view, bool> kGameOptionsAtStart = {
    {ui::kVerifyBox, true},       // "Verify after flashing"
    {ui::kEraseFirstBox, false},  // "Erase first"
    {ui::kDumpSavesBox, false},   // "Dump the saves too"
};
// The bank list of the tab "Game", whose first item is chosen at start.
inline std::vector<std::string> SavesBankItems() {
  std::vector<std::string> items = {"All banks"};
  for (int bank = 0; bank < 32; ++bank) items.push_back(std::to_string(bank));
  return items;
}

// The enabled states start with the busy or the idle set applied; States is
// a map from a control's name (std::string_view, std::string or QString) to
// its state.
template <typename States>
States WithBusySet(States start, bool busy) {
  using Name = typename States::key_type;
  for (const auto& [name, enabledWhenBusy] : kBusySet) {
    const bool enabled = busy ? enabledWhenBusy : !enabledWhenBusy;
    if constexpr (std::is_same_v<Name, std::string_view>) {
      start[name] = enabled;
    } else {
      start[Name(std::string(name).c_str())] = enabled;
    }
  }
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
