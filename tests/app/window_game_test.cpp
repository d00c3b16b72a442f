// The tab "Game" in Qt widgets: its controls found by their names, on the
// third page of the tab control, and a cc65-built game flashed and dumped
// back through its buttons on the simulated cartridge, with the options the
// user sets on the page.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdint>
#include <vector>

#include "convert/game_dump.h"
#include "testing/temp_folder.h"
#include "tests/app/window_fixture.h"
#include "ui/window_layout.h"

namespace quorvel::app {
namespace {

class WindowGameTest : public WindowTest {};

TEST_F(WindowGameTest, ControlsSitOnTheThirdPageAsStored) {
  auto* pages = Child<QTabWidget>("PageControl1");
  QWidget* sheet = Child<QWidget>("TabSheet3");
  ASSERT_EQ(pages->indexOf(sheet), 2);
  EXPECT_EQ(pages->tabText(2), "Game");
  for (const ui::Control& control : ui::kControls) {
    if (control.parent != "TabSheet3") continue;
    SCOPED_TRACE(std::string(control.name));
    auto* widget = form->findChild<QWidget*>(QString::fromUtf8(control.name.data(), control.name.size()));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), sheet);
    EXPECT_EQ(widget->geometry(), QRect(control.left, control.top, control.width, control.height));
    if (control.kind == ui::Kind::kPushButton) {
      EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text().toStdString(), control.caption);
    }
  }
}

TEST_F(WindowGameTest, FlashAndDumpThroughTheButtons) {
  const std::string game = QUORVEL_TEST_NES;
  if (game.empty()) GTEST_SKIP() << "no cc65 to build the test game";
  const std::vector<std::uint8_t> image = testing::ReadFileBytes(game);
  ASSERT_GT(image.size(), 16u);
  cart.recordTransfers = false;
  auto* pages = Child<QTabWidget>("PageControl1");
  pages->setCurrentWidget(Child<QWidget>("TabSheet3"));

  openAnswers.push_back(game);
  QTest::mouseClick(Child<QPushButton>("Button3"), Qt::LeftButton);
  EXPECT_EQ(Child<QLabel>("Label2")->text(), "Game: screen.nes");
  EXPECT_EQ(Child<QLabel>("Label3")->text(), "Mapper: 4");

  QTest::mouseClick(Child<QPushButton>("Button4"), Qt::LeftButton);
  EXPECT_EQ(pages->currentWidget(), Child<QWidget>("TabSheet2")) << "the log shows the flash";
  EXPECT_TRUE(LogLines().contains("Step: verify CHR")) << LogLines().join('\n').toStdString();
  EXPECT_TRUE(Child<QPushButton>("Button4")->isEnabled());

  pages->setCurrentWidget(Child<QWidget>("TabSheet3"));
  saveAnswers.push_back(PathOf("dump.nes"));
  QTest::mouseClick(Child<QPushButton>("Button5"), Qt::LeftButton);
  const std::vector<std::uint8_t> dump = testing::ReadFileBytes(PathOf("dump.nes"));
  // The same ROMs, under the header flashed or the board's.
  ASSERT_EQ(dump.size(), image.size());
  EXPECT_EQ(std::vector<std::uint8_t>(dump.begin() + 16, dump.end()),
            std::vector<std::uint8_t>(image.begin() + 16, image.end()));
  EXPECT_TRUE(boxes.seen.empty());
}

// The options as the user sets them in the window reach the work: a flash
// without its read-back, and a dump with the save of the bank chosen.
TEST_F(WindowGameTest, OptionsSetInTheWindowReachTheWork) {
  cart.recordTransfers = false;
  cart.model.sram = testing::BlockPattern(32 * 8192, 3);
  auto* pages = Child<QTabWidget>("PageControl1");
  pages->setCurrentWidget(Child<QWidget>("TabSheet3"));
  openAnswers.push_back(WriteFile(
      "game.nes", convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true)));
  QTest::mouseClick(Child<QPushButton>("Button3"), Qt::LeftButton);
  QTest::mouseClick(Child<QCheckBox>("CheckBox2"), Qt::LeftButton);
  ASSERT_FALSE(Child<QCheckBox>("CheckBox2")->isChecked());
  QTest::mouseClick(Child<QPushButton>("Button4"), Qt::LeftButton);
  EXPECT_TRUE(LogLines().contains("Step: write CHR")) << LogLines().join('\n').toStdString();
  EXPECT_FALSE(LogLines().contains("Step: verify PRG"));

  pages->setCurrentWidget(Child<QWidget>("TabSheet3"));
  QTest::mouseClick(Child<QCheckBox>("CheckBox4"), Qt::LeftButton);
  Child<QComboBox>("ComboBox2")->setCurrentIndex(4);  // bank 3
  saveAnswers.push_back(PathOf("dump.nes"));
  QTest::mouseClick(Child<QPushButton>("Button5"), Qt::LeftButton);
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.sav")),
            std::vector<std::uint8_t>(cart.model.sram.begin() + 3 * 8192, cart.model.sram.begin() + 4 * 8192));
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace quorvel::app
