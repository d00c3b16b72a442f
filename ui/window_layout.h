// The stored layout of the main window, free of any toolkit: every control
// with its kind, parent, place, tab order, caption and look, the menu, the
// window itself and the hints. Each window front end builds from this table.
// All figures are pixels at 96 pixels per inch; a control's position is
// relative to the client area of its parent.
#pragma once

#include <cstdint>
#include <optional>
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
  std::string_view name;  // the component's name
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

// In the order in which the window creates them: parents before children and,
// within a parent, in tab order (stops first), so that each parent's children
// follow the focus chain. The tab sheets are in tab order; "TabSheet2" is
// shown at start (kShownTabSheet). The labels of the tab "Game" show the
// chosen game; their captions are what they show before one is chosen.
inline constexpr Control kControls[] = {
    // name            kind               parent           left top width height tab order caption
    //   command, busy state, text colour, fit, hint, checked
    {"PageControl1", Kind::kTabControl, kWindowName, 0, 0, 537, 313, 1, ""},
    {"StatusBar1", Kind::kStatusBar, kWindowName, 0, 314, 538, 19, kNoTabStop, ""},
    {"TabSheet1", Kind::kTabSheet, "PageControl1", 0, 0, 0, 0, 0, "Multigame Menu"},
    {"TabSheet2", Kind::kTabSheet, "PageControl1", 0, 0, 0, 0, 1, "Quorvel"},
    {"TabSheet3", Kind::kTabSheet, "PageControl1", 0, 0, 0, 0, 2, "Game"},
    // Tab "Multigame Menu".
    {"Button1", Kind::kPushButton, "TabSheet1", 40, 32, 153, 33, 0, "Convert NES to BIN", Command::kConvertNesToBin,
     WhenBusy::kUnchanged, 0, Fit::kFixed, "For Regular ROMs"},
    {"Button2", Kind::kPushButton, "TabSheet1", 40, 80, 153, 33, 1, "NROM -> MMC3", Command::kExpandNromToMmc3,
     WhenBusy::kUnchanged, 0, Fit::kFixed, "For NSF Music Files"},
    {"Image1", Kind::kImage, "TabSheet1", 416, 32, 90, 107, kNoTabStop, ""},
    // Tab "Quorvel".
    {"BitBtn1", Kind::kBitButton, "TabSheet2", 8, 80, 97, 33, 0, "Detect", Command::kDetect, WhenBusy::kDisabled,
     0x000000},  // black
    {"BitBtn2", Kind::kBitButton, "TabSheet2", 112, 80, 97, 33, 1, "Read", Command::kRead, WhenBusy::kDisabled,
     0x008000},  // green
    {"BitBtn3", Kind::kBitButton, "TabSheet2", 216, 80, 97, 33, 2, "Write", Command::kWrite, WhenBusy::kDisabled,
     0xFF0000},  // red
    {"BitBtn4", Kind::kBitButton, "TabSheet2", 320, 80, 97, 33, 3, "Erase", Command::kErase, WhenBusy::kDisabled,
     0xFFFFFF},  // white
    {"BitBtn5", Kind::kBitButton, "TabSheet2", 424, 80, 97, 33, 4, "Cancel", Command::kCancel, WhenBusy::kEnabled,
     0x800080},  // purple
    {"Memo1", Kind::kMemo, "TabSheet2", 8, 120, 513, 140, 5, ""},
    {"ProgressBar1", Kind::kProgressBar, "TabSheet2", 8, 261, 513, 24, 6, ""},
    {"RadioGroup1", Kind::kRadioGroup, "TabSheet2", 48, 8, 105, 65, 7, "Storage Type:"},
    {"ComboBox1", Kind::kDropDownList, "TabSheet2", 248, 32, 65, 21, 8, ""},
    {"CheckBox1",
     Kind::kCheckBox,
     "TabSheet2",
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
    {"Label1", Kind::kLabel, "TabSheet2", 176, 36, 62, 13, kNoTabStop, "SRAM Bank:", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kText},
    // Tab "Game".
    {"Button3", Kind::kPushButton, "TabSheet3", 8, 8, 161, 33, 0, "Open Game...", Command::kOpenGame,
     WhenBusy::kDisabled},
    {"Button4", Kind::kPushButton, "TabSheet3", 8, 176, 161, 33, 1, "Flash Game", Command::kFlashGame,
     WhenBusy::kDisabled},
    {"Button5", Kind::kPushButton, "TabSheet3", 184, 176, 161, 33, 2, "Dump Game...", Command::kDumpGame,
     WhenBusy::kDisabled},
    {"Button6", Kind::kPushButton, "TabSheet3", 360, 176, 161, 33, 3, "Back Up Saves...", Command::kBackUpSaves,
     WhenBusy::kDisabled},
    {"Button7", Kind::kPushButton, "TabSheet3", 8, 224, 161, 33, 4, "Restore Saves...", Command::kRestoreSaves,
     WhenBusy::kDisabled},
    {"Button8", Kind::kPushButton, "TabSheet3", 184, 224, 161, 33, 5, "Blank Check", Command::kBlankCheck,
     WhenBusy::kDisabled},
    {"Button9", Kind::kPushButton, "TabSheet3", 360, 224, 161, 33, 6, "Identify", Command::kIdentify,
     WhenBusy::kDisabled},
    // The options of the work, read as each click starts it.
    {"CheckBox2",
     Kind::kCheckBox,
     "TabSheet3",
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
    {"CheckBox3", Kind::kCheckBox, "TabSheet3", 360, 76, 161, 17, 8, "Erase first", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kAtLeastText},
    {"CheckBox4", Kind::kCheckBox, "TabSheet3", 360, 96, 161, 17, 9, "Dump the saves too", Command::kNone,
     WhenBusy::kUnchanged, 0, Fit::kAtLeastText},
    {"ComboBox2",
     Kind::kDropDownList,
     "TabSheet3",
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
    {"Label2", Kind::kLabel, "TabSheet3", 184, 18, 337, 13, kNoTabStop, "No game chosen"},
    {"Label3", Kind::kLabel, "TabSheet3", 8, 56, 337, 13, kNoTabStop, "Mapper:"},
    {"Label4", Kind::kLabel, "TabSheet3", 8, 76, 337, 13, kNoTabStop, "PRG ROM:"},
    {"Label5", Kind::kLabel, "TabSheet3", 8, 96, 337, 13, kNoTabStop, "CHR ROM:"},
    {"Label6", Kind::kLabel, "TabSheet3", 8, 116, 337, 13, kNoTabStop, "Battery:"},
    {"Label7", Kind::kLabel, "TabSheet3", 8, 136, 337, 13, kNoTabStop, "CRC32:"},
    {"Label8", Kind::kLabel, "TabSheet3", 360, 132, 76, 13, kNoTabStop, "Saves Bank:"},
};
inline constexpr std::string_view kShownTabSheet = "TabSheet2";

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
inline constexpr MenuItem kMenuItems[] = {
    {"File1", kMenuBar, "File"},
    {"Edit1", kMenuBar, "Edit"},
    {"About1", kMenuBar, "About", Command::kAbout},
    {"ROM1", "File1", "NEStoBIN", Command::kConvertNesToBin, WhenBusy::kDisabled},
    {"PRGtoUNROM1", "File1", "PRGtoUNROM", Command::kExpandNromToMmc3},
    {"N1", "File1", "", Command::kNone, WhenBusy::kUnchanged, true},
    {"Exit1", "File1", "Exit", Command::kExit},
    {"Detect1", "Edit1", "Detect", Command::kDetect, WhenBusy::kDisabled},
    {"Read1", "Edit1", "Read", Command::kRead, WhenBusy::kDisabled},
    {"Write1", "Edit1", "Write", Command::kWrite, WhenBusy::kDisabled},
    {"Erase1", "Edit1", "Erase", Command::kErase, WhenBusy::kDisabled},
    {"Cancel1", "Edit1", "Cancel", Command::kCancel, WhenBusy::kEnabled, false, false},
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
