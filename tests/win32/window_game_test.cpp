// The tab "Game" in the Win32 window: its controls found by their names on
// the third page, a game flashed and dumped back through its buttons on the
// simulated cartridge, with the options the user sets on the page, and a
// game given on the command line or dropped on the window.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert/game_dump.h"
#include "fileio/atomic_file.h"
#include "tests/win32/window_fixture.h"
#include "ui/window_layout.h"

namespace quorvel::win32 {
namespace {

// Drives the window's third page twice over. One test walks the layout table and compares each
// control's parent and caption with the real window; the other flashes a game image and dumps it
// again. In the second, the answer for a file dialog is queued before the click that asks for it,
// and pumping the messages lets the click run before its results are checked. The dump must equal
// the flashed bytes exactly.
class GameTest : public WindowTest {};

TEST_F(GameTest, ControlsSitOnTheThirdPageAsStored) {
  HWND sheet = form->Find(ui::kGameTab);
  ASSERT_NE(sheet, nullptr);
  for (const ui::Control& control : ui::kControls) {
    if (control.parent != ui::kGameTab) continue;
    SCOPED_TRACE(std::string(control.name));
    HWND window = form->Find(control.name);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), sheet);
    // A drop-down list shows its chosen item (the layout test checks it).
    if (control.kind != ui::Kind::kDropDownList) {
      EXPECT_EQ(TextOf(window), control.caption);
    }
  }
  EXPECT_FALSE(IsWindowVisible(sheet)) << "the tab \"Quorvel\" is shown at start";
}

TEST_F(GameTest, FlashAndDumpThroughTheButtons) {
  cart->recordTransfers = false;
  const std::vector<std::uint8_t> game =
      convert::Mmc3InesImage(testing::BlockPattern(65536, 1), testing::BlockPattern(16384, 2), true);
  HWND pages = form->Find(ui::kTabs);
  SendMessageW(pages, TCM_SETCURSEL, 2, 0);

  openAnswers.push_back(WriteFile("game.nes", game));
  QueueClick(ui::kOpenGameButton);
  form->Presenter().PumpMessages();
  EXPECT_EQ(TextOf(form->Find(ui::kGameName)), "Game: game.nes");
  EXPECT_EQ(TextOf(form->Find(ui::kGamePrgSize)), "PRG ROM: 65536 bytes");

  QueueClick(ui::kFlashGameButton);
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Step: verify CHR"));
  EXPECT_EQ(SendMessageW(pages, TCM_GETCURSEL, 0, 0), 1) << "the log shows the flash";
  EXPECT_TRUE(IsWindowVisible(form->Find(ui::kQuorvelTab)));
  EXPECT_FALSE(IsWindowVisible(form->Find(ui::kGameTab)));
  EXPECT_TRUE(IsWindowEnabled(form->Find(ui::kFlashGameButton)));

  saveAnswers.push_back(PathOf("dump.nes"));
  QueueClick(ui::kDumpGameButton);
  form->Presenter().PumpMessages();
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.nes")), game);
  EXPECT_TRUE(boxes.seen.empty());
}

std::vector<std::uint8_t> Mmc3Game() {
  return convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true);
}

// The tab shown and the texts of the tab "Game"'s labels.
struct GameCard {
  LRESULT tab = -1;
  std::map<std::string_view, std::string> labels;  // by role
};

GameCard CardOf(const MainWindow& form) {
  GameCard card{SendMessageW(form.Find(ui::kTabs), TCM_GETCURSEL, 0, 0), {}};
  for (const ui::Control& control : ui::kControls)
    if (control.parent == ui::kGameTab && control.kind == ui::Kind::kLabel)
      card.labels[control.name] = TextOf(form.Find(control.name));
  return card;
}

// As Explorer starts the program for a file: the program's path and the
// file's, each quoted. Without a file the window starts as ever.
TEST_F(GameTest, GameOnTheCommandLineIsShownChosen) {
  const GameCard atStart = CardOf(*form);
  EXPECT_EQ(atStart.tab, 1);
  // A name outside the ANSI code page (a Greek letter) reaches the window
  // whole only through the wide command line.
  // (Put together here: the fixture's paths take a name in the ANSI code page.)
  const std::string game = PathOf("my game") + " \xce\xb1.nes";
  ASSERT_TRUE(fileio::WriteWholeFile(game, Mmc3Game(), fileio::Replace::kNever));

  form->TakeCommandLine(L"\"C:\\Program Files\\Quorvel\\quorvel.exe\"");
  form->Presenter().PumpMessages();
  const GameCard unchanged = CardOf(*form);
  EXPECT_EQ(unchanged.tab, atStart.tab);
  EXPECT_EQ(unchanged.labels, atStart.labels);
  EXPECT_FALSE(IsWindowVisible(form->Find(ui::kGameTab)));

  form->TakeCommandLine((L"\"C:\\Program Files\\Quorvel\\quorvel.exe\" \"" + Wide(game) + L"\"").c_str());
  form->Presenter().PumpMessages();
  GameCard chosen = CardOf(*form);
  EXPECT_EQ(chosen.tab, 2);
  EXPECT_TRUE(IsWindowVisible(form->Find(ui::kGameTab)));
  EXPECT_EQ(chosen.labels[ui::kGameName], "Game: my game \xce\xb1.nes");
  EXPECT_EQ(chosen.labels[ui::kGameMapper], "Mapper: 4");
  EXPECT_EQ(chosen.labels[ui::kGameBattery], "Battery: yes");
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(openPresets.empty()) << "no dialog asked";
}

// Queues WM_DROPFILES as the shell posts it for files dropped on the window:
// a DROPFILES block of wide names, which the window frees.
void QueueDrop(HWND window, const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& path : paths) names += Wide(path) + L'\0';
  names += L'\0';
  const std::size_t bytes = names.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  ASSERT_NE(memory, nullptr);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), names.data(), bytes);
  GlobalUnlock(memory);
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

TEST_F(GameTest, DroppedFileIsChosenWhileIdle) {
  // The first of the files dropped.
  QueueDrop(form->Handle(), {WriteFile("dropped.nes", Mmc3Game()), WriteFile("other.nes", Mmc3Game())});
  form->Presenter().PumpMessages();
  GameCard card = CardOf(*form);
  EXPECT_EQ(card.tab, 2);
  EXPECT_EQ(card.labels[ui::kGameName], "Game: dropped.nes");
  EXPECT_TRUE(boxes.seen.empty());

  // A file that is no game is refused in Open Game's box; the card stays.
  const std::string text = WriteFile("readme.txt", {'h', 'i'});
  QueueDrop(form->Handle(), {text});
  form->Presenter().PumpMessages();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "Error file:");
  EXPECT_EQ(boxes.seen[0].text.rfind("Error: cannot flash " + text + ": ", 0), 0u) << boxes.seen[0].text;
  EXPECT_EQ(CardOf(*form).labels, card.labels);
}

TEST_F(GameTest, DroppedFileIsIgnoredWhileAnOperationRuns) {
  cart->recordTransfers = false;
  openAnswers.push_back(WriteFile("first.nes", Mmc3Game()));
  QueueClick(ui::kOpenGameButton);
  form->Presenter().PumpMessages();
  const GameCard card = CardOf(*form);
  // The drop comes in the flash's pumps.
  QueueClick(ui::kFlashGameButton);
  QueueDrop(form->Handle(), {WriteFile("second.nes", Mmc3Game())});
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Step: verify CHR"));
  form->Presenter().PumpMessages();
  EXPECT_EQ(CardOf(*form).tab, 1) << "the log shows the flash";
  EXPECT_EQ(CardOf(*form).labels, card.labels);
  EXPECT_TRUE(boxes.seen.empty());
}

// The options as the user sets them in the window reach the work: a flash
// without its read-back, and a dump with the save of the bank chosen.
TEST_F(GameTest, OptionsSetInTheWindowReachTheWork) {
  cart->recordTransfers = false;
  cart->model.sram = testing::BlockPattern(32 * 8192, 3);
  SendMessageW(form->Find(ui::kTabs), TCM_SETCURSEL, 2, 0);
  openAnswers.push_back(WriteFile(
      "game.nes", convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true)));
  QueueClick(ui::kOpenGameButton);
  QueueClick(ui::kVerifyBox);
  form->Presenter().PumpMessages();
  ASSERT_EQ(SendMessageW(form->Find(ui::kVerifyBox), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  QueueClick(ui::kFlashGameButton);
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Step: write CHR"));
  EXPECT_FALSE(LogHas("Step: verify PRG"));

  QueueClick(ui::kDumpSavesBox);
  SendMessageW(form->Find(ui::kSavesBankChoice), CB_SETCURSEL, 4, 0);  // bank 3
  saveAnswers.push_back(PathOf("dump.nes"));
  QueueClick(ui::kDumpGameButton);
  form->Presenter().PumpMessages();
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.sav")),
            std::vector<std::uint8_t>(cart->model.sram.begin() + 3 * 8192, cart->model.sram.begin() + 4 * 8192));
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace quorvel::win32
