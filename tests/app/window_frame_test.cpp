// The Qt window's side of the operation frame, through the real window over
// the simulated cartridge: the control sets on the widgets, the menu items'
// and buttons' wiring, Cancel by a click, the focus, About, closing while an
// operation runs, the converters' boxes, the log, the course on a timer, the
// bar colour and the events handled during the second of an erase wait. What the presenter decides alike for both
// windows is tested in tests/ui.
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/window_look.h"
#include "convert/converters.h"
#include "testing/window_expectations.h"
#include "tests/app/window_fixture.h"

namespace quorvel::app {

using link::kSramBankSize;
using link::Storage;
using ops::Phase;
namespace {

ControlStates Expected(ControlStates start, bool busy) { return testing::WithBusySet(std::move(start), busy); }

using testing::NesImage;

class WindowFrameTest : public WindowTest {
 protected:
  // Runs fn at the operation's next pump (or the next event loop pass).
  static void AtNextPump(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }
};

TEST_F(WindowFrameTest, OperationShowsBusySetWhileRunningAndIdleSetAfter) {
  const ControlStates start = EnabledStates(*form);
  EXPECT_TRUE(start.at(look::FromView(ui::kCancelButton))) << "Cancel button enabled at start";
  EXPECT_FALSE(start.at(look::FromView(ui::kCancelItem))) << "Cancel menu item disabled at start";

  ControlStates busy;
  inSaveDialog = [&] { busy = EnabledStates(*form); };
  form->Presenter().OnRead();  // Read: connects, then asks for the file (cancelled)

  EXPECT_EQ(busy, Expected(start, true));
  EXPECT_EQ(EnabledStates(*form), Expected(start, false));
  EXPECT_FALSE(Child<BitButton>(ui::kCancelButton)->isEnabled()) << "from the first operation's end on";
  EXPECT_EQ(LogLines(), (QStringList{"You should save file.", ""}));
}

// A menu item runs its command also while the command's button is disabled.
TEST_F(WindowFrameTest, MenuItemRunsItsCommandWhenTheButtonIsDisabled) {
  const std::string mapper1 = WriteFile("mapper1.nes", NesImage(0x10));
  struct Case {
    std::string_view item;
    std::string_view button;
    std::function<void(WindowFrameTest&)> arrange;
    std::function<void(WindowFrameTest&)> check;
  };
  const Case cases[] = {
      {ui::kDetectItem,
       ui::kDetectButton,
       {},
       [](WindowFrameTest& t) {
         EXPECT_EQ(t.LogLines(), (QStringList{"Quorvel is present!", ""}));
       }},
      {ui::kReadItem,
       ui::kReadButton,
       {},
       [](WindowFrameTest& t) { EXPECT_EQ(t.savePresets, std::vector<QString>{"Dump PRG.bin"}); }},
      {ui::kWriteItem,
       ui::kWriteButton,
       {},
       [](WindowFrameTest& t) {
         EXPECT_EQ(t.openPresets.size(), 1u);
         EXPECT_TRUE(t.savePresets.empty());
       }},
      {ui::kEraseItem, ui::kEraseButton,
       // The erase command fails, which skips the wait.
       [](WindowFrameTest& t) { t.cart.failAfterTransfers = 0; },
       [](WindowFrameTest& t) {
         EXPECT_EQ(t.LogLines(), (QStringList{"Erasing...", "Error: the cartridge stopped answering.", ""}));
       }},
      // The item is enabled only while an operation runs.
      {ui::kCancelItem, ui::kCancelButton,
       [](WindowFrameTest& t) { t.Child<QAction>(ui::kCancelItem)->setEnabled(true); },
       [](WindowFrameTest& t) { EXPECT_TRUE(t.form->Presenter().stop().requested()); }},
      // NES to BIN converts a mapper-1 image, NROM to MMC3 refuses it.
      {ui::kNesToBinItem, ui::kNesToBinButton, [&](WindowFrameTest& t) { t.openAnswers.push_back(mapper1); },
       [&](WindowFrameTest& t) {
         EXPECT_TRUE(t.boxes.seen.empty());
         EXPECT_TRUE(std::filesystem::exists(mapper1 + " PRG.bin"));
       }},
      {ui::kNromToMmc3Item, ui::kNromToMmc3Button, [&](WindowFrameTest& t) { t.openAnswers.push_back(mapper1); },
       [](WindowFrameTest& t) {
         ASSERT_EQ(t.boxes.seen.size(), 1u);
         EXPECT_EQ(t.boxes.seen[0].text, QStringLiteral("ROM is not NROM type"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Restart();
    if (c.arrange) c.arrange(*this);
    Child<QWidget>(c.button)->setEnabled(false);
    Child<QAction>(c.item)->trigger();
    c.check(*this);
  }
}

TEST_F(WindowFrameTest, ClickOnCancelStopsARunningRead) {
  cart.recordTransfers = false;
  saveAnswers.push_back(PathOf("dump.bin"));
  AtNextPump([&] { QTest::mouseClick(Child<BitButton>(ui::kCancelButton), Qt::LeftButton); });
  form->Presenter().OnRead();

  // The block under way when the click came is still read, then the loop
  // stops.
  EXPECT_TRUE(LogLines().contains("Read size 2048 is done."));
  EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), 2048u);
  EXPECT_EQ(Bar()->value(), 100) << "100 is set at the end, also after a cancel";
  EXPECT_TRUE(StatusText().isEmpty());
}

// The busy state disables the focused button, which hands the focus on: the
// idle state gives it back, so that Tab and Enter go on working without a
// click.
TEST_F(WindowFrameTest, KeyboardFocusSurvivesAnOperation) {
  struct Case {
    const char* name;
    std::string_view focusedBefore;
    std::function<void()> run;
    std::string_view focusedAfter;
  };
  const Case cases[] = {
      {"a click on Detect", ui::kEraseOnWritingBox,
       [this] { QTest::mouseClick(Child<BitButton>(ui::kDetectButton), Qt::LeftButton); }, ui::kDetectButton},
      {"Detect from the menu", ui::kEraseOnWritingBox, [this] { Child<QAction>(ui::kDetectItem)->trigger(); },
       ui::kEraseOnWritingBox},
      {"Enter on the focused Detect button", ui::kDetectButton,
       [this] {
         QTest::keyClick(Child<BitButton>(ui::kDetectButton), Qt::Key_Return);
         EXPECT_EQ(LogLines(), (QStringList{"Quorvel is present!", ""})) << "Enter pressed the button";
       },
       ui::kDetectButton},
      {"a read cancelled by a click on Cancel", ui::kEraseOnWritingBox,
       [this] {
         saveAnswers.push_back(PathOf("dump.bin"));
         AtNextPump([this] { QTest::mouseClick(Child<BitButton>(ui::kCancelButton), Qt::LeftButton); });
         QTest::mouseClick(Child<BitButton>(ui::kReadButton), Qt::LeftButton);
         EXPECT_TRUE(LogLines().contains("Read size 2048 is done."));
       },
       ui::kReadButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cart.recordTransfers = false;
    QApplication::setActiveWindow(form.get());
    Child<QWidget>(c.focusedBefore)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Child<QWidget>(c.focusedBefore));
    c.run();
    EXPECT_FALSE(form->Operations().Running());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), look::FromView(c.focusedAfter));

    // Tab moves on from there.
    QTest::keyClick(focused, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), focused);
  }
}

TEST_F(WindowFrameTest, AboutShowsItsBox) {
  Child<QAction>(ui::kAboutItem)->trigger();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("About"));
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Quorvel Software"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes.seen[0].buttons, QStringList{"OK"});
}

TEST_F(WindowFrameTest, CloseDuringAnOperationWaitsForItsEnd) {
  struct Case {
    const char* name;
    std::function<void(WindowFrameTest&)> close;
  };
  const Case cases[] = {
      {"Exit", [](WindowFrameTest& t) { t.Child<QAction>(ui::kExitItem)->trigger(); }},
      {"close box", [](WindowFrameTest& t) { t.form->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cart.recordTransfers = false;
    saveAnswers.push_back(PathOf("dump.bin"));
    bool visibleAfterClose = false;
    AtNextPump([&] {
      c.close(*this);
      visibleAfterClose = form->isVisible();
    });
    form->Presenter().OnRead();

    EXPECT_TRUE(visibleAfterClose) << "the close is held while Read runs";
    EXPECT_TRUE(LogLines().contains("Read size 8388608 is done.")) << "the operation ran to its end";
    EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), 8388608u);
    EXPECT_TRUE(form->isVisible()) << "closes only once the handler has returned";
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
  }
}

TEST_F(WindowFrameTest, CloseWhileIdleClosesAtOnce) {
  Child<QAction>(ui::kExitItem)->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowFrameTest, ConverterRefusalShowsItsBox) {
  struct Case {
    const char* name;
    void (ui::WindowPresenter::*handler)();
    std::string image;  // "" for a file that does not exist
    const char* text;
  };
  const std::string mapper1 = WriteFile("mapper1.nes", NesImage(0x10));
  const Case cases[] = {
      {"NES to BIN, missing image", &ui::WindowPresenter::OnConvertNesToBin, "", "Cannot read ROM file"},
      {"NROM to MMC3, missing image", &ui::WindowPresenter::OnExpandNromToMmc3, "", "Cannot read ROM file"},
      {"NROM to MMC3, not NROM", &ui::WindowPresenter::OnExpandNromToMmc3, mapper1, "ROM is not NROM type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.seen.clear();
    openAnswers.push_back(c.image.empty() ? PathOf("missing.nes") : c.image);
    (form->Presenter().*(c.handler))();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Error file:"));
    EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.text));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.seen[0].buttons, QStringList{"OK"});
    EXPECT_FALSE(boxes.seen[0].richText);
  }
  EXPECT_TRUE(Child<QPlainTextEdit>(ui::kLog)->toPlainText().isEmpty()) << "converters do not log";
}

// A path is shown as it is, also when it looks like markup: the image
// ".../<b>x</b>.nes" (the file "b>.nes" in the folder "<b>x<") whose output
// cannot be written.
TEST_F(WindowFrameTest, RefusalTextThatLooksLikeMarkupShowsLiterally) {
  std::filesystem::create_directory(dir / "<b>x<");
  const std::string image = WriteFile("<b>x</b>.nes", NesImage(0x00));
  std::filesystem::create_directory(image + ".bin");
  openAnswers.push_back(image);
  form->Presenter().OnConvertNesToBin();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromStdString("Cannot write file " + image + ".bin"));
  EXPECT_FALSE(boxes.seen[0].richText);
}

// The Qt open dialog, cancelled, gives the presenter nothing: no box opens
// and the widgets stay as they were.
TEST_F(WindowFrameTest, CancelledOpenDialogDoesNothing) {
  const ControlStates states = EnabledStates(*form);
  for (void (ui::WindowPresenter::*handler)() :
       {&ui::WindowPresenter::OnConvertNesToBin, &ui::WindowPresenter::OnExpandNromToMmc3,
        &ui::WindowPresenter::OnWrite}) {
    (form->Presenter().*handler)();
  }
  EXPECT_EQ(openPresets.size(), 3u) << "each asked the open dialog";
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(Child<QPlainTextEdit>(ui::kLog)->toPlainText().isEmpty());
  EXPECT_EQ(EnabledStates(*form), Expected(states, false));
}

TEST_F(WindowFrameTest, OpenDialogOffersTheFileLastChosenByAnyOfItsUsers) {
  const std::string game = WriteFile("game.nes", NesImage(0x00));
  openAnswers = {game, std::nullopt, std::nullopt};
  form->Presenter().OnConvertNesToBin();   // converts game.nes
  form->Presenter().OnWrite();             // Write: cancelled
  form->Presenter().OnExpandNromToMmc3();  // cancelled
  EXPECT_EQ(openPresets, (std::vector<QString>{"", QString::fromStdString(game), QString::fromStdString(game)}));
}

TEST_F(WindowFrameTest, ReadTakesStorageAndBankFromTheSelectors) {
  struct Case {
    TStorageType item;
    Storage storage;
    int bankIndex;
    const char* preset;
  };
  const Case cases[] = {{stPrg, Storage::kPrg, 5, "Dump PRG.bin"},
                        {stChr, Storage::kChr, 0, "Dump CHR.bin"},
                        {stSram, Storage::kSram, 3, "Dump SRAM Bank 3.srm"},
                        {stSram, Storage::kSram, 31, "Dump SRAM Bank 31.srm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    StorageItem(c.item)->click();
    Child<QComboBox>(ui::kSramBankChoice)->setCurrentIndex(c.bankIndex);
    EXPECT_EQ(form->Presenter().RequestFromSelectors().storage, c.storage);
    EXPECT_EQ(form->Presenter().RequestFromSelectors().sramBank, c.bankIndex);
    savePresets.clear();
    form->Presenter().OnRead();
    EXPECT_EQ(savePresets, std::vector<QString>{QString::fromLatin1(c.preset)});
  }
  Child<QCheckBox>(ui::kEraseOnWritingBox)->setChecked(false);
  EXPECT_FALSE(form->Presenter().RequestFromSelectors().eraseOnWriting);
}

TEST_F(WindowFrameTest, SramReadWritesTheBankToTheChosenFile) {
  StorageItem(stSram)->click();
  Child<QComboBox>(ui::kSramBankChoice)->setCurrentIndex(2);
  for (std::size_t i = 0; i < kSramBankSize; ++i)
    cart.model.sram[2 * kSramBankSize + i] = static_cast<std::uint8_t>(i * 3);
  saveAnswers.push_back(PathOf("bank.srm"));
  form->Presenter().OnRead();

  const QStringList lines = LogLines();
  EXPECT_EQ(lines.value(0), QStringLiteral("Reading..."));
  EXPECT_TRUE(lines.contains("Read size 8192 is done."));
  EXPECT_EQ(lines.last(), QString());
  EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(WindowFrameTest, LogAppendsWholeLinesAndScrollsTheLastIntoView) {
  Host().AppendLog("first");
  Host().AppendLog("");
  Host().AppendLog("third");
  EXPECT_EQ(LogLines(), (QStringList{"first", "", "third"}));

  for (int i = 0; i < 200; ++i) Host().AppendLog("line " + std::to_string(i));
  QApplication::processEvents();
  const QScrollBar* scroll = Child<QPlainTextEdit>(ui::kLog)->verticalScrollBar();
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum());
}

TEST_F(WindowFrameTest, EmptyFirstLineIsKept) {
  Host().AppendLog("");
  Host().AppendLog("next");
  EXPECT_EQ(LogLines(), (QStringList{"", "next"}));
}

// Each phase shows in its colour, queued to the next pass of the event loop,
// and starts its bar at 0.
TEST_F(WindowFrameTest, PhaseColourIsQueuedAndStartsTheBarAtZero) {
  struct Case {
    Phase phase;
    QColor shown;
  };
  const Case cases[] = {{Phase::kReading, QColor(0, 128, 0)},
                        {Phase::kWriting, QColor(255, 0, 0)},
                        {Phase::kErasing, QColor(255, 255, 255)},
                        {Phase::kVerifying, QColor(0, 128, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    Restart();
    Host().ReportProgress({Phase::kReading, 1000, 2000});
    ProcessEventsFor(50);
    ASSERT_EQ(Bar()->value(), 50);
    const QColor before = Bar()->palette().color(QPalette::Highlight);
    Host().BeginPhase(c.phase);
    EXPECT_EQ(Bar()->palette().color(QPalette::Highlight), before) << "not yet: the colour is queued";
    ProcessEventsFor(50);
    EXPECT_EQ(Bar()->palette().color(QPalette::Highlight), c.shown);
    EXPECT_EQ(Bar()->value(), 0);
  }
}

// Windows colour values are laid out 0x00BBGGRR.
TEST(WindowColourTest, ReadAsBlueGreenRed) {
  EXPECT_EQ(look::FromWindowsColor(ui::kReadBarColor), QColor(0, 128, 0));
  EXPECT_EQ(look::FromWindowsColor(ui::kWriteBarColor), QColor(255, 0, 0));
  EXPECT_EQ(look::FromWindowsColor(ui::kEraseBarColor), QColor(255, 255, 255));
  EXPECT_EQ(look::FromWindowsColor(0x00112233), QColor(0x33, 0x22, 0x11));
}

TEST_F(WindowFrameTest, CourseShowsTheLastValuesReported) {
  // Reported far faster than a frame: each value may be skipped but the last
  // one. A hundredth of the total is 2048 bytes.
  for (int i = 0; i <= 60; ++i) Host().ReportProgress({Phase::kWriting, i * 2048, 100 * 2048});
  ProcessEventsFor(100);
  EXPECT_EQ(Bar()->value(), 60);
  EXPECT_EQ(StatusText(), QStringLiteral("122880 bytes"));

  // The end of an operation shows its closing values at once.
  Host().EndPhase(Phase::kWriting);
  Host().ShowIdleControls();
  EXPECT_EQ(Bar()->value(), 100);
  EXPECT_TRUE(StatusText().isEmpty());
}

// The second of an erase wait, on a clock only the test advances: an event
// posted before the wait is handled within it, and its handler then moves the
// clock to the second's end, which ends the wait.
class EraseWaitTest : public WindowFrameTest {
 public:
  void SetUp() override {
    WindowFrameTest::SetUp();
    form->waitClock = [this] { return clockUs; };
    Tabs()->setCurrentIndex(0);
  }
  QTabWidget* Tabs() const { return Child<QTabWidget>(ui::kTabs); }
  // Runs the wait; whether handled was called within it, as the step's end.
  void Wait() {
    // Ends a wait that never sees its event, so that the test fails rather
    // than hangs.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [this] { clockUs = MainWindow::kWaitStepUs; });
    guard.start(10'000);
    waiting = true;
    form->SleepOneSecond();
    waiting = false;
  }
  void Handled() {
    handledInWait = waiting;
    clockUs = MainWindow::kWaitStepUs;
  }
  static void Post(QWidget* to, QEvent* event) { QCoreApplication::postEvent(to, event); }

  std::int64_t clockUs = 0;
  bool waiting = false;
  bool handledInWait = false;
};

TEST_F(EraseWaitTest, HandlesAnEventBeforeTheSecondEnds) {
  struct Case {
    const char* name;
    std::function<void(EraseWaitTest&)> post;
    int tabAfter;
  };
  const Case cases[] = {
      {"a queued call",
       [](EraseWaitTest& t) {
         QMetaObject::invokeMethod(
             t.form.get(), [&t] { t.Handled(); }, Qt::QueuedConnection);
       },
       0},
      {"a key that moves to the next tab",
       [](EraseWaitTest& t) {
         Post(t.Tabs()->tabBar(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
       },
       1},
      {"a click on the third tab",
       [](EraseWaitTest& t) {
         QTabBar* bar = t.Tabs()->tabBar();
         const QPointF at = bar->tabRect(2).center();
         Post(bar, new QMouseEvent(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier));
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clockUs = 0;
    handledInWait = false;
    Tabs()->setCurrentIndex(0);
    const QMetaObject::Connection changed =
        QObject::connect(Tabs(), &QTabWidget::currentChanged, [this] { Handled(); });
    c.post(*this);
    Wait();
    QObject::disconnect(changed);
    EXPECT_TRUE(handledInWait);
    EXPECT_EQ(Tabs()->currentIndex(), c.tabAfter);
  }
}

TEST_F(EraseWaitTest, LastsItsWholeSecondWhateverComesIn) {
  // The first event takes the clock to just short of the end and queues a
  // second; the wait goes on until the second has taken it to the end.
  bool secondInWait = false;
  QMetaObject::invokeMethod(
      form.get(),
      [this, &secondInWait] {
        clockUs = MainWindow::kWaitStepUs - 1;
        QMetaObject::invokeMethod(
            form.get(),
            [this, &secondInWait] {
              secondInWait = waiting;
              clockUs = MainWindow::kWaitStepUs;
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  Wait();
  EXPECT_TRUE(secondInWait);
  EXPECT_EQ(clockUs, MainWindow::kWaitStepUs);
}

}  // namespace
}  // namespace quorvel::app
