// The operation frame through the real window over the simulated cartridge:
// the control sets, the forwarders, Cancel, About, closing while an
// operation runs, the converters' boxes, the log, the course and the bar
// colour.
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "convert/converters.h"
#include "ops/time_of_day.h"
#include "tests/app/window_fixture.h"

namespace quorvel {
namespace {

// The eleven controls of the busy and idle sets: enabled while busy?
const std::map<QString, bool> kBusySet = {
    {"BitBtn1", false}, {"BitBtn2", false}, {"BitBtn3", false}, {"BitBtn4", false},
    {"BitBtn5", true},  {"Detect1", false}, {"Read1", false},   {"Write1", false},
    {"Erase1", false},  {"Cancel1", true},  {"ROM1", false},
};

ControlStates Expected(ControlStates start, bool busy) {
  for (const auto& [name, enabledWhenBusy] : kBusySet) start[name] = busy ? enabledWhenBusy : !enabledWhenBusy;
  return start;
}

// An iNES image of one 16 KiB PRG bank and one 8 KiB CHR bank with the
// given flags byte: 0x00 is NROM, 0x10 mapper 1.
std::vector<std::uint8_t> NesImage(std::uint8_t flags) {
  std::vector<std::uint8_t> image(16 + 16384 + 8192, 0x5A);
  const std::uint8_t header[] = {'N', 'E', 'S', 0x1A, 1, 1, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), image.begin());
  return image;
}

class WindowFrameTest : public WindowTest {
 protected:
  // Runs fn at the operation's next pump (or the next event loop pass).
  static void AtNextPump(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }
};

TEST_F(WindowFrameTest, OperationShowsBusySetWhileRunningAndIdleSetAfter) {
  const ControlStates start = EnabledStates(*form);
  EXPECT_TRUE(start.at("BitBtn5")) << "Cancel button enabled at start";
  EXPECT_FALSE(start.at("Cancel1")) << "Cancel menu item disabled at start";

  ControlStates busy;
  inSaveDialog = [&] { busy = EnabledStates(*form); };
  form->BitBtn2Click();  // Read: connects, then asks for the file (cancelled)

  EXPECT_EQ(busy, Expected(start, true));
  EXPECT_EQ(EnabledStates(*form), Expected(start, false));
  EXPECT_FALSE(form->BitBtn5->isEnabled()) << "from the first operation's end on";
  EXPECT_EQ(LogLines(), (QStringList{"You should save file.", ""}));
}

TEST_F(WindowFrameTest, WriteStaysBusyThroughItsErase) {
  // SRAM keeps the erase wait at two seconds.
  form->RadioGroup1Items->button(stSram)->setChecked(true);
  ASSERT_TRUE(form->CheckBox1->isChecked());
  openAnswers.push_back(WriteFile("image.srm", std::vector<std::uint8_t>(3 * kBlockSize, 0x42)));
  const ControlStates busy = Expected(EnabledStates(*form), true);

  std::vector<ControlStates> seen;
  QTimer everyPump;
  everyPump.setInterval(0);
  QObject::connect(&everyPump, &QTimer::timeout, [&] { seen.push_back(EnabledStates(*form)); });
  everyPump.start();
  form->BitBtn3Click();
  everyPump.stop();

  EXPECT_EQ(cart.model.sramErases, 1);
  EXPECT_TRUE(LogLines().contains("SRAM Erasing is done."));
  EXPECT_TRUE(LogLines().contains("Write size 6144 is done."));
  ASSERT_GE(seen.size(), 4u) << "two erase pumps and three block pumps";
  for (const ControlStates& states : seen) EXPECT_EQ(states, busy);
  EXPECT_FALSE(form->BitBtn5->isEnabled());
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

TEST_F(WindowFrameTest, ForwarderRunsItsHandlerWhenTheButtonIsDisabled) {
  const std::string mapper1 = WriteFile("mapper1.nes", NesImage(0x10));
  struct Case {
    const char* name;
    QWidget* (*button)(TForm1&);
    void (TForm1::*forwarder)();
    std::function<void(WindowFrameTest&)> arrange;
    std::function<void(WindowFrameTest&)> check;
  };
  const Case cases[] = {
      {"Detect1", [](TForm1& f) -> QWidget* { return f.BitBtn1; }, &TForm1::Detect1Click, {},
       [](WindowFrameTest& t) { EXPECT_EQ(t.LogLines(), (QStringList{"Quorvel is present!", ""})); }},
      {"Read1", [](TForm1& f) -> QWidget* { return f.BitBtn2; }, &TForm1::Read1Click, {},
       [](WindowFrameTest& t) { EXPECT_EQ(t.savePresets, std::vector<QString>{"Dump PRG.bin"}); }},
      {"Write1", [](TForm1& f) -> QWidget* { return f.BitBtn3; }, &TForm1::Write1Click, {},
       [](WindowFrameTest& t) {
         EXPECT_EQ(t.openPresets.size(), 1u);
         EXPECT_TRUE(t.savePresets.empty());
       }},
      {"Erase1", [](TForm1& f) -> QWidget* { return f.BitBtn4; }, &TForm1::Erase1Click,
       // The erase command fails, which skips the wait.
       [](WindowFrameTest& t) { t.cart.failAfterTransfers = 0; },
       [](WindowFrameTest& t) {
         EXPECT_EQ(t.LogLines(), (QStringList{"Erasing...", "Error: the cartridge stopped answering.", ""}));
       }},
      {"Cancel1", [](TForm1& f) -> QWidget* { return f.BitBtn5; }, &TForm1::Cancel1Click, {},
       [](WindowFrameTest& t) { EXPECT_TRUE(t.form->Operations().cancelRequested); }},
      // NES to BIN converts a mapper-1 image, NROM to MMC3 refuses it.
      {"ROM1", [](TForm1& f) -> QWidget* { return f.Button1; }, &TForm1::ROM1Click, [&](WindowFrameTest& t) { t.openAnswers.push_back(mapper1); },
       [&](WindowFrameTest& t) {
         EXPECT_TRUE(t.boxes.seen.empty());
         EXPECT_TRUE(std::filesystem::exists(mapper1 + " PRG.bin"));
       }},
      {"PRGtoUNROM1", [](TForm1& f) -> QWidget* { return f.Button2; }, &TForm1::PRGtoUNROM1Click,
       [&](WindowFrameTest& t) { t.openAnswers.push_back(mapper1); },
       [](WindowFrameTest& t) {
         ASSERT_EQ(t.boxes.seen.size(), 1u);
         EXPECT_EQ(t.boxes.seen[0].text, QStringLiteral("ROM is not NROM type"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.arrange) c.arrange(*this);
    c.button(*form)->setEnabled(false);
    ((*form).*(c.forwarder))();
    c.check(*this);
  }
}

TEST_F(WindowFrameTest, DetectWithoutACartridgeReportsItNotFound) {
  cart.Unplug();
  form->BitBtn1Click();
  EXPECT_EQ(LogLines(), (QStringList{"Quorvel is not found!", ""}));
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

TEST_F(WindowFrameTest, CancelOnlySetsTheFlag) {
  const ControlStates before = EnabledStates(*form);
  ASSERT_FALSE(form->Operations().cancelRequested);
  form->BitBtn5Click();
  EXPECT_TRUE(form->Operations().cancelRequested);
  EXPECT_EQ(EnabledStates(*form), before);
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());

  // The next operation clears it at its start.
  form->BitBtn1Click();
  EXPECT_FALSE(form->Operations().cancelRequested);
  EXPECT_EQ(LogLines(), (QStringList{"Quorvel is present!", ""}));
}

TEST_F(WindowFrameTest, ClickOnCancelStopsARunningRead) {
  cart.recordTransfers = false;
  saveAnswers.push_back(PathOf("dump.bin"));
  AtNextPump([&] { QTest::mouseClick(form->BitBtn5, Qt::LeftButton); });
  form->BitBtn2Click();

  // The block under way when the click came is still read, then the loop
  // stops.
  EXPECT_TRUE(LogLines().contains("Read size 2048 is done."));
  EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), 2048u);
  EXPECT_EQ(form->ProgressBar1->value(), 100) << "100 is set at the end, also after a cancel";
  EXPECT_TRUE(form->StatusPanel->text().isEmpty());
}

TEST_F(WindowFrameTest, AboutShowsItsBox) {
  form->About1->trigger();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("About"));
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Quorvel Software"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes.seen[0].buttons, QStringList{"OK"});
}

TEST_F(WindowFrameTest, CloseDuringAnOperationWaitsForItsEnd) {
  struct Case {
    const char* name;
    std::function<void(TForm1&)> close;
  };
  const Case cases[] = {
      {"Exit", [](TForm1& form) { form.Exit1->trigger(); }},
      {"close box", [](TForm1& form) { form.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cart.recordTransfers = false;
    saveAnswers.push_back(PathOf("dump.bin"));
    bool visibleAfterClose = false;
    AtNextPump([&] {
      c.close(*form);
      visibleAfterClose = form->isVisible();
    });
    form->BitBtn2Click();

    EXPECT_TRUE(visibleAfterClose) << "the close is held while Read runs";
    EXPECT_TRUE(LogLines().contains("Read size 8388608 is done.")) << "the operation ran to its end";
    EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), 8388608u);
    EXPECT_TRUE(form->isVisible()) << "closes only once the handler has returned";
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
  }
}

// The window logs the same time of day as quorvel-cli: no time zone added.
TEST_F(WindowFrameTest, TimeOfDayIsTheCommandLinesText) {
  const std::string before = LocalTimeOfDayText();
  const std::string shown = form->TimeOfDayText();
  const std::string after = LocalTimeOfDayText();
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(shown == before || shown == after) << shown << " is neither " << before << " nor " << after;
}

TEST_F(WindowFrameTest, CloseWhileIdleClosesAtOnce) {
  form->Exit1->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowFrameTest, ConverterRefusalShowsItsBox) {
  struct Case {
    const char* name;
    void (TForm1::*handler)();
    std::string image;  // "" for a file that does not exist
    const char* text;
  };
  const std::string mapper1 = WriteFile("mapper1.nes", NesImage(0x10));
  const Case cases[] = {
      {"NES to BIN, missing image", &TForm1::Button1Click, "", "Cannot read ROM file"},
      {"NROM to MMC3, missing image", &TForm1::Button2Click, "", "Cannot read ROM file"},
      {"NROM to MMC3, not NROM", &TForm1::Button2Click, mapper1, "ROM is not NROM type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.seen.clear();
    openAnswers.push_back(c.image.empty() ? PathOf("missing.nes") : c.image);
    ((*form).*(c.handler))();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Error file:"));
    EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.text));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.seen[0].buttons, QStringList{"OK"});
    EXPECT_FALSE(boxes.seen[0].richText);
  }
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty()) << "converters do not log";
}

// A path is shown as it is, also when it looks like markup: the image
// ".../<b>x</b>.nes" (the file "b>.nes" in the folder "<b>x<") whose output
// cannot be written.
TEST_F(WindowFrameTest, RefusalTextThatLooksLikeMarkupShowsLiterally) {
  std::filesystem::create_directory(dir / "<b>x<");
  const std::string image = WriteFile("<b>x</b>.nes", NesImage(0x00));
  std::filesystem::create_directory(image + ".bin");
  openAnswers.push_back(image);
  form->Button1Click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromStdString("Cannot write file " + image + ".bin"));
  EXPECT_FALSE(boxes.seen[0].richText);
}

TEST_F(WindowFrameTest, CancelledOpenDialogDoesNothing) {
  WriteFile("game.nes", NesImage(0x00));
  const std::vector<std::string> before = FilesInDir();
  const ControlStates states = EnabledStates(*form);
  for (void (TForm1::*handler)() : {&TForm1::Button1Click, &TForm1::Button2Click, &TForm1::BitBtn3Click}) {
    ((*form).*handler)();
  }
  EXPECT_EQ(openPresets.size(), 3u) << "each asked the open dialog";
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(FilesInDir(), before);
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  EXPECT_EQ(EnabledStates(*form), Expected(states, false));
  EXPECT_TRUE(cart.OutTransfers().empty());
}

TEST_F(WindowFrameTest, OpenDialogOffersTheFileLastChosenByAnyOfItsUsers) {
  const std::string game = WriteFile("game.nes", NesImage(0x00));
  openAnswers = {game, std::nullopt, std::nullopt};
  form->Button1Click();  // converts game.nes
  form->BitBtn3Click();  // Write: cancelled
  form->Button2Click();  // cancelled
  EXPECT_EQ(openPresets, (std::vector<QString>{"", QString::fromStdString(game), QString::fromStdString(game)}));
}

TEST_F(WindowFrameTest, ReadTakesStorageAndBankFromTheSelectors) {
  struct Case {
    int storage;
    int bankIndex;
    const char* preset;
  };
  const Case cases[] = {{stPrg, 5, "Dump PRG.bin"}, {stChr, 0, "Dump CHR.bin"}, {stSram, 3, "Dump SRAM Bank 3.srm"},
                        {stSram, 31, "Dump SRAM Bank 31.srm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    form->RadioGroup1Items->button(c.storage)->click();
    form->ComboBox1->setCurrentIndex(c.bankIndex);
    EXPECT_EQ(form->StorageType(), c.storage);
    EXPECT_EQ(form->SramBank(), c.bankIndex);
    savePresets.clear();
    form->BitBtn2Click();
    EXPECT_EQ(savePresets, std::vector<QString>{QString::fromLatin1(c.preset)});
  }
  form->CheckBox1->setChecked(false);
  EXPECT_FALSE(form->EraseOnWriting());
}

TEST_F(WindowFrameTest, SramReadWritesTheBankToTheChosenFile) {
  form->RadioGroup1Items->button(stSram)->click();
  form->ComboBox1->setCurrentIndex(2);
  for (std::size_t i = 0; i < kSramBankSize; ++i)
    cart.model.sram[2 * kSramBankSize + i] = static_cast<std::uint8_t>(i * 3);
  saveAnswers.push_back(PathOf("bank.srm"));
  form->BitBtn2Click();

  const QStringList lines = LogLines();
  EXPECT_EQ(lines.value(0), QStringLiteral("Reading..."));
  EXPECT_TRUE(lines.contains("Read size 8192 is done."));
  EXPECT_EQ(lines.last(), QString());
  std::ifstream in(PathOf("bank.srm"), std::ios::binary);
  const std::vector<std::uint8_t> dump((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(dump, std::vector<std::uint8_t>(cart.model.sram.begin() + 2 * kSramBankSize,
                                            cart.model.sram.begin() + 3 * kSramBankSize));
  EXPECT_EQ(form->ProgressBar1->value(), 100);
}

TEST_F(WindowFrameTest, LogAppendsWholeLinesAndScrollsTheLastIntoView) {
  form->AppendLog("first");
  form->AppendLog("");
  form->AppendLog("third");
  EXPECT_EQ(LogLines(), (QStringList{"first", "", "third"}));

  for (int i = 0; i < 200; ++i) form->AppendLog("line " + std::to_string(i));
  QApplication::processEvents();
  const QScrollBar* scroll = form->Memo1->verticalScrollBar();
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum());
}

TEST_F(WindowFrameTest, EmptyFirstLineIsKept) {
  form->AppendLog("");
  form->AppendLog("next");
  EXPECT_EQ(LogLines(), (QStringList{"", "next"}));
}

TEST_F(WindowFrameTest, BarColourIsQueuedAndReadAsBlueGreenRed) {
  struct Case {
    std::uint32_t windowsColour;
    QColor shown;
  };
  const Case cases[] = {{kReadBarColor, QColor(0, 128, 0)},
                        {kWriteBarColor, QColor(255, 0, 0)},
                        {kEraseBarColor, QColor(255, 255, 255)},
                        {0x00112233, QColor(0x33, 0x22, 0x11)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowsColour);
    const QColor before = form->ProgressBar1->palette().color(QPalette::Highlight);
    form->SetBarColor(c.windowsColour);
    EXPECT_EQ(form->ProgressBar1->palette().color(QPalette::Highlight), before) << "not yet: the call is queued";
    QApplication::processEvents();
    EXPECT_EQ(form->ProgressBar1->palette().color(QPalette::Highlight), c.shown);
  }
}

TEST_F(WindowFrameTest, CourseShowsTheLastValuesSet) {
  // Set far faster than a frame: each value may be skipped but the last one.
  for (int i = 0; i <= 60; ++i) {
    form->SetProgress(i);
    form->SetStatusText(std::to_string(i * 2048) + " bytes");
  }
  ProcessEventsFor(100);
  EXPECT_EQ(form->ProgressBar1->value(), 60);
  EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("122880 bytes"));

  // The end of an operation shows its closing values at once.
  form->SetProgress(100);
  form->SetStatusText("");
  form->ShowIdleControls();
  EXPECT_EQ(form->ProgressBar1->value(), 100);
  EXPECT_TRUE(form->StatusPanel->text().isEmpty());
}

}  // namespace
}  // namespace quorvel
