// The layout table that both windows build from: the relations between its
// rows that the window relies on, and the access keys of the menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/window_layout.h"

namespace quorvel::ui {
namespace {

TEST(LayoutTableTest, NamesAreUniqueAndParentsComeFirst) {
  std::set<std::string_view> seen{kWindowName};
  for (const Control& control : kControls) {
    EXPECT_TRUE(seen.count(control.parent)) << control.name << ": parent " << control.parent << " not before it";
    EXPECT_TRUE(seen.insert(control.name).second) << control.name << " twice";
    EXPECT_EQ(FindControl(control.name), &control);
  }
  EXPECT_EQ(FindControl("NoSuchControl"), nullptr);
  const Control* shown = FindControl(kShownTabSheet);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->kind, Kind::kTabSheet);
}

// The code names the controls by role; the toolkits and users' scripts find
// them by the component names, which stay as they were.
TEST(LayoutTableTest, RolesKeepTheComponentNames) {
  const std::pair<std::string_view, std::string_view> controls[] = {
      {kTabs, "PageControl1"},         {kStatusBar, "StatusBar1"},
      {kMultigameTab, "TabSheet1"},    {kQuorvelTab, "TabSheet2"},
      {kGameTab, "TabSheet3"},         {kNesToBinButton, "Button1"},
      {kNromToMmc3Button, "Button2"},  {kPicture, "Image1"},
      {kDetectButton, "BitBtn1"},      {kReadButton, "BitBtn2"},
      {kWriteButton, "BitBtn3"},       {kEraseButton, "BitBtn4"},
      {kCancelButton, "BitBtn5"},      {kLog, "Memo1"},
      {kBar, "ProgressBar1"},          {kStorageChoice, "RadioGroup1"},
      {kSramBankChoice, "ComboBox1"},  {kEraseOnWritingBox, "CheckBox1"},
      {kSramBankLabel, "Label1"},      {kOpenGameButton, "Button3"},
      {kFlashGameButton, "Button4"},   {kDumpGameButton, "Button5"},
      {kBackUpSavesButton, "Button6"}, {kRestoreSavesButton, "Button7"},
      {kBlankCheckButton, "Button8"},  {kIdentifyButton, "Button9"},
      {kVerifyBox, "CheckBox2"},       {kEraseFirstBox, "CheckBox3"},
      {kDumpSavesBox, "CheckBox4"},    {kSavesBankChoice, "ComboBox2"},
      {kGameName, "Label2"},           {kGameMapper, "Label3"},
      {kGamePrgSize, "Label4"},        {kGameChrSize, "Label5"},
      {kGameBattery, "Label6"},        {kGameCrc32, "Label7"},
      {kSavesBankLabel, "Label8"},
  };
  for (const auto& [role, name] : controls) {
    EXPECT_EQ(role, name);
    EXPECT_NE(FindControl(role), nullptr) << name << " has no row";
  }
  const std::pair<std::string_view, std::string_view> items[] = {
      {kFileMenu, "File1"},
      {kEditMenu, "Edit1"},
      {kAboutItem, "About1"},
      {kNesToBinItem, "ROM1"},
      {kNromToMmc3Item, "PRGtoUNROM1"},
      {kFileSeparator, "N1"},
      {kExitItem, "Exit1"},
      {kDetectItem, "Detect1"},
      {kReadItem, "Read1"},
      {kWriteItem, "Write1"},
      {kEraseItem, "Erase1"},
      {kCancelItem, "Cancel1"},
  };
  for (const auto& [role, name] : items) {
    EXPECT_EQ(role, name);
    EXPECT_NE(FindMenuItem(role), nullptr) << name << " has no row";
  }
  EXPECT_EQ(kWindowName, "Form1");
  EXPECT_EQ(kMenuBar, "MainMenu1");
}

// The windows take one control by its role from the row the compiler finds.
TEST(LayoutTableTest, RowOfFindsTheRowOfARole) {
  static_assert(RowOf(kTabs) == 0);
  static_assert(kControls[RowOf(kLog)].kind == Kind::kMemo);
  static_assert(RowOf(kSavesBankLabel) == std::size(kControls) - 1);
  EXPECT_EQ(&kControls[RowOf(kBar)], FindControl(kBar));
}

// The window creates the children of a parent in table order, which makes
// that order the focus chain: it must be the tab order, stops 0, 1, 2, ...
// without gaps, the controls without a stop after them.
TEST(LayoutTableTest, ChildrenOfEachParentRunInTabOrder) {
  std::map<std::string_view, std::vector<int>> orders;
  for (const Control& control : kControls) orders[control.parent].push_back(control.tabOrder);
  for (const auto& [parent, order] : orders) {
    const auto firstNoStop = std::find(order.begin(), order.end(), kNoTabStop);
    EXPECT_TRUE(std::all_of(firstNoStop, order.end(), [](int tab) { return tab == kNoTabStop; })) << parent;
    if (parent == kWindowName) continue;  // the tab control is the window's stop 1, as laid out
    for (int i = 0; i < firstNoStop - order.begin(); ++i) EXPECT_EQ(order[i], i) << parent;
  }
}

TEST(LayoutTableTest, ClientAreaAndButtonRowLineUp) {
  const Control& pages = *FindControl(kTabs);
  const Control& status = *FindControl(kStatusBar);
  EXPECT_EQ(pages.width, kClientWidth - 1);
  EXPECT_EQ(status.top, pages.top + pages.height + 1);
  EXPECT_EQ(status.top + status.height, kClientHeight);
  EXPECT_EQ(status.width, kClientWidth);

  const std::string_view row[] = {kDetectButton, kReadButton, kWriteButton, kEraseButton, kCancelButton};
  for (std::size_t i = 0; i < std::size(row); ++i) {
    const Control& button = *FindControl(row[i]);
    EXPECT_EQ(button.kind, Kind::kBitButton);
    EXPECT_EQ(button.left, 8 + 104 * static_cast<int>(i)) << row[i];
    EXPECT_EQ(button.top, 80) << row[i];
  }
  for (const std::string_view name : {kCancelButton, kLog, kBar}) {
    const Control& control = *FindControl(name);
    EXPECT_EQ(control.left + control.width, 521) << name;
  }
}

TEST(LayoutTableTest, OnlyTheTwoConverterButtonsHaveHints) {
  std::map<std::string_view, std::string_view> hints;
  for (const Control& control : kControls)
    if (!control.hint.empty()) hints[control.name] = control.hint;
  EXPECT_EQ(hints, (std::map<std::string_view, std::string_view>{{kNesToBinButton, "For Regular ROMs"},
                                                                 {kNromToMmc3Button, "For NSF Music Files"}}));
}

// Both windows wire a command to a button's click and to a menu command item,
// and the busy and idle sets switch those on and off: a command or a set on a
// control that cannot be clicked, on a menu that opens others or on a
// separator would never run or would break the wiring.
TEST(LayoutTableTest, CommandsAndSetsSitOnButtonsAndCommandItems) {
  for (const Control& control : kControls) {
    const bool button = control.kind == Kind::kPushButton || control.kind == Kind::kBitButton;
    if (control.command != Command::kNone || control.whenBusy != WhenBusy::kUnchanged) {
      EXPECT_TRUE(button) << control.name;
    }
    if (button) {
      EXPECT_NE(control.command, Command::kNone) << control.name << " does nothing";
    }
  }
  for (const MenuItem& item : kMenuItems) {
    const bool opensMenu = std::any_of(std::begin(kMenuItems), std::end(kMenuItems),
                                       [&item](const MenuItem& child) { return child.parent == item.name; });
    const bool commandItem = !opensMenu && !item.separator;
    EXPECT_EQ(item.command != Command::kNone, commandItem) << item.name;
    if (!commandItem) {
      EXPECT_EQ(item.whenBusy, WhenBusy::kUnchanged) << item.name;
    }
  }
}

// A button and the menu item that stands for it run the same command.
TEST(LayoutTableTest, MenuItemsRunTheCommandsOfTheirButtons) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {kDetectButton, kDetectItem},         {kReadButton, kReadItem},     {kWriteButton, kWriteItem},
      {kEraseButton, kEraseItem},           {kCancelButton, kCancelItem}, {kNesToBinButton, kNesToBinItem},
      {kNromToMmc3Button, kNromToMmc3Item},
  };
  for (const auto& [button, item] : pairs) EXPECT_EQ(FindControl(button)->command, FindMenuItem(item)->command) << item;
}

TEST(MenuTest, ItemsInOrderUnderTheirMenus) {
  std::map<std::string_view, std::vector<std::string_view>> menus;
  for (const MenuItem& item : kMenuItems) menus[item.parent].push_back(item.separator ? "-" : item.caption);
  EXPECT_EQ(menus[kMenuBar], (std::vector<std::string_view>{"File", "Edit", "About"}));
  EXPECT_EQ(menus[kFileMenu], (std::vector<std::string_view>{"NEStoBIN", "PRGtoUNROM", "-", "Exit"}));
  EXPECT_EQ(menus[kEditMenu], (std::vector<std::string_view>{"Detect", "Read", "Write", "Erase", "Cancel"}));
  for (const MenuItem& item : kMenuItems) EXPECT_EQ(item.enabledAtStart, item.name != kCancelItem) << item.name;
}

TEST(MenuTest, AccessKeysAreTheFirstFreeLetterWithinEachMenu) {
  std::map<std::string_view, std::string> texts;
  for (const MenuItem& item : kMenuItems) texts[item.name] = MenuTextWithAccessKey(item);
  const std::map<std::string_view, std::string> expected = {
      {kFileMenu, "&File"},
      {kEditMenu, "&Edit"},
      {kAboutItem, "&About"},
      {kNesToBinItem, "&NEStoBIN"},
      {kNromToMmc3Item, "&PRGtoUNROM"},
      {kFileSeparator, ""},
      {kExitItem, "&Exit"},
      {kDetectItem, "&Detect"},
      {kReadItem, "&Read"},
      {kWriteItem, "&Write"},
      {kEraseItem, "&Erase"},
      {kCancelItem, "&Cancel"},
  };
  EXPECT_EQ(texts, expected);
}

TEST(MenuTest, ATakenLetterMovesTheKeyOn) {
  struct Case {
    const char* what;
    std::vector<std::string_view> captions;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"first letters free", {"Open", "Save"}, {"&Open", "&Save"}},
      {"first letter taken, without case", {"Read", "reset"}, {"&Read", "r&eset"}},
      {"a lower-case key takes the capital too", {"read", "Reset", "ERASE"}, {"&read", "R&eset", "ER&ASE"}},
      {"a letter past a space and a digit", {"Ab", "a b", "1 a"}, {"&Ab", "a &b", "1 a"}},
      {"no letter free", {"ab", "ba", "ab"}, {"&ab", "&ba", "ab"}},
      {"no letters at all", {"", "->", "x"}, {"", "->", "&x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WithAccessKeys(c.captions), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvel::ui
