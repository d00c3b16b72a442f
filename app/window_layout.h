// The stored layout of the main window: where every control sits, its place
// in the tab order, and the controls whose look differs from the window's.
// All figures are pixels at 96 pixels per inch; a control's position is
// relative to the client area of its parent.
#pragma once

#include <cstdint>
#include <string_view>

#include <QFont>

namespace quorvel::layout {

// The window: its outer top-left corner on the screen, and its client area
// below the menu bar.
inline constexpr int kWindowLeft = 372;
inline constexpr int kWindowTop = 231;
inline constexpr int kClientWidth = 538;
inline constexpr int kClientHeight = 333;

inline constexpr std::string_view kWindowCaption = "Quorvel";
inline constexpr std::string_view kIconResource = ":/quorvel/icon.png";
inline constexpr std::string_view kPictureResource = ":/quorvel/picture.png";

inline constexpr int kNoTabStop = -1;

// How a control's text looks: in the window's font, or in the bold button
// font and a colour of its own (0xRRGGBB).
enum class Face { kWindow, kBoldButton };

// How a control's width follows its text. The widths are laid out for
// "MS Sans Serif"; a stand-in font may set the same text wider.
enum class Fit {
  kFixed,        // the width as given
  kAtLeastText,  // the width as given, or wider where the text needs it
  kText,         // exactly the width of the text (and its height)
};

struct ControlPlace {
  std::string_view name;  // the component's name, also its objectName
  int left, top, width, height;
  int tabOrder;  // within its parent; kNoTabStop when the control has none
  Face face = Face::kWindow;
  std::uint32_t textRgb = 0;  // with Face::kBoldButton
  Fit fit = Fit::kFixed;
};

// Grouped by parent and, within a parent, in tab order; the focus chain of
// the window runs through the rows in this order.
inline constexpr ControlPlace kControlPlaces[] = {
    // name            left  top  width height tab order
    // The window's client area.
    {"PageControl1",      0,   0,  537,  313, 1},
    {"StatusBar1",        0, 314,  538,   19, kNoTabStop},
    // Tab "Multigame Menu" (TabSheet1).
    {"Button1",          40,  32,  153,   33, 0},
    {"Button2",          40,  80,  153,   33, 1},
    {"Image1",          416,  32,   90,  107, kNoTabStop},
    // Tab "Quorvel" (TabSheet2).
    {"BitBtn1",           8,  80,   97,   33, 0, Face::kBoldButton, 0x000000},  // "Detect", black
    {"BitBtn2",         112,  80,   97,   33, 1, Face::kBoldButton, 0x008000},  // "Read", green
    {"BitBtn3",         216,  80,   97,   33, 2, Face::kBoldButton, 0xFF0000},  // "Write", red
    {"BitBtn4",         320,  80,   97,   33, 3, Face::kBoldButton, 0xFFFFFF},  // "Erase", white
    {"BitBtn5",         424,  80,   97,   33, 4, Face::kBoldButton, 0x800080},  // "Cancel", purple
    {"Memo1",             8, 120,  513,  140, 5},
    {"ProgressBar1",      8, 261,  513,   24, 6},
    {"RadioGroup1",      48,   8,  105,   65, 7},
    {"ComboBox1",       248,  32,   65,   21, 8},
    {"CheckBox1",       376,  32,   97,   17, 9, Face::kWindow, 0, Fit::kAtLeastText},
    {"Label1",          176,  36,   62,   13, kNoTabStop, Face::kWindow, 0, Fit::kText},
};

// Makes the icon and the picture available under their resource names; call
// before the first use of either (any number of times).
void LoadArtwork();

// The row of a control; nullptr for a name without one.
const ControlPlace* FindPlace(std::string_view name);

// The window's font: "MS Sans Serif", 11 pixels, regular. Where that family
// is missing, the system's sans-serif font of the same pixel size stands in.
QFont WindowFont();
// The font of the five buttons of the tab "Quorvel": the same family,
// 13 pixels, bold.
QFont BoldButtonFont();

}  // namespace quorvel::layout
