// The Win32 window's side of the operation frame, through the real window over
// the simulated cartridge: Detect and Read with the busy and idle sets on the
// controls and menu, Cancel through the message pump and its pace, About,
// closing while an operation runs, the converters' box, each phase on the bar
// and in the status text, the focus, the session's end, file names outside
// the ANSI code page, and the messages handled during the second of an erase
// wait. What the presenter decides alike for both windows is
// tested in tests/ui.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "convert/converters.h"
#include "fileio/file_io.h"
#include "testing/window_expectations.h"
#include "tests/win32/window_fixture.h"

#include <commctrl.h>

namespace quorvel::win32 {

using link::kBlockSize;
using link::kSramBankSize;
using ops::Phase;
using ops::Progress;
namespace {

ControlStates Expected(ControlStates start, bool busy) { return testing::WithBusySet(std::move(start), busy); }

using Lines = std::vector<std::string>;

class FrameTest : public WindowTest {
 protected:
  std::int64_t clockUs = 0;

  // Records the control states at every transfer of the cartridge.
  void RecordStatesAtEveryTransfer(std::vector<ControlStates>& seen) {
    cart->onTransfer = [this, &seen](int) { seen.push_back(EnabledStates(*form)); };
  }
  // Runs act when the cartridge sees the given transfer.
  void AtTransfer(int number, std::function<void()> act) {
    cart->onTransfer = [number, act = std::move(act)](int transfer) {
      if (transfer == number) act();
    };
  }
  // The pump's clock from here on: clockUs, which only the test advances.
  void UseManualClock() {
    form->pumpClock = [this] { return clockUs; };
  }
  void Select(const char* storageItem) {
    for (const char* item : {"PRG", "CHR", "SRAM"})
      SendMessageW(form->Find(item), BM_SETCHECK, std::string_view(item) == storageItem ? BST_CHECKED : 0, 0);
  }
};

TEST_F(FrameTest, ClickOnDetectRunsItThroughThePump) {
  const ControlStates start = EnabledStates(*form);
  QueueClick(ui::kDetectButton);  // a real click, through the pump
  form->Presenter().PumpMessages();
  EXPECT_EQ(LogLines(), (Lines{"Quorvel is present!", ""}));
  EXPECT_EQ(EnabledStates(*form), Expected(start, false));
  EXPECT_FALSE(IsWindowEnabled(form->Find(ui::kCancelButton))) << "from the first operation's end on";
}

TEST_F(FrameTest, ReadDumpsTheStorageAndIsBusyThroughout) {
  SendMessageW(form->Find(ui::kSramBankChoice), CB_SETCURSEL, 2, 0);
  Select("SRAM");
  for (std::size_t i = 0; i < kSramBankSize; ++i)
    cart->model.sram[2 * kSramBankSize + i] = static_cast<std::uint8_t>(i * 7);
  const ControlStates start = EnabledStates(*form);
  std::vector<ControlStates> seen;
  RecordStatesAtEveryTransfer(seen);
  saveAnswers.push_back(PathOf("bank.srm"));
  form->Presenter().OnRead();

  EXPECT_EQ(savePresets, Lines{"Dump SRAM Bank 2.srm"});
  const Lines lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Reading...");
  EXPECT_TRUE(LogHas("Read size 8192 is done."));
  EXPECT_EQ(lines.back(), "");
  ASSERT_FALSE(seen.empty());
  for (const ControlStates& states : seen) EXPECT_EQ(states, Expected(start, true));
  EXPECT_EQ(EnabledStates(*form), Expected(start, false));
  EXPECT_EQ(ProgressPosition(), 100);
  EXPECT_EQ(StatusText(), "");
}

TEST_F(FrameTest, BarColourIsPostedAndShowsAfterThePump) {
  HWND bar = form->Find(ui::kBar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), static_cast<LRESULT>(CLR_DEFAULT)) << "system colour at start";
  form->Presenter().BeginPhase(Phase::kWriting);
  EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), static_cast<LRESULT>(CLR_DEFAULT)) << "queued, not sent";
  form->Presenter().PumpMessages();
  EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), 0x0000FF);

  Select("SRAM");
  saveAnswers.push_back(PathOf("bank.srm"));
  form->Presenter().OnRead();
  form->Presenter().PumpMessages();
  EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), 0x008000) << "0x00BBGGRR green";
}

// Each phase's colour, bar position and status text. ShowIdleControls shows
// the course at once, which would otherwise wait for the next frame.
TEST_F(FrameTest, PhasesSetTheBarAndTheStatusText) {
  struct Case {
    const char* name;
    Progress progress;
    LRESULT colour;  // 0x00BBGGRR
    int position;
    std::string status;
  };
  const Case cases[] = {
      {"reading", {Phase::kReading, 4 * 2048, 8'388'608}, 0x008000, 0, "8192 bytes"},
      {"reading half", {Phase::kReading, 4'194'304, 8'388'608}, 0x008000, 50, "4194304 bytes"},
      {"writing", {Phase::kWriting, 6144, 8192}, 0x0000FF, 75, "6144 bytes"},
      {"writing a tiny image", {Phase::kWriting, 0, 99}, 0x0000FF, 0, "0 bytes"},
      {"verifying", {Phase::kVerifying, 2048, 8192}, 0x008000, 25, "2048 bytes"},
      {"erasing", {Phase::kErasing, 9, 45}, 0xFFFFFF, 20, ""},
  };
  HWND bar = form->Find(ui::kBar);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->Presenter().BeginPhase(c.progress.phase);
    form->Presenter().PumpMessages();
    form->Presenter().ShowIdleControls();
    EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), c.colour);
    EXPECT_EQ(ProgressPosition(), 0) << "also after the last phase's 100";

    form->Presenter().ReportProgress(c.progress);
    form->Presenter().ShowIdleControls();
    EXPECT_EQ(ProgressPosition(), c.position);
    EXPECT_EQ(StatusText(), c.status);

    form->Presenter().EndPhase(c.progress.phase);
    form->Presenter().ShowIdleControls();
    EXPECT_EQ(ProgressPosition(), 100);
    EXPECT_EQ(StatusText(), "");
  }
}

// An SRAM write keeps the bank chosen in the combo box first, and runs no
// erase with the check box cleared. What the vault keeps, and where, the
// presenter's tests check.
TEST_F(FrameTest, SramWriteKeepsTheBankInTheVaultFirst) {
  Select("SRAM");
  SendMessageW(form->Find(ui::kSramBankChoice), CB_SETCURSEL, 4, 0);
  SendMessageW(form->Find(ui::kEraseOnWritingBox), BM_SETCHECK, BST_UNCHECKED, 0);
  openAnswers.push_back(WriteFile("image.srm", testing::BlockPattern(kSramBankSize)));
  form->Presenter().OnWrite();

  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "Writing...");
  ASSERT_TRUE(lines[2].starts_with("Saves kept: ")) << lines[2];
  const std::string path = lines[2].substr(12);
  EXPECT_TRUE(path.ends_with(" bank 4.srm")) << path;
  EXPECT_EQ(cart->model.sramErases, 0);
}

// Transfers 0 and 1 set the address; block j is transfers 2 + 2j and 3 + 2j.
// A click queued during a block is seen by the next pump that looks at the
// queue; the block after that pump is still read.
TEST_F(FrameTest, CancelButtonStopsARunningRead) {
  struct Case {
    const char* name;
    std::int64_t blockUs;  // how long each block takes on the pump's clock
    int clickDuringBlock;
    std::uint64_t blocksRead;
  };
  constexpr std::int64_t kInterval = MainWindow::kQueueLookIntervalUs;
  const Case cases[] = {
      // A real cartridge: every pump looks, so the pump before block 4 sees it.
      {"blocks longer than the interval", kInterval + 1, 3, 5},
      {"blocks as long as the interval", kInterval, 3, 5},
      // Looks at the pumps before blocks 0, 4, 8: the click in block 4 waits
      // for the pump before block 8.
      {"blocks a quarter of the interval", kInterval / 4, 4, 9},
      {"click in the last block before a look", kInterval / 4, 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    UseManualClock();
    cart->recordTransfers = false;
    saveAnswers.push_back(PathOf("dump.bin"));
    cart->onTransfer = [this, &c](int transfer) {
      if (transfer < 2 || transfer % 2 == 0) return;
      if ((transfer - 3) / 2 == c.clickDuringBlock) QueueClick(ui::kCancelButton);
      clockUs += c.blockUs;
    };
    form->Presenter().OnRead();

    EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), c.blocksRead * kBlockSize);
    EXPECT_TRUE(LogHas("Read size " + std::to_string(c.blocksRead * kBlockSize) + " is done."));
    EXPECT_EQ(ProgressPosition(), 100) << "100 is set at the end, also after a cancel";
    EXPECT_EQ(StatusText(), "");
  }
}

// Whether a pump that follows a looking one within an operation looks at the
// queue again: a Cancel queued between the two is handled only if it does.
// The menu command, as the Cancel button is disabled once the operation ends.
TEST_F(FrameTest, PumpLooksAtTheQueueAtMostOncePerInterval) {
  struct Case {
    const char* name;
    std::function<void()> between;
    bool looks;
  };
  constexpr std::int64_t kInterval = MainWindow::kQueueLookIntervalUs;
  const Case cases[] = {
      {"at once", [] {}, false},
      {"just within the interval", [this] { clockUs += kInterval - 1; }, false},
      {"once the interval has passed", [this] { clockUs += kInterval; }, true},
      {"long after", [this] { clockUs += 1000 * kInterval; }, true},
      {"the next phase begins", [this] { form->Presenter().BeginPhase(Phase::kVerifying); }, true},
      {"a new operation begins", [this] { form->Presenter().ShowBusyControls(); }, true},
      // The wait itself handles the first command; the pump after it looks
      // again, and sees one queued since.
      {"after a second of a wait",
       [this] {
         form->Presenter().SleepOneSecond();
         form->Presenter().stop().Clear();
         ChooseMenuItem(ui::kCancelItem);
       },
       true},
      {"the operation has ended", [this] { form->Presenter().ShowIdleControls(); }, true},
  };
  UseManualClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->Presenter().ShowBusyControls();
    form->Presenter().PumpMessages();  // the first pump of an operation looks
    form->Presenter().stop().Clear();
    ChooseMenuItem(ui::kCancelItem);
    c.between();
    form->Presenter().PumpMessages();
    EXPECT_EQ(form->Presenter().stop().requested(), c.looks);
    form->Presenter().ShowIdleControls();
    form->Presenter().PumpMessages();  // outside an operation every pump looks: the command is handled by now
    EXPECT_TRUE(form->Presenter().stop().requested());
  }
}

TEST_F(FrameTest, CancelMenuItemEndsTheEraseWait) {
  Select("CHR");
  AtTransfer(1, [this] { ChooseMenuItem(ui::kCancelItem); });  // during the erase command's packet
  form->Presenter().OnErase();                                 // one real second, then the pump sees the command

  EXPECT_EQ(LogLines(), (Lines{"Erasing...", "CHR Erasing is done.", ""}));
  EXPECT_TRUE(form->Presenter().stop().requested());
  EXPECT_EQ(ProgressPosition(), 100);
}

// The second of an erase wait, on a clock that stands still until the window
// shows the case's reaction to a message posted before the wait: only the
// wait reads the clock, so a reaction seen there was handled within the
// second, which then ends. A wait that never sees it is ended after ten real
// seconds, so that the test fails rather than hangs.
TEST_F(FrameTest, EraseWaitHandlesMessagesBeforeItsSecondEnds) {
  HWND tabs = form->Find(ui::kTabs);
  const auto selected = [tabs] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0); };
  std::atomic<bool> answered{false};
  std::wstring answer(64, L'\0');
  std::thread reader;
  struct Case {
    const char* name;
    std::function<void()> post;
    std::function<bool()> handled;
  };
  const Case cases[] = {
      {"Cancel from the menu", [this] { ChooseMenuItem(ui::kCancelItem); },
       [this] { return form->Presenter().stop().requested(); }},
      {"a key that moves to the next tab", [tabs] { PostMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 0); },
       [selected] { return selected() == 1; }},
      {"a click on the third tab",
       [tabs] {
         RECT tab{};
         SendMessageW(tabs, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&tab));
         PostMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON,
                      MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2));
         PostMessageW(tabs, WM_LBUTTONUP, 0, MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2));
       },
       [selected] { return selected() == 2; }},
      // A screen reader asks from its own process, as a message sent from
      // another thread; it wakes the wait once answered, as its next
      // question would.
      {"the log read from another thread",
       [&] {
         HWND log = form->Find(ui::kLog);
         HWND window = form->Handle();
         reader = std::thread([&answered, &answer, log, window] {
           DWORD_PTR length = 0;
           SendMessageTimeoutW(log, WM_GETTEXT, answer.size(), reinterpret_cast<LPARAM>(answer.data()), SMTO_NORMAL,
                               20'000, &length);
           answer.resize(length);
           answered = true;
           PostMessageW(window, WM_NULL, 0, 0);
         });
       },
       [&answered] { return answered.load(); }},
  };
  form->AppendToLog("Erasing...", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->Presenter().stop().Clear();
    form->ShowTabSheet(ui::kMultigameTab);
    ASSERT_EQ(selected(), 0);
    ASSERT_FALSE(c.handled());
    bool handledInWait = false;
    std::int64_t clockUs = 0;
    const std::int64_t giveUpAt = PerformanceClockMicroseconds() + 10'000'000;
    form->waitClock = [&] {
      if (!handledInWait && c.handled()) {
        handledInWait = true;
        clockUs = MainWindow::kWaitStepUs;
      }
      if (PerformanceClockMicroseconds() > giveUpAt) clockUs = 2 * MainWindow::kWaitStepUs;
      return clockUs;
    };
    c.post();
    form->SleepOneSecond();
    EXPECT_TRUE(handledInWait);
    form->Presenter().PumpMessages();
    if (reader.joinable()) reader.join();
  }
  EXPECT_EQ(answer, L"Erasing...");
}

TEST_F(FrameTest, AboutShowsItsBox) {
  ChooseMenuItem(ui::kAboutItem);
  form->Presenter().PumpMessages();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "About");
  EXPECT_EQ(boxes.seen[0].text, "Quorvel Software");
  EXPECT_EQ(boxes.seen[0].buttons, Lines{"OK"});
}

TEST_F(FrameTest, ExceptionFromAHandlerIsShownAndTheWindowGoesOn) {
  cart->onTransfer = [](int) { throw std::runtime_error("the cable came loose"); };
  QueueClick(ui::kDetectButton);
  form->Presenter().PumpMessages();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, "win32_frame_tests") << "the program file's name";
  EXPECT_EQ(boxes.seen[0].text, "the cable came loose");
  EXPECT_EQ(boxes.seen[0].buttons, Lines{"OK"});
  EXPECT_EQ(ProgramName(), "win32_frame_tests");

  cart->onTransfer = nullptr;
  QueueClick(ui::kDetectButton);
  form->Presenter().PumpMessages();
  EXPECT_TRUE(LogHas("Quorvel is present!"));
}

TEST_F(FrameTest, ExitDuringAReadWaitsForItsEnd) {
  cart->recordTransfers = false;
  saveAnswers.push_back(PathOf("dump.bin"));
  bool visibleAfterExit = false;
  AtTransfer(10, [this] { ChooseMenuItem(ui::kExitItem); });
  cart->onTransfer = [this, &visibleAfterExit, previous = cart->onTransfer](int transfer) {
    previous(transfer);
    if (transfer == 20) visibleAfterExit = form->Handle() != nullptr && IsWindowVisible(form->Handle());
  };
  form->Presenter().OnRead();

  EXPECT_TRUE(visibleAfterExit) << "the close is held while Read runs";
  EXPECT_TRUE(LogHas("Read size 8388608 is done.")) << "the operation ran to its end";
  EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), 8388608u);
  ASSERT_NE(form->Handle(), nullptr) << "closes only once the handler has returned";
  form->Presenter().PumpMessages();
  EXPECT_EQ(form->Handle(), nullptr);
  EXPECT_TRUE(form->QuitSeen()) << "closing the window ends the message loop";
}

TEST_F(FrameTest, ExitWhileIdleClosesAtOnce) {
  form->Presenter().OnExit();
  EXPECT_EQ(form->Handle(), nullptr);
}

TEST_F(FrameTest, ConverterRefusalShowsItsBox) {
  openAnswers.push_back(PathOf("missing.nes"));
  ChooseMenuItem(ui::kNromToMmc3Item);  // forwards to "NROM -> MMC3"
  form->Presenter().PumpMessages();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, std::string(convert::kRefusalCaption));
  EXPECT_EQ(boxes.seen[0].text, "Cannot read ROM file");
  EXPECT_EQ(boxes.seen[0].buttons, Lines{"OK"});
  EXPECT_EQ(LogLines(), Lines{""}) << "converters do not log";
}

TEST_F(FrameTest, ForwarderRunsItsHandlerWhenTheButtonIsDisabled) {
  EnableWindow(form->Find(ui::kDetectButton), FALSE);
  ChooseMenuItem(ui::kDetectItem);
  form->Presenter().PumpMessages();
  EXPECT_EQ(LogLines(), (Lines{"Quorvel is present!", ""}));
}

TEST_F(FrameTest, FileNamesOutsideTheAnsiCodePage) {
  // Cyrillic and a check mark: in no single ANSI code page together.
  const std::string stem = PathOf("\xD0\xA1\xD0\xB5\xD0\xB9\xD0\xB2 \xE2\x9C\x93");
  auto put = [](const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(std::filesystem::path(Wide(path)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  auto get = [](const std::string& path) {
    std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::uint8_t> bank = testing::BlockPattern(kSramBankSize, 3);
  put(stem + ".srm", bank);
  Select("SRAM");
  SendMessageW(form->Find(ui::kEraseOnWritingBox), BM_SETCHECK, BST_UNCHECKED, 0);
  openAnswers.push_back(stem + ".srm");
  form->Presenter().OnWrite();
  EXPECT_TRUE(LogHas("Write size 8192 is done.")) << TextOf(form->Find(ui::kLog));
  EXPECT_EQ(std::vector<std::uint8_t>(cart->model.sram.begin(), cart->model.sram.begin() + kSramBankSize), bank);

  // Read creates its dump under such a name, and tests it by that name.
  saveAnswers.push_back(stem + " dump.srm");
  form->Presenter().OnRead();
  EXPECT_TRUE(LogHas("Read size 8192 is done.")) << TextOf(form->Find(ui::kLog));
  EXPECT_FALSE(LogHas("Error: file is not exists"));
  EXPECT_EQ(get(stem + " dump.srm"), bank);

  std::vector<std::uint8_t> nes(16 + 16384 + 8192, 0x5A);
  const std::uint8_t header[] = {'N', 'E', 'S', 0x1A, 1, 1, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), nes.begin());
  put(stem + ".nes", nes);
  openAnswers.push_back(stem + ".nes");
  form->Presenter().OnConvertNesToBin();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Wide(stem + ".nes PRG.bin"))), 16384u);
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Wide(stem + ".nes CHR.bin"))), 8192u);

  nes[6] = 0x00;  // an NROM board, as the expansion takes
  put(stem + " nrom.nes", nes);
  openAnswers.push_back(stem + " nrom.nes");
  form->Presenter().OnExpandNromToMmc3();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Wide(stem + " nrom.nes MMC3 PRG.bin"))), 131072u);
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Wide(stem + " nrom.nes MMC3 CHR.bin"))), 131072u);
}

// The busy state disables the focused button, and a disabled control loses
// the focus: the idle state gives it back, so that Tab and Enter go on
// working without a click.
TEST_F(FrameTest, KeyboardFocusSurvivesAnOperation) {
  struct Case {
    const char* name;
    std::string_view focusedBefore;
    std::function<void()> run;
    std::string_view focusedAfter;
  };
  const auto pressKey = [](HWND control, WPARAM key) {
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
  };
  const Case cases[] = {
      {"a click on Detect", ui::kEraseOnWritingBox,
       [this] {
         QueueClick(ui::kDetectButton);
         form->Presenter().PumpMessages();
       },
       ui::kDetectButton},
      {"Detect from the menu", ui::kEraseOnWritingBox,
       [this] {
         ChooseMenuItem(ui::kDetectItem);
         form->Presenter().PumpMessages();
       },
       ui::kEraseOnWritingBox},
      {"Enter on the focused Detect button", ui::kDetectButton,
       [this, pressKey] {
         pressKey(form->Find(ui::kDetectButton), VK_RETURN);
         form->Presenter().PumpMessages();
         EXPECT_EQ(LogLines(), (Lines{"Quorvel is present!", ""})) << "Enter pressed the button";
       },
       ui::kDetectButton},
      {"an erase cancelled by a click on Cancel", ui::kEraseButton,
       [this] {
         Select("SRAM");
         AtTransfer(1, [this] { QueueClick(ui::kCancelButton); });
         form->Presenter().OnErase();
       },
       ui::kEraseButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SetFocus(form->Find(c.focusedBefore));
    ASSERT_EQ(GetFocus(), form->Find(c.focusedBefore));
    c.run();
    EXPECT_FALSE(form->Operations().Running());
    HWND focused = GetFocus();
    EXPECT_EQ(focused, form->Find(c.focusedAfter)) << "focus on \"" << TextOf(focused) << "\"";

    // Tab moves on from there.
    pressKey(focused, VK_TAB);
    form->Presenter().PumpMessages();
    EXPECT_NE(GetFocus(), nullptr);
    EXPECT_NE(GetFocus(), focused);
    EXPECT_TRUE(IsChild(form->Handle(), GetFocus()));
  }
}

// The focus leaves with the window and comes back with it to the same
// control, also when the operation ended while another window was active.
TEST_F(FrameTest, FocusComesBackWithTheWindow) {
  HWND read = form->Find(ui::kReadButton);
  SetFocus(read);
  SendMessageW(form->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  SetFocus(nullptr);
  SendMessageW(form->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), read);
}

// Wine (8) has no ShutdownBlockReasonQuery: a call ends the program.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Logging off while an operation runs: the window holds the session up, with
// its reason, until it is idle; a session ended all the same stops the
// operation as Cancel does, and the window closes once it has.
TEST_F(FrameTest, SessionEndWaitsForTheOperationOrStopsIt) {
  HWND window = form->Handle();
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "idle: the session may end";

  struct Case {
    const char* name;
    BOOL sessionEnds;  // WM_ENDSESSION's wParam: FALSE when another program held it up
    bool readWhole;
  };
  const Case cases[] = {{"the end called off", FALSE, true}, {"the end forced", TRUE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    window = form->Handle();
    Select("SRAM");
    saveAnswers.push_back(PathOf("bank.srm"));
    LRESULT answer = -1;
    std::wstring reason;
    AtTransfer(3, [&] {  // during the first block
      answer = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      if (!UnderWine()) {
        wchar_t text[64] = {};
        DWORD length = static_cast<DWORD>(std::size(text));
        if (ShutdownBlockReasonQuery(window, text, &length)) reason = text;
      }
      SendMessageW(window, WM_ENDSESSION, c.sessionEnds, ENDSESSION_LOGOFF);
    });
    form->Presenter().OnRead();

    EXPECT_EQ(answer, FALSE) << "busy: the session waits";
    if (!UnderWine()) {
      EXPECT_EQ(Utf8(reason), "Writing to the cartridge");
    }
    const auto size = std::filesystem::file_size(PathOf("bank.srm"));
    EXPECT_EQ(size == kSramBankSize, c.readWhole) << size << " bytes read";
    EXPECT_TRUE(LogHas("Read size " + std::to_string(size) + " is done."));
    form->Presenter().PumpMessages();
    if (c.sessionEnds) {
      EXPECT_EQ(form->Handle(), nullptr) << "closed once the operation ended";
    } else {
      ASSERT_NE(form->Handle(), nullptr);
      EXPECT_EQ(SendMessageW(form->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "idle again";
    }
  }
}

}  // namespace
}  // namespace quorvel::win32
