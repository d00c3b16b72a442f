// The tab "Game" in the Win32 window: its controls found by their names on
// the third page, and a game flashed and dumped back through its buttons on
// the simulated cartridge.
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

// Drives the window's third page twice over. One test walks the layout table and compares each
// control's parent and caption with the real window; the other flashes a game image and dumps it
// again. In the second, the answer for a file dialog is queued before the click that asks for it,
// and pumping the messages lets the click run before its results are checked. The dump must equal
// the flashed bytes exactly.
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
    EXPECT_EQ(TextOf(window), control.caption);
  }
  EXPECT_FALSE(IsWindowVisible(sheet)) << "the tab \"Quorvel\" is shown at start";
}

TEST_F(GameTest, FlashAndDumpThroughTheButtons) {
  cart->recordTransfers = false;
  const std::vector<std::uint8_t> game =
      convert::Mmc3InesImage(testing::BlockPattern(65536, 1), testing::BlockPattern(16384, 2), true);
  HWND pages = form->Find("PageControl1");
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so this moves only the selected index, from 1 to 2.
  // Without it, the later check for index 1 would hold even if the flash never switched tabs.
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

}  // namespace
}  // namespace quorvel::win32
