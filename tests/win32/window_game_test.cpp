// The tab "Game" in the Win32 window: its controls found by their names on
// the third page, and a game flashed and dumped back through its buttons on
// the simulated cartridge, with the options the user sets on the page.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/game_dump.h"
#include "tests/win32/window_fixture.h"
#include "ui/window_layout.h"

namespace quorvel::win32 {
namespace {

class GameTest : public WindowTest {};

TEST_F(GameTest, ControlsSitOnTheThirdPageAsStored) {
  HWND sheet = form->Find("TabSheet3");
  ASSERT_NE(sheet, nullptr);
  for (const ui::Control& control : ui::kControls) {
    if (control.parent != "TabSheet3") continue;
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
  HWND pages = form->Find("PageControl1");
  SendMessageW(pages, TCM_SETCURSEL, 2, 0);

  openAnswers.push_back(WriteFile("game.nes", game));
  QueueClick("Button3");
  form->Presenter().PumpMessages();
  EXPECT_EQ(TextOf(form->Find("Label2")), "Game: game.nes");
  EXPECT_EQ(TextOf(form->Find("Label4")), "PRG ROM: 65536 bytes");

  QueueClick("Button4");
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Step: verify CHR"));
  EXPECT_EQ(SendMessageW(pages, TCM_GETCURSEL, 0, 0), 1) << "the log shows the flash";
  EXPECT_TRUE(IsWindowVisible(form->Find("TabSheet2")));
  EXPECT_FALSE(IsWindowVisible(form->Find("TabSheet3")));
  EXPECT_TRUE(IsWindowEnabled(form->Find("Button4")));

  saveAnswers.push_back(PathOf("dump.nes"));
  QueueClick("Button5");
  form->Presenter().PumpMessages();
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.nes")), game);
  EXPECT_TRUE(boxes.seen.empty());
}

// The options as the user sets them in the window reach the work: a flash
// without its read-back, and a dump with the save of the bank chosen.
TEST_F(GameTest, OptionsSetInTheWindowReachTheWork) {
  cart->recordTransfers = false;
  cart->model.sram = testing::BlockPattern(32 * 8192, 3);
  SendMessageW(form->Find("PageControl1"), TCM_SETCURSEL, 2, 0);
  openAnswers.push_back(WriteFile(
      "game.nes", convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true)));
  QueueClick("Button3");
  QueueClick("CheckBox2");
  form->Presenter().PumpMessages();
  ASSERT_EQ(SendMessageW(form->Find("CheckBox2"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  QueueClick("Button4");
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Step: write CHR"));
  EXPECT_FALSE(LogHas("Step: verify PRG"));

  QueueClick("CheckBox4");
  SendMessageW(form->Find("ComboBox2"), CB_SETCURSEL, 4, 0);  // bank 3
  saveAnswers.push_back(PathOf("dump.nes"));
  QueueClick("Button5");
  form->Presenter().PumpMessages();
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.sav")),
            std::vector<std::uint8_t>(cart->model.sram.begin() + 3 * 8192, cart->model.sram.begin() + 4 * 8192));
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace quorvel::win32
