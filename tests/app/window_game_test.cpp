// The tab "Game" in Qt widgets: its controls found by their names, on the
// third page of the tab control, a cc65-built game flashed and dumped back
// through its buttons on the simulated cartridge, with the options the user
// sets on the page, and a game given on the command line or dropped on the
// window.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <cstdint>
#include <map>
#include <vector>

#include "convert/game_dump.h"
#include "testing/temp_folder.h"
#include "tests/app/window_fixture.h"
#include "ui/window_layout.h"

namespace quorvel::app {
namespace {

// Drives the window through its own widgets. One test compares the widgets whose layout row names
// TabSheet3 as parent with that row; the other takes a .nes image through three button clicks that
// pick it, flash it and dump it. Each file dialog's answer is queued before the click that needs
// it, and the dump is compared with the bytes first read from disk.
class WindowGameTest : public WindowTest {};

TEST_F(WindowGameTest, ControlsSitOnTheThirdPageAsStored) {
  auto* pages = Child<QTabWidget>(ui::kTabs);
  QWidget* sheet = Child<QWidget>(ui::kGameTab);
  ASSERT_EQ(pages->indexOf(sheet), 2);
  EXPECT_EQ(pages->tabText(2), "Game");
  for (const ui::Control& control : ui::kControls) {
    if (control.parent != ui::kGameTab) continue;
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
  auto* pages = Child<QTabWidget>(ui::kTabs);
  pages->setCurrentWidget(Child<QWidget>(ui::kGameTab));

  openAnswers.push_back(game);
  QTest::mouseClick(Child<QPushButton>(ui::kOpenGameButton), Qt::LeftButton);
  EXPECT_EQ(Child<QLabel>(ui::kGameName)->text(), "Game: screen.nes");
  EXPECT_EQ(Child<QLabel>(ui::kGameMapper)->text(), "Mapper: 4");

  QTest::mouseClick(Child<QPushButton>(ui::kFlashGameButton), Qt::LeftButton);
  EXPECT_EQ(pages->currentWidget(), Child<QWidget>(ui::kQuorvelTab)) << "the log shows the flash";
  EXPECT_TRUE(LogLines().contains("Step: verify CHR")) << LogLines().join('\n').toStdString();
  EXPECT_TRUE(Child<QPushButton>(ui::kFlashGameButton)->isEnabled());

  pages->setCurrentWidget(Child<QWidget>(ui::kGameTab));
  saveAnswers.push_back(PathOf("dump.nes"));
  QTest::mouseClick(Child<QPushButton>(ui::kDumpGameButton), Qt::LeftButton);
  const std::vector<std::uint8_t> dump = testing::ReadFileBytes(PathOf("dump.nes"));
  // The same ROMs, under the header flashed or the board's.
  ASSERT_EQ(dump.size(), image.size());
  EXPECT_EQ(std::vector<std::uint8_t>(dump.begin() + 16, dump.end()),
            std::vector<std::uint8_t>(image.begin() + 16, image.end()));
  EXPECT_TRUE(boxes.seen.empty());
}

// A mapper 4 game with a battery, as a dump writes one.
std::vector<std::uint8_t> Mmc3Game() {
  return convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true);
}

// The tab shown and the texts of the tab "Game"'s labels.
struct GameCard {
  QWidget* tab = nullptr;
  std::map<std::string_view, QString> labels;  // by role
};

GameCard CardOf(const WindowTest& test) {
  GameCard card{test.Child<QTabWidget>(ui::kTabs)->currentWidget(), {}};
  for (const ui::Control& control : ui::kControls)
    if (control.parent == ui::kGameTab && control.kind == ui::Kind::kLabel)
      card.labels[control.name] = test.Child<QLabel>(control.name)->text();
  return card;
}

// The program's command line, as main gives it once Qt has taken its own
// options out: without a game the window starts as ever; with one, on the
// tab "Game" with that game chosen.
TEST_F(WindowGameTest, GameOnTheCommandLineIsShownChosen) {
  const GameCard atStart = CardOf(*this);
  EXPECT_EQ(atStart.tab, Child<QWidget>(ui::kShownTabSheet));
  const std::string game = WriteFile("my game.nes", Mmc3Game());

  const char* const bare[] = {"quorvel"};
  form->TakeArguments(1, bare);
  const GameCard unchanged = CardOf(*this);
  EXPECT_EQ(unchanged.tab, atStart.tab);
  EXPECT_EQ(unchanged.labels, atStart.labels);

  const char* const withGame[] = {"quorvel", game.c_str()};
  form->TakeArguments(2, withGame);
  GameCard chosen = CardOf(*this);
  EXPECT_EQ(chosen.tab, Child<QWidget>(ui::kGameTab));
  EXPECT_EQ(chosen.labels[ui::kGameName], "Game: my game.nes");
  EXPECT_EQ(chosen.labels[ui::kGameMapper], "Mapper: 4");
  EXPECT_EQ(chosen.labels[ui::kGameBattery], "Battery: yes");
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(openPresets.empty()) << "no dialog asked";
}

// A drop as the system delivers it: on the control under the pointer (the
// log, which takes no drop of its own), from where it reaches the window.
void Drop(QWidget* target, const std::vector<std::string>& paths, bool post) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& path : paths)
    urls << (path.find("://") != std::string::npos ? QUrl(QString::fromStdString(path))
                                                   : QUrl::fromLocalFile(QString::fromStdString(path)));
  data->setUrls(urls);
  data->setParent(target);
  const QPoint at(10, 10);
  auto* enter = new QDragEnterEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  auto* drop = new QDropEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  if (post) {
    QCoreApplication::postEvent(target, enter);
    QCoreApplication::postEvent(target, drop);
    return;
  }
  QCoreApplication::sendEvent(target, enter);
  EXPECT_TRUE(enter->isAccepted()) << "the window takes a drag of files";
  QCoreApplication::sendEvent(target, drop);
  delete enter;
  delete drop;
  QCoreApplication::processEvents();
}

TEST_F(WindowGameTest, DroppedFileIsChosenWhileIdle) {
  const std::string game = WriteFile("dropped.nes", Mmc3Game());
  QWidget* log = Child<QPlainTextEdit>(ui::kLog)->viewport();
  Drop(log, {"https://example.org/remote.nes", game}, false);
  GameCard card = CardOf(*this);
  EXPECT_EQ(card.tab, Child<QWidget>(ui::kGameTab));
  EXPECT_EQ(card.labels[ui::kGameName], "Game: dropped.nes");
  EXPECT_TRUE(boxes.seen.empty());

  // A file that is no game is refused in Open Game's box; the card stays.
  const std::string text = WriteFile("readme.txt", {'h', 'i'});
  Drop(log, {text}, false);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "Error file:");
  EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromStdString("Error: cannot flash " + text + ": ")))
      << boxes.seen[0].text.toStdString();
  EXPECT_EQ(CardOf(*this).labels, card.labels);
}

TEST_F(WindowGameTest, DroppedFileIsIgnoredWhileAnOperationRuns) {
  cart.recordTransfers = false;
  Child<QTabWidget>(ui::kTabs)->setCurrentWidget(Child<QWidget>(ui::kGameTab));
  openAnswers.push_back(WriteFile("first.nes", Mmc3Game()));
  QTest::mouseClick(Child<QPushButton>(ui::kOpenGameButton), Qt::LeftButton);
  const GameCard card = CardOf(*this);
  // Delivered by the flash's pumps.
  Drop(Child<QPlainTextEdit>(ui::kLog)->viewport(), {WriteFile("second.nes", Mmc3Game())}, true);
  QTest::mouseClick(Child<QPushButton>(ui::kFlashGameButton), Qt::LeftButton);
  EXPECT_TRUE(LogLines().contains("Step: verify CHR")) << LogLines().join('\n').toStdString();
  QCoreApplication::processEvents();
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->currentWidget(), Child<QWidget>(ui::kQuorvelTab));
  EXPECT_EQ(CardOf(*this).labels, card.labels);
  EXPECT_TRUE(boxes.seen.empty());
}

// The options as the user sets them in the window reach the work: a flash
// without its read-back, and a dump with the save of the bank chosen.
TEST_F(WindowGameTest, OptionsSetInTheWindowReachTheWork) {
  cart.recordTransfers = false;
  cart.model.sram = testing::BlockPattern(32 * 8192, 3);
  auto* pages = Child<QTabWidget>(ui::kTabs);
  pages->setCurrentWidget(Child<QWidget>(ui::kGameTab));
  openAnswers.push_back(WriteFile(
      "game.nes", convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true)));
  QTest::mouseClick(Child<QPushButton>(ui::kOpenGameButton), Qt::LeftButton);
  QTest::mouseClick(Child<QCheckBox>(ui::kVerifyBox), Qt::LeftButton);
  ASSERT_FALSE(Child<QCheckBox>(ui::kVerifyBox)->isChecked());
  QTest::mouseClick(Child<QPushButton>(ui::kFlashGameButton), Qt::LeftButton);
  EXPECT_TRUE(LogLines().contains("Step: write CHR")) << LogLines().join('\n').toStdString();
  EXPECT_FALSE(LogLines().contains("Step: verify PRG"));

  pages->setCurrentWidget(Child<QWidget>(ui::kGameTab));
  QTest::mouseClick(Child<QCheckBox>(ui::kDumpSavesBox), Qt::LeftButton);
  Child<QComboBox>(ui::kSavesBankChoice)->setCurrentIndex(4);  // bank 3
  saveAnswers.push_back(PathOf("dump.nes"));
  QTest::mouseClick(Child<QPushButton>(ui::kDumpGameButton), Qt::LeftButton);
  EXPECT_EQ(testing::ReadFileBytes(PathOf("dump.sav")),
            std::vector<std::uint8_t>(cart.model.sram.begin() + 3 * 8192, cart.model.sram.begin() + 4 * 8192));
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace quorvel::app
