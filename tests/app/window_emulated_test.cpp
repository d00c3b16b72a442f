// The shipped window, with its own USB backend (libusb), over the cartridge
// that umockdev emulates: the tab "Game" end to end through its buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/window_look.h"
#include "testing/emulated_cartridge.h"
#include "testing/temp_folder.h"
#include "tests/app/window_fixture.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Drives the window with the real system backend: a click goes through libusb to the emulated
// cartridge, and the tests compare the log, the files and the cartridge's memory afterwards. File
// dialogs take their answers from the two queues, so a test must queue a path before the click
// that opens the dialog.
class WindowEmulatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed.InMockEnvironment()) << "this test runs under umockdev-wrapper";
    // The save vault goes into the test's folder.
    const char* before = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv runs, because the pointer from getenv may no longer hold
    // the old text after the variable is changed.
    if (before != nullptr) savedDataHome = before;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    cart = std::make_unique<testing::EmulatedCartridge>(testbed);
    form = std::make_unique<MainWindow>();  // the system backend, as shipped
    form->findChild<FileDialog*>(QStringLiteral("SaveDialog1"))->standIn = [this](const QString&) {
      return Answer(saveAnswers);
    };
    form->findChild<FileDialog*>(QStringLiteral("OpenDialog1"))->standIn = [this](const QString&) {
      return Answer(openAnswers);
    };
    form->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The window goes first, while the cartridge and the testbed still exist, and the events it
    // leaves behind are handled before the environment is put back.
    form.reset();
    QApplication::processEvents();
    if (savedDataHome) {
      ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Hands out each answer once, in the order queued. An empty queue gives no path at all, which is
  // different from an empty path.
  static std::optional<QString> Answer(std::deque<std::string>& answers) {
    if (answers.empty()) return std::nullopt;
    QString chosen = QString::fromStdString(answers.front());
    answers.pop_front();
    return chosen;
  }

  template <typename T>
  T* Child(std::string_view name) const {
    // A child of the right name but of another type than T is not found either.
    T* child = form->findChild<T*>(look::FromView(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Clicks a button of the tab "Game" and returns the log lines it added.
  QStringList Click(std::string_view button) {
    // A button on a tab page that is not current is hidden, so the page is brought forward before
    // the click.
    Child<QTabWidget>(ui::kTabs)->setCurrentWidget(Child<QWidget>(ui::kGameTab));
    const qsizetype before = LogLines().size();
    QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton);
    const QStringList lines = LogLines();
    // The log's text ends with a line break, so its last entry before the click is empty and is
    // the one the next line fills. With "a" and a break logged, before is 2 and the result starts
    // at index 1; with an empty log, before is 1 and the result is the whole log.
    return lines.mid(before - 1);
  }
  QStringList LogLines() const { return Child<QPlainTextEdit>(ui::kLog)->toPlainText().split(QLatin1Char('\n')); }
  // The lambda returns the bytes by value, so the test keeps a snapshot that later clicks do not
  // change.
  Bytes Sram() {
    return cart->WithModel([](testing::CartridgeModel& model) { return model.sram; });
  }

  testing::TempFolder temp{"quorvel-window-emulated"};
  // Built from temp, which must therefore stay declared above it.
  fs::path dataHome = temp.path() / "data";
  // Stays empty when the variable was not set, so that TearDown removes it again instead of
  // leaving it set to an empty text.
  std::optional<std::string> savedDataHome;
  // Destroyed in reverse: the window, the cartridge, the testbed.
  testing::UsbTestbed testbed;
  std::unique_ptr<testing::EmulatedCartridge> cart;
  // Answers the modal boxes that would otherwise hold up a click for good. Its list grows over the
  // whole test.
  ModalCloser boxes;
  std::unique_ptr<MainWindow> form;
  std::deque<std::string> saveAnswers;
  std::deque<std::string> openAnswers;
};

// A macro, not a function, so that a failure is reported at the test's own line. The given text
// must equal a whole log line, not just a part of one.
#define EXPECT_LOGGED(lines, line) \
  EXPECT_TRUE((lines).contains(QString::fromStdString(std::string(line)))) << (lines).join('\n').toStdString()

// One long sequence in which the steps build on each other: the dump, the blank check and the
// identification need the game flashed before them, and the restore needs the saves set at the
// start.
TEST_F(WindowEmulatedTest, GameTabRunsEveryButtonOverLibusb) {
  const std::string game = QUORVEL_TEST_NES;
  if (game.empty()) GTEST_SKIP() << "no cc65 to build the test game";
  const Bytes image = testing::ReadFileBytes(game);
  ASSERT_GT(image.size(), 16u);
  const Bytes sram = testing::BlockPattern(testing::CartridgeModel::kSramSize, 7);
  cart->WithModel([&](testing::CartridgeModel& model) { model.sram = sram; });

  openAnswers.push_back(game);
  Click(ui::kOpenGameButton);
  EXPECT_EQ(Child<QLabel>(ui::kGameName)->text(), "Game: screen.nes");

  // A blank cartridge: written and verified, no erase.
  const QStringList flashed = Click(ui::kFlashGameButton);
  EXPECT_LOGGED(flashed, "Step: write PRG");
  EXPECT_LOGGED(flashed, "Step: verify CHR");
  EXPECT_FALSE(flashed.contains(QStringLiteral("Step: erase PRG"))) << flashed.join('\n').toStdString();

  saveAnswers.push_back(temp.PathOf("dump.nes"));
  const QStringList dumped = Click(ui::kDumpGameButton);
  EXPECT_LOGGED(dumped, "Step: read PRG");
  const Bytes dump = testing::ReadFileBytes(temp.PathOf("dump.nes"));
  ASSERT_EQ(dump.size(), image.size()) << dumped.join('\n').toStdString();
  // The 16 header bytes are left out, so only the PRG and CHR data must match byte for byte.
  EXPECT_EQ(Bytes(dump.begin() + 16, dump.end()), Bytes(image.begin() + 16, image.end()));

  saveAnswers.push_back(temp.PathOf("saves.srm"));
  const QStringList backedUp = Click(ui::kBackUpSavesButton);
  // Bank 31 is the last of the banks 0 to 31, so its line shows that the reading got to the end of
  // the SRAM.
  EXPECT_LOGGED(backedUp, "Step: read SRAM bank 31");
  EXPECT_LOGGED(backedUp, "Saves file: " + temp.PathOf("saves.srm"));
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("saves.srm")), sram);

  // Restored from a file of other saves: the vault keeps those that were there.
  const Bytes other = testing::BlockPattern(testing::CartridgeModel::kSramSize, 9);
  const std::string otherPath = temp.WriteFile("other.srm", other);
  openAnswers.push_back(otherPath);
  const QStringList restored = Click(ui::kRestoreSavesButton);
  // The closer has already clicked the first button of the question by now. The latest box is
  // looked at, as boxes of earlier clicks would still be in the list.
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().caption, "Restore Saves");
  EXPECT_LOGGED(restored, "Step: keep all SRAM banks");
  EXPECT_LOGGED(restored, "Step: verify SRAM bank 31");
  EXPECT_EQ(Sram(), other);
  std::vector<fs::path> kept;
  // Iterating over a folder that does not exist would throw; with this check a missing vault fails
  // at the count below, which prints the log.
  if (fs::is_directory(dataHome / "quorvel" / "vault")) {
    for (const auto& entry : fs::directory_iterator(dataHome / "quorvel" / "vault")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u) << restored.join('\n').toStdString();
  EXPECT_EQ(testing::ReadFileBytes(kept.front().string()), sram);

  // The storage chosen on the tab "Quorvel", PRG, now holds the game.
  const Bytes prg(image.begin() + 16, image.begin() + 16 + 65536);
  const auto notErased = [](std::uint8_t byte) { return byte != 0xFF; };
  // The expected line is worked out from the image itself. If the first byte other than 0xFF were
  // at offset 4096, it would end in "0x1000."; bytes of the game that happen to be 0xFF are not
  // counted.
  const std::string notBlank =
      "PRG is not blank: " + std::to_string(std::count_if(prg.begin(), prg.end(), notErased)) +
      " bytes are not 0xFF, the first at address 0x" +
      QString::number(std::find_if(prg.begin(), prg.end(), notErased) - prg.begin(), 16).toStdString() + ".";
  const QStringList checked = Click(ui::kBlankCheckButton);
  EXPECT_LOGGED(checked, notBlank);

  const QStringList identified = Click(ui::kIdentifyButton);
  // The game's checksums, as the flash logged them from the file.
  const QStringList crcs = flashed.filter(QRegularExpression(QStringLiteral("^(PRG|CHR) CRC32: ")));
  // Exactly one line for PRG and one for CHR. Without this check an empty list would let the loop
  // below pass without comparing anything.
  ASSERT_EQ(crcs.size(), 2) << flashed.join('\n').toStdString();
  for (const QString& crc : crcs) EXPECT_TRUE(identified.contains(crc)) << identified.join('\n').toStdString();
  EXPECT_FALSE(identified.filter(QRegularExpression(QStringLiteral("^DAT: none"))).isEmpty());
}

}  // namespace
}  // namespace quorvel::app
