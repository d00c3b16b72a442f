// The window as Windows sees it: each control of the layout table read back
// as a Win32 window (class, place in its parent, text, state, focus chain),
// the menu, the tooltips, the window's own frame and the start state.
#include <iterator>
#include <map>
#include <set>

#include "testing/window_expectations.h"
#include "tests/win32/window_fixture.h"

#include <commctrl.h>
#include "ui/window_layout.h"

namespace quorvel::win32 {
namespace {

// Reads at most 63 characters of the class name. When the call fails, the zeroed buffer gives an
// empty string, which matches none of the expected classes.
std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// GetWindowRect answers in screen coordinates, so both corners are mapped, as two POINTs, into the
// client area of the parent. The layout table's left and top are compared with these values, not
// with screen positions.
RECT RectInParent(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The low word holds the bits that each control class defines for itself (BS_, CBS_, ES_ and so
// on), the high word the common WS_ bits. A mask on the low bits therefore means something only
// for a known class.
LONG_PTR StyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

using LayoutTest = WindowTest;

TEST_F(LayoutTest, EveryControlIsARealControlOfItsKind) {
  // Looked up with at(), so a kind missing here throws and fails the test: a new kind needs its
  // entry. Four kinds share "Button" and two share "Static", which is why the type bits below are
  // checked too.
  const std::map<ui::Kind, std::wstring> classes = {
      {ui::Kind::kTabControl, WC_TABCONTROLW},
      {ui::Kind::kTabSheet, kTabSheetClass},
      {ui::Kind::kStatusBar, STATUSCLASSNAMEW},
      {ui::Kind::kPushButton, L"Button"},
      {ui::Kind::kBitButton, L"Button"},
      {ui::Kind::kRadioGroup, L"Button"},
      {ui::Kind::kDropDownList, L"ComboBox"},
      {ui::Kind::kCheckBox, L"Button"},
      {ui::Kind::kLabel, L"Static"},
      {ui::Kind::kMemo, L"Edit"},
      {ui::Kind::kProgressBar, PROGRESS_CLASSW},
      {ui::Kind::kImage, L"Static"},
  };
  // Only kinds whose class name does not settle what they are need an entry; the others skip the
  // check.
  const std::map<ui::Kind, LONG_PTR> typeBits = {
      {ui::Kind::kPushButton, BS_PUSHBUTTON}, {ui::Kind::kBitButton, BS_OWNERDRAW},
      {ui::Kind::kRadioGroup, BS_GROUPBOX},   {ui::Kind::kCheckBox, BS_AUTOCHECKBOX},
      {ui::Kind::kImage, SS_BITMAP},
  };
  for (const ui::Control& control : ui::kControls) {
    SCOPED_TRACE(std::string(control.name));
    HWND window = form->Find(control.name);
    // Ends the whole test, since everything after it would question a null handle.
    ASSERT_NE(window, nullptr);
    // Window class names ignore case, and the system may report one in another spelling than it
    // was asked for.
    EXPECT_EQ(_wcsicmp(ClassOf(window).c_str(), classes.at(control.kind).c_str()), 0);
    const HWND parent = control.parent == ui::kWindowName ? form->Handle() : form->Find(control.parent);
    EXPECT_EQ(GetParent(window), parent);
    if (typeBits.count(control.kind)) {
      // An equality on the masked bits, not a test for set bits: BS_PUSHBUTTON is 0 and could not
      // be found otherwise. The mask covers the whole type field of static controls and the
      // smaller one of buttons.
      EXPECT_EQ(StyleOf(window) & 0x1F, typeBits.at(control.kind));
    }
    if (control.kind == ui::Kind::kTabSheet) continue;  // placed by its tab control

    const RECT rect = RectInParent(window);
    EXPECT_EQ(rect.left, control.left);
    EXPECT_EQ(rect.top, control.top);
    // A fixed control must match in both directions. One that grows with its text has only a lower
    // bound on its width, and any other fit is checked for its position alone.
    if (control.fit == ui::Fit::kFixed) {
      EXPECT_EQ(rect.right - rect.left, control.width);
      EXPECT_EQ(rect.bottom - rect.top, control.height);
    } else if (control.fit == ui::Fit::kAtLeastText) {
      EXPECT_GE(rect.right - rect.left, control.width);
    }
    // The list's text is its selection, checked below.
    if (control.kind != ui::Kind::kTabControl && control.kind != ui::Kind::kDropDownList) {
      EXPECT_EQ(TextOf(window), control.caption);
    }
    EXPECT_TRUE(IsWindowEnabled(window));
  }
}

TEST_F(LayoutTest, SettingsOfTheControls) {
  HWND pages = form->Find(ui::kTabs);
  const char* const tabs[] = {"Multigame Menu", "Quorvel", "Game"};
  // Asserted, because the loop below reads exactly three items.
  ASSERT_EQ(SendMessageW(pages, TCM_GETITEMCOUNT, 0, 0), 3);
  for (int tab = 0; tab < 3; ++tab) {
    wchar_t text[32] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = static_cast<int>(std::size(text));
    SendMessageW(pages, TCM_GETITEMW, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(Utf8(text), tabs[tab]);
  }
  // Tab indexes count from 0, so 1 is the second tab.
  EXPECT_EQ(SendMessageW(pages, TCM_GETCURSEL, 0, 0), 1) << "the tab \"Quorvel\" shown at start";
  // IsWindowVisible also asks the ancestors, so this holds only while the form itself is shown.
  EXPECT_TRUE(IsWindowVisible(form->Find(ui::kQuorvelTab)));
  EXPECT_FALSE(IsWindowVisible(form->Find(ui::kMultigameTab)));
  EXPECT_FALSE(IsWindowVisible(form->Find(ui::kGameTab)));

  // "Storage Type:": one column of three radio items, "PRG" selected.
  const char* const items[] = {"PRG", "CHR", "SRAM"};
  // Starts below zero so that a first item at top 0 still passes; from then on each item has to
  // begin strictly lower than the one before.
  int lastTop = -1;
  for (const char* name : items) {
    HWND item = form->Find(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(GetParent(item), form->Find(ui::kStorageChoice));
    EXPECT_EQ(StyleOf(item) & 0x1F, BS_AUTORADIOBUTTON);
    EXPECT_EQ(TextOf(item), name);
    // This compares pointers, not text. It works because name is copied out of items, so only the
    // first element has that address.
    EXPECT_EQ(SendMessageW(item, BM_GETCHECK, 0, 0), name == items[0] ? BST_CHECKED : BST_UNCHECKED);
    const RECT rect = RectInParent(item);
    EXPECT_GT(rect.top, lastTop);
    lastTop = rect.top;
  }

  HWND banks = form->Find(ui::kSramBankChoice);
  // The three combo box types are the values 1, 2 and 3 of this field, so the list type has both
  // bits set.
  EXPECT_EQ(StyleOf(banks) & 0x3, CBS_DROPDOWNLIST) << "takes no typing";
  ASSERT_EQ(SendMessageW(banks, CB_GETCOUNT, 0, 0), 32);
  for (int bank = 0; bank < 32; ++bank) {
    // CB_GETLBTEXT is told no buffer size, so the array has to hold the longest item: "31" and its
    // terminator take three characters.
    wchar_t text[8] = {};
    SendMessageW(banks, CB_GETLBTEXT, static_cast<WPARAM>(bank), reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(Utf8(text), std::to_string(bank));
  }
  EXPECT_EQ(SendMessageW(banks, CB_GETCURSEL, 0, 0), 0);
  // Index 0 asks for the height of the list's items; the closed selection field would be -1.
  EXPECT_EQ(SendMessageW(banks, CB_GETITEMHEIGHT, 0, 0), ui::kSramBankItemHeight) << "whatever the font's height";
  EXPECT_EQ(SendMessageW(form->Find(ui::kEraseOnWritingBox), BM_GETCHECK, 0, 0), BST_CHECKED);

  // The options of the tab "Game", and its bank list: "All banks" chosen,
  // then "0" to "31", no typing.
  for (const auto& [name, ticked] : testing::kGameOptionsAtStart)
    EXPECT_EQ(SendMessageW(form->Find(name), BM_GETCHECK, 0, 0), ticked ? BST_CHECKED : BST_UNCHECKED) << name;
  HWND savesBanks = form->Find(ui::kSavesBankChoice);
  EXPECT_EQ(StyleOf(savesBanks) & 0x3, CBS_DROPDOWNLIST);
  const std::vector<std::string> bankItems = testing::SavesBankItems();
  ASSERT_EQ(SendMessageW(savesBanks, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(bankItems.size()));
  for (std::size_t item = 0; item < bankItems.size(); ++item) {
    // Again no size is passed: "All banks" needs ten characters with its terminator.
    wchar_t text[16] = {};
    SendMessageW(savesBanks, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(Utf8(text), bankItems[item]);
  }
  EXPECT_EQ(SendMessageW(savesBanks, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(TextOf(savesBanks), "All banks") << "the text the window reads";

  HWND memo = form->Find(ui::kLog);
  const LONG_PTR memoStyle = StyleOf(memo);
  EXPECT_TRUE(memoStyle & ES_MULTILINE);
  EXPECT_TRUE(memoStyle & ES_READONLY);
  EXPECT_TRUE(memoStyle & WS_VSCROLL);
  // A multiline edit control wraps at its own width only while it has neither bit; either one
  // would let a long line run on sideways.
  EXPECT_FALSE(memoStyle & (WS_HSCROLL | ES_AUTOHSCROLL)) << "lines wrap";
  EXPECT_EQ(TextOf(memo), "");

  HWND bar = form->Find(ui::kBar);
  EXPECT_TRUE(StyleOf(bar) & PBS_SMOOTH);
  // TRUE asks for the low limit of the range, FALSE for the high one.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(ProgressPosition(), 0);

  HWND status = form->Find(ui::kStatusBar);
  int edges[4] = {};
  // Returns the number of parts and fills in their right edges. The 4 is only the room offered,
  // and -1 stands for the right border of the bar.
  EXPECT_EQ(SendMessageW(status, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 1);
  EXPECT_EQ(edges[0], -1) << "the one panel spans the bar";
  EXPECT_EQ(StatusText(), "");

  BITMAP picture{};
  const auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(form->Find(ui::kPicture), STM_GETIMAGE, IMAGE_BITMAP, 0));
  ASSERT_NE(bitmap, nullptr);
  GetObjectW(bitmap, sizeof picture, &picture);
  EXPECT_EQ(picture.bmWidth, 90);
  EXPECT_EQ(picture.bmHeight, 107);
}

TEST_F(LayoutTest, FontsOfTheWindowAndOfTheBoldButtons) {
  for (const ui::Control& control : ui::kControls) {
    if (control.kind == ui::Kind::kStatusBar || control.kind == ui::Kind::kProgressBar ||
        control.kind == ui::Kind::kImage || control.kind == ui::Kind::kTabSheet)
      continue;
    SCOPED_TRACE(std::string(control.name));
    const auto font = reinterpret_cast<HFONT>(SendMessageW(form->Find(control.name), WM_GETFONT, 0, 0));
    // A null answer means that the control was never given a font and draws in the system font.
    ASSERT_NE(font, nullptr);
    LOGFONTW face{};
    GetObjectW(font, sizeof face, &face);
    const ui::FontFace& expected = control.kind == ui::Kind::kBitButton ? ui::kBoldButtonFont : ui::kWindowFont;
    EXPECT_EQ(Utf8(face.lfFaceName), expected.family);
    // A negative lfHeight asks for a character height without internal leading; a positive one
    // would mean the whole cell. The cell heights in the next test are therefore other numbers
    // than pixelHeight.
    EXPECT_EQ(face.lfHeight, -expected.pixelHeight);
    EXPECT_EQ(face.lfWeight, expected.bold ? FW_BOLD : FW_NORMAL);
  }
}

// The fonts the text is drawn in, not only those asked for: "MS Sans Serif"
// itself (Wine's own, or Windows'), with the character cells that the
// layout's sizes are made for, never a stand-in that the machine has.
TEST_F(LayoutTest, TextIsDrawnInTheFontsOfTheLayout) {
  struct Case {
    std::string_view control;
    const ui::FontFace& face;
    int cellHeight;  // tmHeight: ascent and descent, the internal leading within
  };
  // One control for each of the two faces: a label for the window's font, a bit button for the
  // bold one.
  const Case cases[] = {{ui::kSramBankLabel, ui::kWindowFont, 13}, {ui::kDetectButton, ui::kBoldButtonFont, 16}};
  HDC dc = GetDC(form->Handle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // The font belongs to the control and is only borrowed. The previous one is kept and selected
    // again before the device context is released.
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(form->Find(c.control), WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    // Names the face that the font mapper really chose. GetObjectW, as used in the test before,
    // would only repeat the name that was requested.
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    EXPECT_EQ(Utf8(face), c.face.family);
    EXPECT_EQ(metrics.tmHeight, c.cellHeight);
    EXPECT_EQ(metrics.tmWeight, c.face.bold ? FW_BOLD : FW_NORMAL);
  }
  ReleaseDC(form->Handle(), dc);
}

// The focus chain: within each parent, the tab stops in the Z order that
// IsDialogMessage follows, and a real Tab key moving the focus along it.
TEST_F(LayoutTest, TabOrderFollowsTheTable) {
  // Names are gathered under their parent in the order of the table, so the table has to list the
  // tab stops of a parent in tab order. The value of tabOrder itself decides only whether a
  // control takes part.
  std::map<HWND, std::vector<std::string_view>> expected;
  for (const ui::Control& control : ui::kControls) {
    if (control.tabOrder == ui::kNoTabStop) continue;
    const HWND parent = control.parent == ui::kWindowName ? form->Handle() : form->Find(control.parent);
    expected[parent].push_back(control.name);
  }
  for (const auto& [parent, names] : expected) {
    std::vector<std::string_view> zOrder;
    // GW_CHILD gives the top of the Z order and GW_HWNDNEXT goes down from there. Children that
    // are no expected tab stops are passed over, so labels may lie between them.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      for (const std::string_view name : names)
        if (form->Find(name) == child) zOrder.push_back(name);
    }
    EXPECT_EQ(zOrder, names);
  }
  for (const std::string_view name : {ui::kStatusBar, ui::kSramBankLabel, ui::kPicture, ui::kBar})
    EXPECT_FALSE(StyleOf(form->Find(name)) & WS_TABSTOP) << name;

  // Tab through the tab "Quorvel": the five buttons, the log, then the
  // storage group's selected item, the bank list and the check box.
  const std::string_view chain[] = {
      ui::kDetectButton, ui::kReadButton, ui::kWriteButton,    ui::kEraseButton,      ui::kCancelButton,
      ui::kLog,          "PRG",           ui::kSramBankChoice, ui::kEraseOnWritingBox};
  SetForegroundWindow(form->Handle());
  // IsDialogMessageW moves on from the window it is given in the message, here the focused one, so
  // the walk needs a known start.
  SetFocus(form->Find(chain[0]));
  for (std::size_t i = 1; i < std::size(chain); ++i) {
    // The key press is built by hand and never passes through the message queue. Nine names in the
    // chain make eight presses.
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(form->Handle(), &tab));
    // Stays "?" when the focus lands outside the chain, for example on "CHR" or "SRAM", which Tab
    // should pass by.
    std::string_view focused = "?";
    for (const std::string_view name : chain)
      if (form->Find(name) == GetFocus()) focused = name;
    EXPECT_EQ(focused, chain[i]) << "after " << chain[i - 1];
  }
}

TEST_F(LayoutTest, TheTwoHintsAreTooltips) {
  HWND tips = form->Tooltips();
  ASSERT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 2);
  std::map<std::string_view, std::string> hints;
  for (int i = 0; i < 2; ++i) {
    wchar_t text[80] = {};
    TOOLINFOW tool{};
    // The size of the structure without its last, reserved field. Version 5 of the common controls
    // refuses the longer one, while version 6 takes both.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.lpszText = text;
    ASSERT_TRUE(SendMessageW(tips, TTM_ENUMTOOLSW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tool)));
    // A tool's uId is expected to be the handle of the button it explains. A tool of some other
    // window adds no entry, and the comparison of the maps then fails.
    for (const std::string_view name : {ui::kNesToBinButton, ui::kNromToMmc3Button})
      if (reinterpret_cast<HWND>(tool.uId) == form->Find(name)) hints[name] = Utf8(text);
  }
  EXPECT_EQ(hints, (std::map<std::string_view, std::string>{{ui::kNesToBinButton, "For Regular ROMs"},
                                                            {ui::kNromToMmc3Button, "For NSF Music Files"}}));
}

TEST_F(LayoutTest, MenuItemsAndTheirStatesAtStart) {
  HMENU bar = form->Menu();
  struct Item {
    std::string text;
    bool separator;
    bool enabled;
  };
  // Reads by position, since separators have no command to be found by.
  auto itemsOf = [](HMENU menu) {
    std::vector<Item> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, static_cast<int>(std::size(text)), MF_BYPOSITION);
      // For an item that opens a submenu, the high byte of the state is the number of its entries.
      // File with 4 gives 0x0400 and Edit with 5 gives 0x0500; neither touches MF_SEPARATOR,
      // 0x0800, but a submenu of eight entries would be taken for a separator.
      const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
      items.push_back({Utf8(text), (state & MF_SEPARATOR) != 0, (state & MF_GRAYED) == 0});
    }
    return items;
  };
  auto texts = [](const std::vector<Item>& items) {
    std::vector<std::string> all;
    for (const Item& item : items) all.push_back(item.separator ? "-" : item.text);
    return all;
  };
  EXPECT_EQ(texts(itemsOf(bar)), (std::vector<std::string>{"&File", "&Edit", "&About"}));
  EXPECT_NE(GetSubMenu(bar, 0), nullptr);
  EXPECT_NE(GetSubMenu(bar, 1), nullptr);
  EXPECT_EQ(GetSubMenu(bar, 2), nullptr) << "About is a command";
  // An item that opens a submenu would answer -1 here instead of a command.
  EXPECT_EQ(GetMenuItemID(bar, 2), form->MenuId(ui::kAboutItem));
  EXPECT_EQ(texts(itemsOf(GetSubMenu(bar, 0))), (std::vector<std::string>{"&NEStoBIN", "&PRGtoUNROM", "-", "&Exit"}));
  const std::vector<Item> edit = itemsOf(GetSubMenu(bar, 1));
  EXPECT_EQ(texts(edit), (std::vector<std::string>{"&Detect", "&Read", "&Write", "&Erase", "&Cancel"}));
  // Index 4 is "&Cancel", the one entry greyed at the start.
  for (std::size_t i = 0; i < edit.size(); ++i) EXPECT_EQ(edit[i].enabled, i != 4) << edit[i].text;
}

TEST_F(LayoutTest, WindowFrameAndPlace) {
  HWND window = form->Handle();
  EXPECT_EQ(ClassOf(window), kFormClass);
  EXPECT_EQ(TextOf(window), "Quorvel");
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, ui::kWindowLeft);
  EXPECT_EQ(outer.top, ui::kWindowTop);
  RECT client{};
  GetClientRect(window, &client);
  // A client rectangle begins at 0, 0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, ui::kClientWidth);
  EXPECT_EQ(client.bottom, ui::kClientHeight);
  const LONG_PTR style = StyleOf(window);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";
  EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0) << "the icon from the resources";
}

// Moved to a monitor of another DPI (or its scale changed), the window lays
// itself out anew: the table's places, sizes and fonts at that DPI, the
// client area scaled below the menu bar, the frame where Windows suggests;
// and back again. (Up to 175 %: the null graphics driver's screen of 1024 by
// 768 pixels holds no larger window.)
TEST_F(LayoutTest, LaysItselfOutAgainAtANewDpi) {
  HWND window = form->Handle();
  // Each pass starts from the layout the last one left. Because the expected values come from the
  // table, rounding that piled up from step to step would show, at the latest on the return to 96.
  for (const int dpi : {144, 168, 120, 96}) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    // MulDiv rounds to the nearest pixel: 107 at 144 DPI is 160.5 and becomes 161, at 168 DPI
    // 187.25 becomes 187.
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, USER_DEFAULT_SCREEN_DPI); };
    // The offset changes with the DPI, so a window that stayed where it was fails. At 144 DPI the
    // rectangle is 154, 164 to 979, 734.
    RECT suggested{10 + dpi, 20 + dpi, 10 + dpi + scaled(550), 20 + dpi + scaled(380)};
    // Sent, not posted: the call returns after the window procedure has handled it, so the checks
    // can follow at once and the pointer to the local rectangle stays valid throughout.
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, suggested.left);
    EXPECT_EQ(outer.top, suggested.top);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, scaled(ui::kClientWidth));
    EXPECT_EQ(client.bottom, scaled(ui::kClientHeight));

    for (const ui::Control& control : ui::kControls) {
      SCOPED_TRACE(std::string(control.name));
      HWND child = form->Find(control.name);
      const RECT rect = RectInParent(child);
      if (control.kind == ui::Kind::kTabSheet) {
        // A page fills its tab control's display area.
        RECT area{};
        GetClientRect(GetParent(child), &area);
        // FALSE turns the whole client rectangle into the display area below the tabs. The result
        // is in the tab control's client coordinates, as is the page's own rectangle.
        TabCtrl_AdjustRect(GetParent(child), FALSE, &area);
        EXPECT_TRUE(EqualRect(&rect, &area));
        continue;
      }
      EXPECT_EQ(rect.left, scaled(control.left));
      EXPECT_EQ(rect.top, scaled(control.top));
      // Drop-down lists are left out of the size check here; for the SRAM bank list the scaled
      // item height is checked further down.
      if (control.fit == ui::Fit::kFixed && control.kind != ui::Kind::kDropDownList) {
        EXPECT_EQ(rect.right - rect.left, scaled(control.width));
        EXPECT_EQ(rect.bottom - rect.top, scaled(control.height));
      } else if (control.fit == ui::Fit::kAtLeastText) {
        EXPECT_GE(rect.right - rect.left, scaled(control.width));
      }
      if (control.kind == ui::Kind::kStatusBar || control.kind == ui::Kind::kProgressBar ||
          control.kind == ui::Kind::kImage)
        continue;
      const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
      LOGFONTW face{};
      // GetObjectW returns 0 for a handle that is no longer a font, so a control still holding a
      // font deleted at the DPI change is caught here.
      ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
      const ui::FontFace& expected = control.kind == ui::Kind::kBitButton ? ui::kBoldButtonFont : ui::kWindowFont;
      EXPECT_EQ(face.lfHeight, -scaled(expected.pixelHeight));
    }

    // The storage items inside their group, one below the other, in the
    // window's font.
    const RECT group = RectInParent(form->Find(ui::kStorageChoice));
    int lastBottom = 0;
    for (const char* name : {"PRG", "CHR", "SRAM"}) {
      const RECT item = RectInParent(form->Find(name));
      EXPECT_GE(item.top, lastBottom) << name;
      // The items' places are relative to the group, so the limit is the group's height and not
      // its bottom edge.
      EXPECT_LE(item.bottom, group.bottom - group.top) << name;
      lastBottom = item.bottom;
      // Compares the handles: the items must share the very font of the label, not merely one that
      // looks the same.
      EXPECT_EQ(SendMessageW(form->Find(name), WM_GETFONT, 0, 0),
                SendMessageW(form->Find(ui::kSramBankLabel), WM_GETFONT, 0, 0));
    }
    EXPECT_EQ(SendMessageW(form->Find(ui::kSramBankChoice), CB_GETITEMHEIGHT, 0, 0), scaled(ui::kSramBankItemHeight));
    // The picture at the same scale.
    BITMAP picture{};
    const auto bitmap =
        reinterpret_cast<HBITMAP>(SendMessageW(form->Find(ui::kPicture), STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_NE(GetObjectW(bitmap, sizeof picture, &picture), 0);
    const ui::Control& image = *ui::FindControl(ui::kPicture);
    // The bitmap itself has to be of the new size, not only the control around it.
    EXPECT_EQ(picture.bmWidth, scaled(image.width));
    EXPECT_EQ(picture.bmHeight, scaled(image.height));
  }
}

TEST_F(LayoutTest, StartStateOfTheControlSets) {
  // Buttons and menu items are keyed by name in one map. Looking up a name that is not in it
  // throws, which fails the test.
  const ControlStates states = EnabledStates(*form);
  EXPECT_TRUE(states.at(ui::kCancelButton)) << "the Cancel button starts enabled";
  EXPECT_FALSE(states.at(ui::kCancelItem)) << "the Cancel menu item starts disabled";
  for (const std::string_view name :
       {ui::kDetectButton, ui::kReadButton, ui::kWriteButton, ui::kEraseButton, ui::kDetectItem, ui::kReadItem,
        ui::kWriteItem, ui::kEraseItem, ui::kNesToBinItem, ui::kNromToMmc3Item, ui::kExitItem})
    EXPECT_TRUE(states.at(name)) << name;
}

}  // namespace
}  // namespace quorvel::win32
