// The stored layout of the main window, free of any toolkit: every control
// with its kind, parent, place, tab order, caption and look, the menu, the
// window itself and the hints. Each window front end builds from this table.
// All figures are pixels at 96 pixels per inch; a control's position is
// relative to the client area of its parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ops/progress.h"

namespace quorvel::ui {

// The window: its outer top-left corner on the screen, and its client area
// below the menu bar.
inline constexpr int kWindowLeft = 372;
inline constexpr int kWindowTop = 231;
inline constexpr int kClientWidth = 538;
inline constexpr int kClientHeight = 333;
inline constexpr std::string_view kWindowName = "Form1";
inline constexpr std::string_view kWindowCaption = "Quorvel";

// The window's font, and the font of the five buttons of the tab "Quorvel".
struct FontFace {
  std::string_view family;
  int pixelHeight;  // the height of a character cell's em, in pixels
  bool bold;
};
inline constexpr FontFace kWindowFont{"MS Sans Serif", 11, false};     // 8 point
inline constexpr FontFace kBoldButtonFont{"MS Sans Serif", 13, true};  // 10 point

// The progress bar's colour in each phase of an operation, as Windows colour
// values laid out 0x00BBGGRR: reading and verifying green, writing red,
// erasing white.
inline constexpr std::uint32_t kReadBarColor = 0x008000;
inline constexpr std::uint32_t kWriteBarColor = 0x0000FF;
inline constexpr std::uint32_t kEraseBarColor = 0xFFFFFF;
// The colour of the bar while the phase runs.
std::uint32_t BarColorOf(ops::Phase phase);
// The status text for a report: "<done> bytes" in the phases that move bytes;
// nothing for an erase wait, whose seconds the status text does not show.
std::optional<std::string> StatusTextOf(const ops::Progress& progress);

// The storage items of "Storage Type:", and the SRAM bank list's items and
// the height of each in its open list.
inline constexpr std::string_view kStorageItems[] = {"PRG", "CHR", "SRAM"};
inline constexpr int kStorageSelectedAtStart = 0;
inline constexpr int kSramBankItems = 32;  // "0" to "31"
inline constexpr int kSramBankItemHeight = 13;

inline constexpr int kNoTabStop = -1;

// What a control runs when it is clicked, or a menu item when it is chosen.
enum class Command {
  kNone,
  kDetect,
  kRead,
  kWrite,
  kErase,
  kCancel,
  kConvertNesToBin,
  kExpandNromToMmc3,
  kAbout,
  kExit,
  // The tab "Game".
  kOpenGame,
  kFlashGame,
  kDumpGame,
  kBackUpSaves,
  kRestoreSaves,
  kBlankCheck,
  kIdentify,
};

// A control's or menu item's place in the busy and idle sets: while an
// operation runs the set's members take their busy state, and the opposite
// one once the outermost operation has ended.
enum class WhenBusy {
  kUnchanged,  // in neither set
  kDisabled,
  kEnabled,
};

enum class Kind {
  kTabControl,    // the page control with its tabs
  kTabSheet,      // one page of the tab control
  kStatusBar,     // one panel that spans the bar
  kPushButton,    // a button in the window's font
  kBitButton,     // a button with a bold caption in a colour of its own
  kRadioGroup,    // a framed group of radio buttons, one column (kStorageItems)
  kDropDownList,  // a list that takes no typing (kSramBankItems)
  kCheckBox,
  kLabel,
  kMemo,         // read-only, multi-line, wrapping, vertical scroll bar only
  kProgressBar,  // smooth, 0 to 100
  kImage,        // the picture, at its own size
};

// How a control's width follows its text. The widths are laid out for
// "MS Sans Serif"; a stand-in font may set the same text wider.
enum class Fit {
  kFixed,        // the width as given
  kAtLeastText,  // the width as given, or wider where the text needs it
  kText,         // exactly the width of the text (and its height)
};

struct Control {
  std::string_view name;  // its role (the constants below): the component's name
  Kind kind;
  std::string_view parent;       // kWindowName or another control's name
  int left, top, width, height;  // for a tab sheet: taken from its tab control
  int tabOrder;                  // within its parent; kNoTabStop when it has none
  std::string_view caption;      // "" for a control without one
  Command command = Command::kNone;
  WhenBusy whenBusy = WhenBusy::kUnchanged;
  std::uint32_t textRgb = 0;  // with Kind::kBitButton, 0xRRGGBB
  Fit fit = Fit::kFixed;
  std::string_view hint = {};   // the tooltip; only two controls have one
  bool checkedAtStart = false;  // kCheckBox
  // kDropDownList: an item before the bank numbers, chosen at start; without
  // one the list holds only the numbers, and "0" is chosen.
  std::string_view firstItem = {};
};

// The first item of the tab "Game"'s bank list: the saves work on every bank.
inline constexpr std::string_view kAllBanksItem = "All banks";

// The controls by role. Each constant is a control's name in kControls: the
// object name the toolkit gives the control (the component's name, which
// tests and users' scripts find it by). The code names a control by its role;
// the row of the table that bears the constant holds all else about it.
inline constexpr std::string_view kTabs = "PageControl1";
inline constexpr std::string_view kStatusBar = "StatusBar1";
inline constexpr std::string_view kMultigameTab = "TabSheet1";
inline constexpr std::string_view kQuorvelTab = "TabSheet2";
inline constexpr std::string_view kGameTab = "TabSheet3";
// The tab "Multigame Menu".
inline constexpr std::string_view kNesToBinButton = "Button1";
inline constexpr std::string_view kNromToMmc3Button = "Button2";
inline constexpr std::string_view kPicture = "Image1";
// The tab "Quorvel": the operations, their log and bar, and the selectors.
inline constexpr std::string_view kDetectButton = "BitBtn1";
inline constexpr std::string_view kReadButton = "BitBtn2";
inline constexpr std::string_view kWriteButton = "BitBtn3";
inline constexpr std::string_view kEraseButton = "BitBtn4";
inline constexpr std::string_view kCancelButton = "BitBtn5";
inline constexpr std::string_view kLog = "Memo1";
inline constexpr std::string_view kBar = "ProgressBar1";
inline constexpr std::string_view kStorageChoice = "RadioGroup1";
inline constexpr std::string_view kSramBankChoice = "ComboBox1";
inline constexpr std::string_view kEraseOnWritingBox = "CheckBox1";
inline constexpr std::string_view kSramBankLabel = "Label1";
// The tab "Game": its commands, their options and the chosen game's card.
inline constexpr std::string_view kOpenGameButton = "Button3";
inline constexpr std::string_view kFlashGameButton = "Button4";
inline constexpr std::string_view kDumpGameButton = "Button5";
inline constexpr std::string_view kBackUpSavesButton = "Button6";
inline constexpr std::string_view kRestoreSavesButton = "Button7";
inline constexpr std::string_view kBlankCheckButton = "Button8";
inline constexpr std::string_view kIdentifyButton = "Button9";
inline constexpr std::string_view kVerifyBox = "CheckBox2";
inline constexpr std::string_view kEraseFirstBox = "CheckBox3";
inline constexpr std::string_view kDumpSavesBox = "CheckBox4";
inline constexpr std::string_view kSavesBankChoice = "ComboBox2";
inline constexpr std::string_view kGameName = "Label2";
inline constexpr std::string_view kGameMapper = "Label3";
inline constexpr std::string_view kGamePrgSize = "Label4";
inline constexpr std::string_view kGameChrSize = "Label5";
inline constexpr std::string_view kGameBattery = "Label6";
inline constexpr std::string_view kGameCrc32 = "Label7";
inline constexpr std::string_view kSavesBankLabel = "Label8";

// In the order in which the window creates them: parents before children and,
// within a parent, in tab order (stops first), so that each parent's children
// follow the focus chain. The tab sheets are in tab order; kQuorvelTab is
// shown at start (kShownTabSheet). The labels of the tab "Game" show the
// chosen game; their captions are what they show before one is chosen.
inline constexpr Control kControls[] = {
    // name            kind               parent           left top width height tab order caption
    //   command, busy state, text colour, fit, hint, checked
    {kTabs, Kind::kTabControl, kWindowName, 0, 0, 537, 313, 1, ""},
    {kStatusBar, Kind::kStatusBar, kWindowName, 0, 314, 538, 19, kNoTabStop, ""},
    {kMultigameTab, Kind::kTabSheet, kTabs, 0, 0, 0, 0, 0, "Multigame Menu"},
    {kQuorvelTab, Kind::kTabSheet, kTabs, 0, 0, 0, 0, 1, "Quorvel"},
    {kGameTab, Kind::kTabSheet, kTabs, 0, 0, 0, 0, 2, "Game"},
    // Tab "Multigame Menu".
    {kNesToBinButton, Kind::kPushButton, kMultigameTab, 40, 32, 153, 33, 0, "Convert NES to BIN",
     Command::kConvertNesToBin, WhenBusy::kUnchanged, 0, Fit::kFixed, "For Regular ROMs"},
    {kNromToMmc3Button, Kind::kPushButton, kMultigameTab, 40, 80, 153, 33, 1, "NROM -> MMC3",
     Command::kExpandNromToMmc3, WhenBusy::kUnchanged, 0, Fit::kFixed, "For NSF Music Files"},
    {kPicture, Kind::kImage, kMultigameTab, 416, 32, 90, 107, kNoTabStop, ""},
    // Tab "Quorvel".
    {kDetectButton, Kind::kBitButton, kQuorvelTab, 8, 80, 97, 33, 0, "Detect", Command::kDetect, WhenBusy::kDisabled,
     0x000000},  // black
    {kReadButton, Kind::kBitButton, kQuorvelTab, 112, 80, 97, 33, 1, "Read", Command::kRead, WhenBusy::kDisabled,
     0x008000},  // green
    {kWriteButton, Kind::kBitButton, kQuorvelTab, 216, 80, 97, 33, 2, "Write", Command::kWrite, WhenBusy::kDisabled,
     0xFF0000},  // red
    {kEraseButton, Kind::kBitButton, kQuorvelTab, 320, 80, 97, 33, 3, "Erase", Command::kErase, WhenBusy::kDisabled,
     0xFFFFFF},  // white
    {kCancelButton, Kind::kBitButton, kQuorvelTab, 424, 80, 97, 33, 4, "Cancel", Command::kCancel, WhenBusy::kEnabled,
     0x800080},  // purple
    {kLog, Kind::kMemo, kQuorvelTab, 8, 120, 513, 140, 5, ""},
    {kBar, Kind::kProgressBar, kQuorvelTab, 8, 261, 513, 24, 6, ""},
    {kStorageChoice, Kind::kRadioGroup, kQuorvelTab, 48, 8, 105, 65, 7, "Storage Type:"},
    {kSramBankChoice, Kind::kDropDownList, kQuorvelTab, 248, 32, 65, 21, 8, ""},
    {kEraseOnWritingBox,
     Kind::kCheckBox,
     kQuorvelTab,
     376,
     32,
     97,
     17,
     9,
     "Erase on Writing",
     Command::kNone,
     WhenBusy::kUnchanged,
     0,
     Fit::kAtLeastText,
     {},
     true},
    {kSramBankLabel, Kind::kLabel, kQuorvelTab, 176, 36, 62, 13, kNoTabStop, "SRAM Bank:", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kText},
    // Tab "Game".
    {kOpenGameButton, Kind::kPushButton, kGameTab, 8, 8, 161, 33, 0, "Open Game...", Command::kOpenGame,
     WhenBusy::kDisabled},
    {kFlashGameButton, Kind::kPushButton, kGameTab, 8, 176, 161, 33, 1, "Flash Game", Command::kFlashGame,
     WhenBusy::kDisabled},
    {kDumpGameButton, Kind::kPushButton, kGameTab, 184, 176, 161, 33, 2, "Dump Game...", Command::kDumpGame,
     WhenBusy::kDisabled},
    {kBackUpSavesButton, Kind::kPushButton, kGameTab, 360, 176, 161, 33, 3, "Back Up Saves...", Command::kBackUpSaves,
     WhenBusy::kDisabled},
    {kRestoreSavesButton, Kind::kPushButton, kGameTab, 8, 224, 161, 33, 4, "Restore Saves...", Command::kRestoreSaves,
     WhenBusy::kDisabled},
    {kBlankCheckButton, Kind::kPushButton, kGameTab, 184, 224, 161, 33, 5, "Blank Check", Command::kBlankCheck,
     WhenBusy::kDisabled},
    {kIdentifyButton, Kind::kPushButton, kGameTab, 360, 224, 161, 33, 6, "Identify", Command::kIdentify,
     WhenBusy::kDisabled},
    // The options of the work, read as each click starts it.
    {kVerifyBox,
     Kind::kCheckBox,
     kGameTab,
     360,
     56,
     161,
     17,
     7,
     "Verify after flashing",
     Command::kNone,
     WhenBusy::kUnchanged,
     0,
     Fit::kAtLeastText,
     {},
     true},
    {kEraseFirstBox, Kind::kCheckBox, kGameTab, 360, 76, 161, 17, 8, "Erase first", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kAtLeastText},
    {kDumpSavesBox, Kind::kCheckBox, kGameTab, 360, 96, 161, 17, 9, "Dump the saves too", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kAtLeastText},
    {kSavesBankChoice,
     Kind::kDropDownList,
     kGameTab,
     440,
     128,
     81,
     21,
     10,
     "",
     Command::kNone,
     WhenBusy::kUnchanged,
     0,
     Fit::kFixed,
     {},
     false,
     kAllBanksItem},
    {kGameName, Kind::kLabel, kGameTab, 184, 18, 337, 13, kNoTabStop, "No game chosen"},
    {kGameMapper, Kind::kLabel, kGameTab, 8, 56, 337, 13, kNoTabStop, "Mapper:"},
    {kGamePrgSize, Kind::kLabel, kGameTab, 8, 76, 337, 13, kNoTabStop, "PRG ROM:"},
    {kGameChrSize, Kind::kLabel, kGameTab, 8, 96, 337, 13, kNoTabStop, "CHR ROM:"},
    {kGameBattery, Kind::kLabel, kGameTab, 8, 116, 337, 13, kNoTabStop, "Battery:"},
    {kGameCrc32, Kind::kLabel, kGameTab, 8, 136, 337, 13, kNoTabStop, "CRC32:"},
    {kSavesBankLabel, Kind::kLabel, kGameTab, 360, 132, 76, 13, kNoTabStop, "Saves Bank:"},
};
inline constexpr std::string_view kShownTabSheet = kQuorvelTab;

// The row of the control of that role in kControls, found as the program is
// compiled: code that asks for a role without a row does not build.
consteval std::size_t RowOf(std::string_view role) {
  for (std::size_t row = 0; row < std::size(kControls); ++row)
    if (kControls[row].name == role) return row;
  throw std::out_of_range("no control of the layout table has this role");
}

// The menu, in order. Items of kMenuBar sit on the bar: "File" and "Edit"
// open a menu, "About" is a command. A separator has no caption.
inline constexpr std::string_view kMenuBar = "MainMenu1";
struct MenuItem {
  std::string_view name;
  std::string_view parent;   // kMenuBar, or the name of a menu on the bar
  std::string_view caption;  // without access-key marks
  Command command = Command::kNone;
  WhenBusy whenBusy = WhenBusy::kUnchanged;
  bool separator = false;
  bool enabledAtStart = true;
};
// The menu items by role, each the item's name in kMenuItems and its object
// name, as the controls' roles are.
inline constexpr std::string_view kFileMenu = "File1";
inline constexpr std::string_view kEditMenu = "Edit1";
inline constexpr std::string_view kAboutItem = "About1";
inline constexpr std::string_view kNesToBinItem = "ROM1";
inline constexpr std::string_view kNromToMmc3Item = "PRGtoUNROM1";
inline constexpr std::string_view kFileSeparator = "N1";
inline constexpr std::string_view kExitItem = "Exit1";
inline constexpr std::string_view kDetectItem = "Detect1";
inline constexpr std::string_view kReadItem = "Read1";
inline constexpr std::string_view kWriteItem = "Write1";
inline constexpr std::string_view kEraseItem = "Erase1";
inline constexpr std::string_view kCancelItem = "Cancel1";
inline constexpr MenuItem kMenuItems[] = {
    {kFileMenu, kMenuBar, "File"},
    {kEditMenu, kMenuBar, "Edit"},
    {kAboutItem, kMenuBar, "About", Command::kAbout},
    {kNesToBinItem, kFileMenu, "NEStoBIN", Command::kConvertNesToBin, WhenBusy::kDisabled},
    {kNromToMmc3Item, kFileMenu, "PRGtoUNROM", Command::kExpandNromToMmc3},
    {kFileSeparator, kFileMenu, "", Command::kNone, WhenBusy::kUnchanged, true},
    {kExitItem, kFileMenu, "Exit", Command::kExit},
    {kDetectItem, kEditMenu, "Detect", Command::kDetect, WhenBusy::kDisabled},
    {kReadItem, kEditMenu, "Read", Command::kRead, WhenBusy::kDisabled},
    {kWriteItem, kEditMenu, "Write", Command::kWrite, WhenBusy::kDisabled},
    {kEraseItem, kEditMenu, "Erase", Command::kErase, WhenBusy::kDisabled},
    {kCancelItem, kEditMenu, "Cancel", Command::kCancel, WhenBusy::kEnabled, false, false},
};

// The row of a control or menu item; nullptr for a name without one.
const Control* FindControl(std::string_view name);
const MenuItem* FindMenuItem(std::string_view name);

// The captions of one menu, each with the access key that the menu gives it
// marked by a '&' before it: the first letter of the caption that no caption
// before it has taken (letters compared without case). A caption without a
// free letter stays unmarked.
std::vector<std::string> WithAccessKeys(const std::vector<std::string_view>& captions);
// The item's caption with its access key within its own menu.
std::string MenuTextWithAccessKey(const MenuItem& item);

}  // namespace quorvel::ui
