// What both windows do alike, through the presenter over the simulated
// cartridge and a view that records what it is told: the busy and idle sets,
// the commands by name, Cancel, the close and the session's end while an
// operation runs, the course held to one update a frame, the pump's pace, the
// log, the selectors, the converters' boxes and the dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "convert/converters.h"
#include "convert/dat.h"
#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "ops/cart_operations.h"
#include "ops/flash_plan.h"
#include "ops/operation_request.h"
#include "ops/save_vault.h"
#include "ops/time_of_day.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"
#include "testing/window_expectations.h"
#include "ui/window_layout.h"
#include "ui/window_presenter.h"
#include "ui/window_view.h"

namespace quorvel::ui {

using link::kBlockSize;
using link::Storage;
using ops::FlashStateLine;
using ops::LocalTimeOfDayText;
using ops::OperationHost;
using ops::OperationRequest;
using ops::Phase;
namespace {

// Keyed by the names of the layout table, whose texts live as long as the
// program.
using States = std::map<std::string_view, bool>;

// The call that brings a tab to the front, as the view records it.
std::string Shown(std::string_view tab) { return "show " + std::string(tab); }

// The view as a test sees it: the controls' states and texts by name, and
// every call that matters to the frame, in order.
class RecordingView : public WindowView {
 public:
  RecordingView() {
    for (const Control& control : kControls) enabled[control.name] = true;
    for (const MenuItem& item : kMenuItems) enabled[item.name] = item.enabledAtStart;
  }

  void SetText(std::string_view name, std::string_view text) override { texts[name] = std::string(text); }
  void SetEnabled(std::string_view name, bool on) override {
    EXPECT_TRUE(enabled.count(name)) << name << " is no control or menu item";
    enabled[name] = on;
    calls.push_back("enable " + std::string(name));
  }
  std::string Text(std::string_view name) override { return texts[name]; }
  bool IsChecked(std::string_view name) override { return checked[name]; }
  int CheckedItem(std::string_view name) override {
    EXPECT_EQ(name, kStorageChoice);
    return checkedItem;
  }
  void AppendToLog(std::string_view line, bool firstLine) override {
    log.emplace_back(line);
    firstLines.push_back(firstLine);
  }
  void SetBarPosition(int percent) override { bar.push_back(percent); }
  void PostBarColor(std::uint32_t color) override { colors.push_back(color); }
  void ShowBox(std::string_view caption, std::string_view text) override {
    boxes.emplace_back(std::string(caption), std::string(text));
  }
  bool AskQuestion(std::string_view caption, std::string_view text) override {
    questions.emplace_back(std::string(caption), std::string(text));
    return answerYes;
  }
  void ShowTabSheet(std::string_view name) override { calls.push_back(Shown(name)); }
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override {
    savePresets.push_back(presetFileName);
    if (inSaveDialog) inSaveDialog();
    return Answer(saveAnswers);
  }
  void ReadEnded(bool whole) override { calls.emplace_back(whole ? "read whole" : "read not whole"); }
  std::optional<std::string> RunOpenDialog() override {
    ++openDialogs;
    return Answer(openAnswers);
  }
  void Pump(bool mayDefer) override {
    pumps.push_back(mayDefer);
    if (onPump) onPump();
  }
  void SleepOneSecond() override { ++sleeps; }
  bool StartFrameTimer(int milliseconds) override {
    EXPECT_FALSE(timerRunning) << "started twice";
    timerRunning = true;
    timerMs = milliseconds;
    ++timerStarts;
    return true;
  }
  void StopFrameTimer() override { timerRunning = false; }
  void RememberFocus() override { calls.emplace_back("remember focus"); }
  void RestoreFocus() override { calls.emplace_back("restore focus"); }
  void HoldSessionEnd(bool hold) override { calls.push_back(hold ? "hold session" : "release session"); }
  void Close() override { calls.emplace_back("close"); }
  void CloseLater() override { calls.emplace_back("close later"); }

  // Compares whole entries, so counting "close" does not include "close later".
  std::size_t Count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  States enabled;
  // The selectors and options as every start sets them.
  std::map<std::string_view, std::string> texts{{kSramBankChoice, "0"}, {kSavesBankChoice, "All banks"}};
  std::map<std::string_view, bool> checked{{kEraseOnWritingBox, true}, {kVerifyBox, true}};
  int checkedItem = 0;
  std::vector<std::string> calls;
  std::vector<std::string> log;
  std::vector<bool> firstLines;
  std::vector<int> bar;
  std::vector<std::uint32_t> colors;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::pair<std::string, std::string>> questions;
  bool answerYes = true;
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<std::string> savePresets;
  int openDialogs = 0;
  std::function<void()> inSaveDialog;
  std::vector<bool> pumps;
  std::function<void()> onPump;
  int sleeps = 0;
  bool timerRunning = false;
  int timerMs = 0;
  int timerStarts = 0;

 private:
  // Takes one answer from the front, so the queue follows the order of the dialogs. An empty queue
  // gives the same result as a queued nullopt, a cancelled dialog, so a test that queues nothing
  // gets a cancel.
  static std::optional<std::string> Answer(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

// Takes the states by value and returns a changed copy, so the caller's starting states remain for
// a second comparison.
States Expected(States start, bool busy) { return testing::WithBusySet(std::move(start), busy); }

using testing::NesImage;

// The radio group's items are 0 for PRG, 1 for CHR and 2 for SRAM.
constexpr int kSramItem = 2;

class PresenterTest : public ::testing::Test {
 public:
  PresenterTest() {
    cart.recordTransfers = false;
    environment.clock = [this] { return now; };
  }
  // A new presenter over a new cartridge and view, for a test of several
  // cases.
  void Restart() {
    presenter.reset();
    cart = testing::SimulatedCartridge();
    cart.recordTransfers = false;
    view = RecordingView();
    presenter = std::make_unique<WindowPresenter>(view, cart, environment);
  }
  bool LogHas(const std::string& line) const {
    return std::find(view.log.begin(), view.log.end(), line) != view.log.end();
  }
  // The first line of the log that begins with prefix; "" when none does.
  std::string LogLineStarting(const std::string& prefix) const {
    for (const std::string& line : view.log)
      if (line.rfind(prefix, 0) == 0) return line;
    return {};
  }

  testing::TempFolder temp{"quorvel-presenter-test"};
  // The data folder is the test's own: the vault, the flash records and the
  // kept DATs go there.
  testing::FakeEnvironment environment{temp.PathOf("data")};
  // The environment's clock, which the frame pacing reads: the test moves it.
  ops::ProcessEnvironment::Clock::time_point now{std::chrono::seconds(1000)};
  testing::SimulatedCartridge cart;
  RecordingView view;
  std::unique_ptr<WindowPresenter> presenter = std::make_unique<WindowPresenter>(view, cart, environment);
};

TEST_F(PresenterTest, OperationShowsTheBusySetWhileItRunsAndTheIdleSetAfter) {
  const States start = view.enabled;
  States busy;
  view.inSaveDialog = [&] { busy = view.enabled; };
  presenter->OnRead();  // connects, then asks for the file (cancelled)

  EXPECT_EQ(busy, Expected(start, true));
  EXPECT_EQ(view.enabled, Expected(start, false));
  EXPECT_FALSE(view.enabled.at(kCancelButton)) << "from the first operation's end on";
  EXPECT_EQ(view.log, (std::vector<std::string>{"You should save file.", ""}));
}

// Write runs Erase as a step of its own: the window stays busy through both,
// and turns idle, gives the focus back and lets the session end only once.
TEST_F(PresenterTest, WriteStaysBusyThroughItsErase) {
  view.checkedItem = kSramItem;
  const std::vector<std::uint8_t> image = testing::BlockPattern(3 * kBlockSize);
  view.openAnswers.push_back(temp.WriteFile("image.srm", image));
  const States busy = Expected(view.enabled, true);
  std::vector<States> seen;
  // Each pump takes a snapshot, so if the nested erase turned the window idle at its end, the
  // pumps of the blocks after it would show different states.
  view.onPump = [&] { seen.push_back(view.enabled); };
  presenter->OnWrite();

  EXPECT_EQ(cart.model.sramErases, 1);
  EXPECT_TRUE(LogHas("SRAM Erasing is done."));
  EXPECT_TRUE(LogHas("Write size 6144 is done."));
  EXPECT_EQ(std::vector<std::uint8_t>(cart.model.sram.begin(), cart.model.sram.begin() + image.size()), image);
  ASSERT_GE(seen.size(), 4u) << "two erase pumps and three block pumps";
  for (const States& states : seen) EXPECT_EQ(states, busy);
  EXPECT_EQ(view.enabled, Expected(busy, false));
  for (const char* call : {"remember focus", "restore focus", "hold session", "release session"})
    EXPECT_EQ(view.Count(call), 1u) << call;
  // The focus is taken before the busy set disables it, and given back once
  // the idle set has enabled it again.
  const auto first = std::find_if(view.calls.begin(), view.calls.end(),
                                  [](const std::string& call) { return call.starts_with("enable "); });
  // The base() of the reverse iterator is the position just after the last enable call, so that is
  // the earliest place where the focus may be restored.
  const auto last = std::find_if(view.calls.rbegin(), view.calls.rend(), [](const std::string& call) {
                      return call.starts_with("enable ");
                    }).base();
  EXPECT_LT(std::find(view.calls.begin(), view.calls.end(), "remember focus"), first);
  EXPECT_GE(std::find(view.calls.begin(), view.calls.end(), "restore focus"), last);
  EXPECT_EQ(view.sleeps, 2) << "the SRAM erase waits two seconds";
}

// The selectors are read as the command starts, and the operation goes by
// them to its end: another storage chosen during Write's erase takes neither
// the erase nor the image, which was checked against the first.
TEST_F(PresenterTest, ASelectorChangedDuringAnOperationChangesNothingOfIt) {
  view.checkedItem = 0;  // PRG
  view.checked[kEraseOnWritingBox] = true;
  const std::vector<std::uint8_t> image = testing::BlockPattern(10000);
  view.openAnswers.push_back(temp.WriteFile("game.prg", image));
  const std::vector<std::uint8_t> sram = cart.model.sram;
  view.onPump = [&] {
    view.checkedItem = kSramItem;
    view.texts[kSramBankChoice] = "7";
  };
  presenter->OnWrite();

  EXPECT_TRUE(LogHas("PRG Erasing is done."));
  EXPECT_TRUE(LogHas("Write size 10240 is done."));
  EXPECT_EQ(cart.model.prgErases, 1);
  EXPECT_EQ(cart.model.sramErases, 0);
  EXPECT_EQ(cart.model.sram, sram);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), cart.model.prg.begin()));
}

// Each control and menu item of the layout table runs its command, whatever
// its state; the others run nothing.
TEST_F(PresenterTest, EachControlAndMenuItemRunsItsCommandByName) {
  const std::string mapper1 = temp.WriteFile("mapper1.nes", NesImage(0x10));
  const auto presentLog = [](PresenterTest& t) {
    EXPECT_EQ(t.view.log, (std::vector<std::string>{"Quorvel is present!", ""}));
  };
  const auto readAsked = [](PresenterTest& t) {
    EXPECT_EQ(t.view.savePresets, std::vector<std::string>{"Dump PRG.bin"});
  };
  const auto writeAsked = [](PresenterTest& t) {
    EXPECT_EQ(t.view.openDialogs, 1);
    EXPECT_TRUE(t.view.savePresets.empty());
  };
  const auto eraseRan = [](PresenterTest& t) {
    EXPECT_EQ(t.view.log, (std::vector<std::string>{"Erasing...", "Error: the cartridge stopped answering.", ""}));
  };
  const auto cancelled = [](PresenterTest& t) { EXPECT_TRUE(t.presenter->stop().requested()); };
  const auto converted = [&](PresenterTest& t) {
    EXPECT_TRUE(t.view.boxes.empty());
    EXPECT_TRUE(std::filesystem::exists(mapper1 + " PRG.bin"));
  };
  const auto refused = [](PresenterTest& t) {
    using Box = std::pair<std::string, std::string>;
    EXPECT_EQ(t.view.boxes, (std::vector<Box>{{"Error file:", "ROM is not NROM type"}}));
  };
  const auto offerImage = [&](PresenterTest& t) { t.view.openAnswers.push_back(mapper1); };
  // The erase command fails, which skips the wait.
  const auto failErase = [](PresenterTest& t) { t.cart.failAfterTransfers = 0; };
  struct Case {
    std::string_view name;
    std::function<void(PresenterTest&)> arrange;
    std::function<void(PresenterTest&)> check;
  };
  const Case cases[] = {
      {kDetectButton, {}, presentLog},
      {kDetectItem, {}, presentLog},
      {kReadButton, {}, readAsked},
      {kReadItem, {}, readAsked},
      {kWriteButton, {}, writeAsked},
      {kWriteItem, {}, writeAsked},
      {kEraseButton, failErase, eraseRan},
      {kEraseItem, failErase, eraseRan},
      {kCancelButton, {}, cancelled},
      {kCancelItem, {}, cancelled},  // disabled at start, but its state is the view's guard
      {kNesToBinButton, offerImage, converted},
      {kNesToBinItem, offerImage, converted},
      {kNromToMmc3Button, offerImage, refused},
      {kNromToMmc3Item, offerImage, refused},
      {kAboutItem,
       {},
       [](PresenterTest& t) {
         using Box = std::pair<std::string, std::string>;
         EXPECT_EQ(t.view.boxes, (std::vector<Box>{{"About", "Quorvel Software"}}));
       }},
      {kExitItem, {}, [](PresenterTest& t) { EXPECT_EQ(t.view.calls, std::vector<std::string>{"close"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.arrange) c.arrange(*this);
    EXPECT_TRUE(presenter->Activate(c.name));
    c.check(*this);
  }

  for (const std::string_view name : {kEraseOnWritingBox, kLog, kStorageChoice, kQuorvelTab, kFileMenu, kFileSeparator,
                                      std::string_view(), std::string_view("NoSuchName")}) {
    SCOPED_TRACE(name);
    Restart();
    EXPECT_FALSE(presenter->Activate(name));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(view.openDialogs, 0);
  }
}

TEST_F(PresenterTest, DetectWithoutACartridgeReportsItNotFoundAndTurnsIdle) {
  const States start = view.enabled;
  // A failed connection has to end in the idle set too. That set differs from the start, where
  // BitBtn5 was enabled, so a path that skipped it would show.
  cart.Unplug();
  presenter->OnDetect();
  EXPECT_EQ(view.log, (std::vector<std::string>{"Quorvel is not found!", ""}));
  EXPECT_EQ(view.enabled, Expected(start, false));
}

TEST_F(PresenterTest, CancelOnlySetsTheFlag) {
  const States before = view.enabled;
  ASSERT_FALSE(presenter->stop().requested());
  presenter->OnCancel();
  EXPECT_EQ(presenter->stop().reason(), ops::StopReason::kCancel);
  EXPECT_EQ(view.enabled, before);
  EXPECT_TRUE(view.log.empty());

  // The next operation clears it at its start.
  presenter->OnDetect();
  EXPECT_FALSE(presenter->stop().requested());
  EXPECT_EQ(view.log, (std::vector<std::string>{"Quorvel is present!", ""}));
}

TEST_F(PresenterTest, CancelDuringAReadStopsItAfterTheBlockUnderWay) {
  view.checkedItem = kSramItem;
  view.saveAnswers.push_back(temp.PathOf("dump.srm"));
  view.onPump = [this] { presenter->OnCancel(); };
  presenter->OnRead();

  EXPECT_TRUE(LogHas("Read size 2048 is done."));
  EXPECT_EQ(std::filesystem::file_size(temp.PathOf("dump.srm")), 2048u);
  ASSERT_FALSE(view.bar.empty());
  EXPECT_EQ(view.bar.back(), 100) << "100 is set at the end, also after a cancel";
  EXPECT_EQ(view.texts[kStatusBar], "");
}

// The view hears how each Read ended: its dump whole, or cut short (a
// cancel, a cartridge gone) or never made (no file chosen). A view that
// hands the dump on elsewhere gives up one that is not whole.
TEST_F(PresenterTest, ReadTellsTheViewWhetherItsDumpIsWhole) {
  struct Case {
    const char* name;
    std::function<void(PresenterTest&)> arrange;
    const char* ended;
  };
  const Case cases[] = {
      {"whole", [](PresenterTest& t) { t.view.saveAnswers.push_back(t.temp.PathOf("dump.srm")); }, "read whole"},
      {"cancelled",
       [](PresenterTest& t) {
         t.view.saveAnswers.push_back(t.temp.PathOf("dump.srm"));
         t.view.onPump = [&t] { t.presenter->OnCancel(); };
       },
       "read not whole"},
      {"unplugged",
       [](PresenterTest& t) {
         t.view.saveAnswers.push_back(t.temp.PathOf("dump.srm"));
         t.cart.vanishAfterTransfers = 6;
       },
       "read not whole"},
      {"no file chosen", [](PresenterTest&) {}, "read not whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    view.checkedItem = kSramItem;
    c.arrange(*this);
    presenter->OnRead();
    EXPECT_EQ(view.Count("read whole") + view.Count("read not whole"), 1u);
    EXPECT_EQ(view.Count(c.ended), 1u);
  }
}

// A close, or the end of the session, while an operation runs waits for the
// outermost operation to end, and then closes the window once.
TEST_F(PresenterTest, CloseDuringAnOperationWaitsForItsEnd) {
  struct Case {
    const char* name;
    std::function<void(PresenterTest&)> close;
    std::optional<ops::StopReason> stop;  // none: the operation runs to its end
  };
  const Case cases[] = {
      {"close", [](PresenterTest& t) { EXPECT_FALSE(t.presenter->MayClose()); }, std::nullopt},
      {"session end",
       [](PresenterTest& t) {
         EXPECT_FALSE(t.presenter->MayEndSession());
         t.presenter->EndSession();
       },
       ops::StopReason::kSessionEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    view.checkedItem = kSramItem;
    view.openAnswers.push_back(temp.WriteFile("image.srm", std::vector<std::uint8_t>(2 * kBlockSize, 0x42)));
    bool closedEarly = false;
    view.onPump = [&] {
      if (view.pumps.size() == 1) c.close(*this);
      closedEarly = closedEarly || view.Count("close later") > 0;
    };
    presenter->OnWrite();  // erases first: the close comes in the nested Erase

    EXPECT_FALSE(closedEarly);
    EXPECT_EQ(view.Count("close later"), 1u);
    EXPECT_EQ(view.calls.back(), "close later") << "after the idle set";
    EXPECT_EQ(presenter->stop().reason(), c.stop);
    EXPECT_EQ(LogHas("Write size 4096 is done."), !c.stop);
    EXPECT_TRUE(presenter->MayEndSession());

    // The request was carried out: the next operation closes nothing.
    presenter->OnDetect();
    EXPECT_EQ(view.Count("close later"), 1u);
  }
}

TEST_F(PresenterTest, CloseIsCarriedOutAlsoWhenTheOperationThrows) {
  // The close is asked for while the dialog is up, and the exception then leaves OnRead. Two
  // things must hold: the caller still gets the exception, and the close that was put off is not
  // lost with it.
  view.inSaveDialog = [this] {
    EXPECT_FALSE(presenter->MayClose());
    throw std::runtime_error("dialog failed");
  };
  EXPECT_THROW(presenter->OnRead(), std::runtime_error);
  EXPECT_EQ(view.Count("close later"), 1u);
}

TEST_F(PresenterTest, CloseOrSessionEndWhileIdleTakesEffectAtOnce) {
  EXPECT_TRUE(presenter->MayClose());
  EXPECT_TRUE(presenter->MayEndSession());
  presenter->EndSession();
  EXPECT_FALSE(presenter->stop().requested());
  presenter->OnDetect();
  EXPECT_EQ(view.Count("close later"), 0u) << "nothing was held back";
}

// The progress and the status text reach the view at most once a frame: the
// first report at once, those within the frame held back for the frame timer,
// the last of an operation always.
TEST_F(PresenterTest, CourseReachesTheViewAtMostOnceAFrame) {
  OperationHost& host = *presenter;
  host.ShowBusyControls();
  host.BeginPhase(Phase::kWriting);
  EXPECT_EQ(view.colors, std::vector<std::uint32_t>{kWriteBarColor});
  EXPECT_TRUE(view.bar.empty()) << "the bar is at 0 already";

  for (int i = 1; i <= 60; ++i) host.ReportProgress({Phase::kWriting, i * 2048, 100 * 2048});
  EXPECT_TRUE(view.bar.empty()) << "the phase's start showed within this frame";
  EXPECT_EQ(view.timerStarts, 1);
  EXPECT_EQ(view.timerMs, WindowPresenter::kFrameMs);

  presenter->OnFrameTimer();
  EXPECT_EQ(view.bar, std::vector<int>{60});
  EXPECT_EQ(view.texts[kStatusBar], "122880 bytes");
  EXPECT_FALSE(view.timerRunning);

  now += std::chrono::milliseconds(WindowPresenter::kFrameMs);
  host.ReportProgress({Phase::kWriting, 61 * 2048, 100 * 2048});
  EXPECT_EQ(view.bar, (std::vector<int>{60, 61})) << "a frame later: at once";
  EXPECT_EQ(view.timerStarts, 1);

  host.ReportProgress({Phase::kWriting, 62 * 2048, 100 * 2048});
  host.EndPhase(Phase::kWriting);
  EXPECT_TRUE(view.timerRunning);
  host.ShowIdleControls();
  EXPECT_EQ(view.bar, (std::vector<int>{60, 61, 100})) << "the end shows at once";
  EXPECT_EQ(view.texts[kStatusBar], "");
  EXPECT_FALSE(view.timerRunning);
}

TEST_F(PresenterTest, EachPhaseStartsTheBarAtZeroInItsColour) {
  struct Case {
    Phase phase;
    std::uint32_t color;
  };
  const Case cases[] = {{Phase::kReading, kReadBarColor},
                        {Phase::kWriting, kWriteBarColor},
                        {Phase::kErasing, kEraseBarColor},
                        {Phase::kVerifying, kReadBarColor}};
  OperationHost& host = *presenter;
  for (const Case& c : cases) {
    now += std::chrono::milliseconds(WindowPresenter::kFrameMs);
    host.ReportProgress({Phase::kReading, 1000, 2000});
    now += std::chrono::milliseconds(WindowPresenter::kFrameMs);
    view.colors.clear();
    host.BeginPhase(c.phase);
    EXPECT_EQ(view.colors, std::vector<std::uint32_t>{c.color});
    EXPECT_EQ(view.bar.back(), 0);
  }
}

TEST_F(PresenterTest, EraseWaitMovesTheBarWithoutStatusText) {
  OperationHost& host = *presenter;
  host.BeginPhase(Phase::kErasing);
  now += std::chrono::milliseconds(WindowPresenter::kFrameMs);
  host.ReportProgress({Phase::kErasing, 1, 4});
  EXPECT_EQ(view.bar, std::vector<int>{25});
  EXPECT_FALSE(view.texts.count(kStatusBar));
}

// A pump may put off its look at the queue only inside an operation, and not
// the first one of the operation, of a phase or after a second of a wait.
TEST_F(PresenterTest, PumpMayDeferOnlyWithinAPhase) {
  OperationHost& host = *presenter;
  host.PumpMessages();
  host.ShowBusyControls();
  host.PumpMessages();
  host.PumpMessages();
  host.BeginPhase(Phase::kReading);
  host.PumpMessages();
  host.PumpMessages();
  host.SleepOneSecond();
  host.PumpMessages();
  host.PumpMessages();
  host.ShowIdleControls();
  host.PumpMessages();
  host.PumpMessages();
  // In the order of the calls: the pump while idle gives false; the pairs after the busy set,
  // after the phase's start and after the sleep each give false, then true; the two after the idle
  // set give false again.
  EXPECT_EQ(view.pumps, (std::vector<bool>{false, false, true, false, true, false, true, false, false}));
  EXPECT_EQ(view.sleeps, 1);
}

TEST_F(PresenterTest, LogTellsTheViewWhichLineIsTheFirst) {
  OperationHost& host = *presenter;
  // Being first depends on the order of the calls and not on the text: this empty line is the
  // first line, while the empty one at the end is not.
  host.AppendLog("");
  host.AppendLog("second");
  host.AppendLog("");
  EXPECT_EQ(view.log, (std::vector<std::string>{"", "second", ""}));
  EXPECT_EQ(view.firstLines, (std::vector<bool>{true, false, false}));
}

TEST_F(PresenterTest, SelectorsAreReadFromTheirControls) {
  struct Case {
    int checkedItem;
    const char* bankText;
    bool eraseOnWriting;
    Storage storage;
    int bank;
  };
  const Case cases[] = {
      {0, "0", true, Storage::kPrg, 0},    {1, "5", false, Storage::kChr, 5},
      {2, "31", true, Storage::kSram, 31}, {-1, "", false, Storage::kPrg, 0},  // none checked: PRG
      {3, "x", true, Storage::kPrg, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkedItem);
    view.checkedItem = c.checkedItem;
    view.texts[kSramBankChoice] = c.bankText;
    view.checked[kEraseOnWritingBox] = c.eraseOnWriting;
    const OperationRequest request = presenter->RequestFromSelectors();
    EXPECT_EQ(request.storage, c.storage);
    EXPECT_EQ(request.sramBank, c.bank);
    EXPECT_EQ(request.eraseOnWriting, c.eraseOnWriting);
  }
}

TEST_F(PresenterTest, ConverterShowsARefusalAndNothingWhenTheDialogIsCancelled) {
  struct Case {
    const char* name;
    void (WindowPresenter::*handler)();
    std::optional<std::string> image;  // nothing: the dialog is cancelled
    std::vector<std::pair<std::string, std::string>> boxes;
  };
  const std::string mapper1 = temp.WriteFile("mapper1.nes", NesImage(0x10));
  const Case cases[] = {
      {"NES to BIN, cancelled", &WindowPresenter::OnConvertNesToBin, std::nullopt, {}},
      {"NROM to MMC3, cancelled", &WindowPresenter::OnExpandNromToMmc3, std::nullopt, {}},
      {"NES to BIN, missing image",
       &WindowPresenter::OnConvertNesToBin,
       temp.PathOf("missing.nes"),
       {{"Error file:", "Cannot read ROM file"}}},
      {"NROM to MMC3, not NROM",
       &WindowPresenter::OnExpandNromToMmc3,
       mapper1,
       {{"Error file:", "ROM is not NROM type"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    // A default-made directory_iterator is the end, so this counts the entries of the folder. The
    // same count after the call shows that a cancel or a refusal left no output file behind.
    const auto before = std::distance(std::filesystem::directory_iterator(temp.path()), {});
    view.openAnswers.push_back(c.image);
    (presenter.get()->*c.handler)();
    EXPECT_EQ(view.openDialogs, 1);
    EXPECT_EQ(view.boxes, c.boxes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), before);
    EXPECT_TRUE(view.log.empty()) << "converters do not log";
    EXPECT_TRUE(view.calls.empty()) << "nor turn the window busy";
  }
}

TEST_F(PresenterTest, SramReadOffersTheBankInTheFileNameAndWritesThatBank) {
  view.checkedItem = kSramItem;
  view.texts[kSramBankChoice] = "3";
  const std::vector<std::uint8_t> bank = testing::BlockPattern(8192, 8);
  std::copy(bank.begin(), bank.end(), cart.model.sram.begin() + 3 * 8192);
  view.saveAnswers.push_back(temp.PathOf("bank.srm"));
  presenter->OnRead();
  EXPECT_EQ(view.savePresets, std::vector<std::string>{"Dump SRAM Bank 3.srm"});
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("bank.srm")), bank);
  ASSERT_FALSE(view.log.empty());
  EXPECT_EQ(view.log.front(), "Reading...");
  EXPECT_TRUE(LogHas("Read size 8192 is done."));
  EXPECT_EQ(view.log.back(), "");
}

// Erase and Write on SRAM keep the bank, as it was, in the vault of the data
// folder that the environment names before they change it.
TEST_F(PresenterTest, SramChangesKeepTheBankInTheVaultFirst) {
  const std::string image = temp.WriteFile("save.srm", std::vector<std::uint8_t>(8192, 0x5A));
  const struct Case {
    const char* name;
    void (WindowPresenter::*handler)();
    std::size_t keptLine;  // where "Saves kept:" stands in the log
  } cases[] = {{"erase", &WindowPresenter::OnErase, 0}, {"write", &WindowPresenter::OnWrite, 2}};
  const std::optional<std::string> folder = environment.VaultFolder();
  ASSERT_TRUE(folder.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    view.checkedItem = kSramItem;
    view.texts[kSramBankChoice] = "7";
    const std::vector<std::uint8_t> before = testing::BlockPattern(8192, 6);
    std::copy(before.begin(), before.end(), cart.model.sram.begin() + 7 * 8192);
    view.openAnswers.push_back(image);
    (presenter.get()->*c.handler)();

    ASSERT_GT(view.log.size(), c.keptLine);
    const std::string& kept = view.log[c.keptLine];
    ASSERT_EQ(kept.rfind("Saves kept: ", 0), 0u) << kept;
    const std::string path = kept.substr(12);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(*folder));
    // Two keeps in one second: the second name gets a number.
    EXPECT_NE(path.find(" bank 7"), std::string::npos) << path;
    EXPECT_TRUE(path.ends_with(".srm")) << path;
    EXPECT_EQ(testing::ReadFileBytes(path), before);
    EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "SRAM Erasing is done."), 1);
  }
}

// Write asks for its image before it touches the cartridge: cancelled, it
// leaves no trace.
TEST_F(PresenterTest, WriteWithTheOpenDialogCancelledDoesNothing) {
  // The fixture turns recording off, and without this line the empty list of transfers at the end
  // would prove nothing.
  cart.recordTransfers = true;
  const States start = view.enabled;
  presenter->OnWrite();
  EXPECT_EQ(view.openDialogs, 1);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(view.log.empty());
  EXPECT_EQ(view.enabled, Expected(start, false));
  EXPECT_TRUE(cart.OutTransfers().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 0);
}

// --- The tab "Game".

// A mapper 4 game with a battery, as a dump writes one: what Flash Game puts
// on the cartridge and Dump Game gives back byte for byte.
std::vector<std::uint8_t> Mmc3Game() {
  // The image is a 16-byte header, 32768 bytes of PRG and 8192 bytes of CHR, 40976 bytes in all.
  // PRG and CHR get different seeds so that the two can be told apart.
  return convert::Mmc3InesImage(testing::BlockPattern(32768, 1), testing::BlockPattern(8192, 2), true);
}

// Reads back the file that a log line names. The prefix must include the space before the path,
// since the rest of the line is taken as the path as it stands. A missing line fails the test
// without ending it and yields no bytes.
std::vector<std::uint8_t> LogFile(const std::vector<std::string>& log, const std::string& prefix) {
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) return testing::ReadFileBytes(line.substr(prefix.size()));
  ADD_FAILURE() << "no line " << prefix;
  return {};
}

TEST_F(PresenterTest, FlashGameThenDumpGameGivesTheGameBack) {
  const std::vector<std::uint8_t> game = Mmc3Game();
  const std::string path = temp.WriteFile("screen.nes", game);
  view.openAnswers.push_back(path);
  presenter->Activate(kOpenGameButton);
  EXPECT_EQ(view.texts[kGameName], "Game: screen.nes");
  EXPECT_EQ(view.texts[kGameMapper], "Mapper: 4");
  EXPECT_EQ(view.texts[kGamePrgSize], "PRG ROM: 32768 bytes");
  EXPECT_EQ(view.texts[kGameChrSize], "CHR ROM: 8192 bytes");
  EXPECT_EQ(view.texts[kGameBattery], "Battery: yes");
  // The CRC32 of the ROM data, PRG then CHR, without the header.
  EXPECT_EQ(view.texts[kGameCrc32].substr(0, 7), "CRC32: ");
  EXPECT_EQ(view.texts[kGameCrc32].size(), 15u);
  EXPECT_TRUE(view.log.empty()) << "choosing a game uses no cartridge";

  const States busy = Expected(view.enabled, true);
  std::vector<States> seen;
  view.onPump = [&] { seen.push_back(view.enabled); };
  presenter->Activate(kFlashGameButton);
  EXPECT_EQ(view.calls.front(), Shown(kQuorvelTab)) << "the log and the bar show the work";
  ASSERT_FALSE(seen.empty());
  for (const States& states : seen) EXPECT_EQ(states, busy) << "busy from the first step to the last";
  EXPECT_EQ(view.enabled, Expected(busy, false));
  for (const char* call : {"remember focus", "restore focus", "hold session", "release session"})
    EXPECT_EQ(view.Count(call), 1u) << call;
  EXPECT_EQ(view.log.front(), "Game: " + path + ", mapper 4, PRG ROM 32768 bytes, CHR ROM 8192 bytes");
  for (const char* step : {"Step: check PRG", "Step: check CHR", "Step: write PRG", "Step: write CHR",
                           "Step: verify PRG", "Step: verify CHR"})
    EXPECT_TRUE(LogHas(step)) << step;
  EXPECT_FALSE(LogHas("Step: erase PRG")) << "a blank cartridge needs no erase";
  EXPECT_EQ(std::vector<std::uint8_t>(cart.model.prg.begin(), cart.model.prg.begin() + 32768),
            testing::BlockPattern(32768, 1));
  const std::string prgCrc = LogLineStarting("PRG CRC32: ");
  const std::string chrCrc = LogLineStarting("CHR CRC32: ");
  EXPECT_EQ(prgCrc.size(), 19u);

  view.saveAnswers.push_back(temp.PathOf("dump.nes"));
  presenter->Activate(kDumpGameButton);
  EXPECT_TRUE(LogHas("PRG: 32768 bytes (32 KiB)"));
  EXPECT_TRUE(LogHas("CHR: 8192 bytes (8 KiB)"));
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("dump.nes")), game);
  EXPECT_TRUE(LogHas("Game file: " + temp.PathOf("dump.nes") + " (iNES, mapper 4, battery, " +
                     std::to_string(game.size()) + " bytes)"));

  view.log.clear();
  presenter->Activate(kIdentifyButton);
  EXPECT_TRUE(LogHas("PRG: 32768 bytes (32 KiB)"));
  EXPECT_TRUE(LogHas(prgCrc));
  EXPECT_TRUE(LogHas(chrCrc));
  EXPECT_FALSE(LogHas("PRG: blank, no game on the cartridge"));
}

// Dump Game and Identify give back the header the game was flashed with,
// from the record Flash Game kept (in the test's own data folder), and say so; without
// the record, the board's mapper 4 header, and they say that.
TEST_F(PresenterTest, DumpGameGivesBackTheHeaderTheGameWasFlashedWith) {
  const std::vector<std::uint8_t> game = NesImage(0x13);  // MMC1, vertical, battery
  view.openAnswers.push_back(temp.WriteFile("mmc1.nes", game));
  presenter->OnOpenGame();
  presenter->OnFlashGame();
  view.saveAnswers.push_back(temp.PathOf("dump.nes"));
  presenter->OnDumpGame();
  const std::string asFlashed = LogLineStarting("Header: ");
  view.log.clear();
  presenter->OnIdentify();
  const std::string identified = LogLineStarting("Header: ");
  std::filesystem::remove_all(*environment.FlashRecordFolder());
  view.log.clear();
  view.saveAnswers.push_back(temp.PathOf("assumed.nes"));
  presenter->OnDumpGame();
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("dump.nes")), game);
  EXPECT_TRUE(asFlashed.starts_with("Header: as flashed on ")) << asFlashed;
  EXPECT_EQ(identified, asFlashed);
  EXPECT_TRUE(LogHas("Header: mapper 4 assumed (no record of this flash)")) << ::testing::PrintToString(view.log);
  EXPECT_EQ(
      testing::ReadFileBytes(temp.PathOf("assumed.nes")),
      convert::Mmc3InesImage(std::vector<std::uint8_t>(16384, 0x5A), std::vector<std::uint8_t>(8192, 0x5A), true));
}

// The game is flashed again over itself: nothing needs erasing or sending.
TEST_F(PresenterTest, FlashGameOverTheSameGameSendsNothing) {
  view.openAnswers.push_back(temp.WriteFile("screen.nes", Mmc3Game()));
  presenter->OnOpenGame();
  presenter->OnFlashGame();
  // The blocks of the first flash are the baseline, and an unchanged count shows that the second
  // run found the content already in place. The erase counts need no baseline, because the first
  // run starts on a blank cartridge and erases nothing either.
  const int prgBlocks = cart.model.prgBlocksWritten;
  const int chrBlocks = cart.model.chrBlocksWritten;
  presenter->OnFlashGame();
  EXPECT_EQ(cart.model.prgBlocksWritten, prgBlocks);
  EXPECT_EQ(cart.model.chrBlocksWritten, chrBlocks);
  EXPECT_EQ(cart.model.prgErases + cart.model.chrErases, 0);
}

TEST_F(PresenterTest, FlashRefusesAGameTheCartridgeCannotRunInTheCommandLinesWords) {
  const std::vector<std::uint8_t> file = NesImage(0x20);  // mapper 2, which the board cannot be
  const std::string path = temp.WriteFile("unrom.nes", file);
  view.openAnswers.push_back(path);
  presenter->OnFlashGame();  // no game chosen yet: the click asks for one
  EXPECT_EQ(view.openDialogs, 1);
  EXPECT_EQ(view.texts[kGameName], "Game: unrom.nes");
  const auto laidOut = convert::FlashImagesOf(file);
  ASSERT_TRUE(std::holds_alternative<convert::FlashRefusal>(laidOut));
  const std::string line = "Error: cannot flash " + path + ": " + std::get<convert::FlashRefusal>(laidOut).text;
  EXPECT_EQ(view.log, std::vector<std::string>{line});
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].second, line);
  EXPECT_EQ(cart.transferCount, 0);
  EXPECT_EQ(view.Count(Shown(kQuorvelTab)), 0u);
}

// A game given on the command line or dropped on the window is chosen as
// Open Game chooses it, by its full path, without a dialog: the tab "Game"
// shows its card, and Flash Game flashes it.
TEST_F(PresenterTest, GivenGameIsChosenAsOpenGameChoosesIt) {
  const std::string path = temp.WriteFile("screen.nes", Mmc3Game());
  view.openAnswers.push_back(path);
  presenter->OnOpenGame();
  const auto opened = view.texts;

  Restart();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  const bool chosen = presenter->OpenGivenGame("screen.nes");
  std::filesystem::current_path(before);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(view.calls, std::vector<std::string>{Shown(kGameTab)});
  EXPECT_EQ(view.texts, opened);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(cart.transferCount, 0) << "choosing a game uses no cartridge";

  presenter->OnFlashGame();
  EXPECT_EQ(view.openDialogs, 0);
  ASSERT_FALSE(view.log.empty());
  EXPECT_EQ(view.log.front().substr(0, path.size() + 8), "Game: " + path + ", ");
  EXPECT_TRUE(LogHas("Step: verify CHR"));
}

// A given file that is no game the cartridge can run is refused in Open
// Game's box, in the words Flash Game gives, and the game chosen before
// stays chosen with its card.
TEST_F(PresenterTest, GivenFileThatIsNoGameIsRefusedAndTheChosenGameStays) {
  const std::vector<std::uint8_t> unrom = NesImage(0x20);  // mapper 2, which the board cannot be
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'g', 'a', 'm', 'e'};
  const auto flashRefusal = [](const std::vector<std::uint8_t>& file) {
    const auto laidOut = convert::FlashImagesOf(file);
    return std::holds_alternative<convert::FlashRefusal>(laidOut) ? std::get<convert::FlashRefusal>(laidOut).text
                                                                  : std::string("laid out");
  };
  const struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> bytes;  // none: no such file
    std::string refusal;                             // after the path
  } cases[] = {
      {"missing.nes", std::nullopt, ""},
      {"unrom.nes", unrom, ": " + flashRefusal(unrom)},
      {"notes.txt", text, ": " + flashRefusal(text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const std::string game = temp.WriteFile("screen.nes", Mmc3Game());
    view.openAnswers.push_back(game);
    presenter->OnOpenGame();
    const auto card = view.texts;
    const std::string path = c.bytes ? temp.WriteFile(c.name, *c.bytes) : temp.PathOf(c.name);

    EXPECT_FALSE(presenter->OpenGivenGame(path));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].first, convert::kRefusalCaption);
    EXPECT_EQ(view.boxes[0].second, (c.bytes ? "Error: cannot flash " : "Error: cannot read file ") + path + c.refusal);
    EXPECT_EQ(view.texts, card);
    presenter->OnFlashGame();
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.front().substr(0, game.size() + 8), "Game: " + game + ", ");
  }
}

// While an operation runs a given file is ignored: no box, no tab, and the
// work goes on with the game it was started with.
TEST_F(PresenterTest, GivenGameIsIgnoredWhileAnOperationRuns) {
  const std::string first = temp.WriteFile("screen.nes", Mmc3Game());
  const std::string other = temp.WriteFile("other.nes", NesImage(0x13));
  view.openAnswers.push_back(first);
  presenter->OnOpenGame();
  const auto card = view.texts;
  std::optional<bool> taken;
  view.onPump = [&] {
    if (!taken) taken = presenter->OpenGivenGame(other);
  };
  presenter->OnFlashGame();
  EXPECT_EQ(taken, std::optional<bool>(false));
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(view.Count(Shown(kGameTab)), 0u);
  EXPECT_EQ(view.texts, card);
  EXPECT_EQ(std::vector<std::uint8_t>(cart.model.prg.begin(), cart.model.prg.begin() + 32768),
            testing::BlockPattern(32768, 1));

  // Once idle, it is taken.
  view.onPump = nullptr;
  EXPECT_TRUE(presenter->OpenGivenGame(other));
  EXPECT_EQ(view.texts[kGameMapper], "Mapper: 1");
}

// The options of the tab "Game" as each click reads them: "Verify after
// flashing" reads both flashes back, "Erase first" erases both without a
// read-back, also when the cartridge holds the game already.
TEST_F(PresenterTest, FlashGoesByTheTabsOptions) {
  struct Case {
    bool verify;
    bool eraseFirst;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "verify " << c.verify << ", erase first " << c.eraseFirst);
    Restart();
    view.openAnswers.push_back(temp.WriteFile("screen.nes", Mmc3Game()));
    presenter->OnOpenGame();
    presenter->OnFlashGame();  // the options as at start: the game is on the cartridge
    ASSERT_TRUE(LogHas("Step: verify CHR"));
    view.log.clear();
    cart.model.prgErases = cart.model.chrErases = 0;
    view.checked[kVerifyBox] = c.verify;
    view.checked[kEraseFirstBox] = c.eraseFirst;
    presenter->Activate(kFlashGameButton);
    EXPECT_EQ(LogHas("Step: check PRG"), !c.eraseFirst);
    EXPECT_EQ(LogHas("PRG is to be erased: --erase asks for it"), c.eraseFirst);
    EXPECT_EQ(cart.model.prgErases, c.eraseFirst ? 1 : 0);
    EXPECT_EQ(cart.model.chrErases, c.eraseFirst ? 1 : 0);
    EXPECT_EQ(LogHas("Step: verify PRG"), c.verify);
    EXPECT_EQ(LogHas("Step: verify CHR"), c.verify);
    EXPECT_EQ(std::vector<std::uint8_t>(cart.model.prg.begin(), cart.model.prg.begin() + 32768),
              testing::BlockPattern(32768, 1));
    EXPECT_EQ(LogLineStarting("Interrupted"), "");
  }
}

// "Dump the saves too" writes the bank chosen (bank 0 for "All banks", as
// dump --saves takes it) as GAME.sav beside the game, and never over a file
// that stands there: then nothing is read and neither file is written.
TEST_F(PresenterTest, DumpWritesTheSavesBesideTheGameWhenTicked) {
  struct Case {
    const char* name;
    bool saves;
    std::string bank;  // the bank list's item
    bool savePresent;
  };
  const Case cases[] = {
      {"no saves", false, "All banks", false},
      {"all banks: bank 0", true, "All banks", false},
      {"bank 5", true, "5", false},
      {"a save file there", true, "5", true},
      {"no saves, a save file there", false, "All banks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cart.model.prg.assign(cart.model.prg.size(), 0xFF);
    const std::vector<std::uint8_t> prg = testing::BlockPattern(32768, 1);
    std::copy(prg.begin(), prg.end(), cart.model.prg.begin());
    cart.model.sram = testing::BlockPattern(32 * 8192, 3);
    const testing::TempFolder folder{"quorvel-presenter-dump"};
    const std::vector<std::uint8_t> kept = testing::BlockPattern(100, 9);
    if (c.savePresent) folder.WriteFile("game.sav", kept);
    view.checked[kDumpSavesBox] = c.saves;
    view.texts[kSavesBankChoice] = c.bank;
    view.saveAnswers.push_back(folder.PathOf("game.nes"));
    presenter->Activate(kDumpGameButton);

    if (c.saves && c.savePresent) {
      ASSERT_EQ(view.boxes.size(), 1u);
      EXPECT_EQ(view.boxes[0].first, "Dump Game");
      EXPECT_EQ(view.boxes[0].second,
                "Error: " + folder.PathOf("game.sav") + " exists; dump never replaces a save file");
      EXPECT_EQ(cart.transferCount, 0);
      EXPECT_FALSE(std::filesystem::exists(folder.PathOf("game.nes")));
      EXPECT_EQ(testing::ReadFileBytes(folder.PathOf("game.sav")), kept);
      continue;
    }
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(std::filesystem::exists(folder.PathOf("game.nes")));
    if (!c.saves) {
      EXPECT_EQ(LogLineStarting("Step: read SRAM"), "");
      EXPECT_EQ(std::filesystem::exists(folder.PathOf("game.sav")), c.savePresent);
      continue;
    }
    const int bank = c.bank == "5" ? 5 : 0;
    const auto from = cart.model.sram.begin() + bank * 8192;
    EXPECT_EQ(testing::ReadFileBytes(folder.PathOf("game.sav")), std::vector<std::uint8_t>(from, from + 8192));
    EXPECT_TRUE(LogHas("Save file: " + folder.PathOf("game.sav") + " (SRAM bank " + std::to_string(bank) + ")"));
  }
}

// A cancel stops the step that runs, and no step after it begins: the log
// says where, and what each flash holds.
TEST_F(PresenterTest, CancelDuringAFlashStopsItThereAndSaysWhatEachFlashHolds) {
  view.openAnswers.push_back(temp.WriteFile("screen.nes", Mmc3Game()));
  presenter->OnOpenGame();
  view.onPump = [&] { presenter->Activate(kCancelButton); };
  presenter->OnFlashGame();
  EXPECT_TRUE(LogHas("Interrupted during: check PRG"));
  EXPECT_FALSE(LogHas("Step: check CHR"));
  EXPECT_TRUE(LogHas(FlashStateLine("PRG", {})));
  EXPECT_TRUE(LogHas(FlashStateLine("CHR", {})));
  EXPECT_EQ(cart.model.prgBlocksWritten + cart.model.chrBlocksWritten, 0);

  // The cancel was that work's: the next runs to its end.
  view.onPump = nullptr;
  view.log.clear();
  presenter->OnFlashGame();
  EXPECT_TRUE(LogHas("Step: verify CHR")) << ::testing::PrintToString(view.log);
  EXPECT_EQ(LogLineStarting("Interrupted"), "") << ::testing::PrintToString(view.log);
}

// The end of the session stops game work as a cancel does, and the window
// closes once the work is over.
TEST_F(PresenterTest, TheEndOfTheSessionStopsAFlashAsACancelDoes) {
  view.openAnswers.push_back(temp.WriteFile("screen.nes", Mmc3Game()));
  presenter->OnOpenGame();
  view.onPump = [&] {
    if (!presenter->stop().requested()) presenter->EndSession();
  };
  presenter->OnFlashGame();
  EXPECT_EQ(presenter->stop().reason(), ops::StopReason::kSessionEnd);
  EXPECT_TRUE(LogHas("Interrupted during: check PRG"));
  EXPECT_FALSE(LogHas("Step: check CHR"));
  EXPECT_EQ(cart.model.prgBlocksWritten + cart.model.chrBlocksWritten, 0);
  EXPECT_EQ(view.Count("close later"), 1u);
}

// A close while the steps run waits for the last one, not for the first.
TEST_F(PresenterTest, CloseDuringAFlashWaitsForItsLastStep) {
  view.openAnswers.push_back(temp.WriteFile("screen.nes", Mmc3Game()));
  presenter->OnOpenGame();
  bool refused = false;
  view.onPump = [&] {
    // Asks again until it has been refused once. The count is checked at each pump, so a close
    // between two steps would be seen at the next pump.
    if (!refused) refused = !presenter->MayClose();
    EXPECT_EQ(view.Count("close later"), 0u);
  };
  presenter->OnFlashGame();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(LogHas("Step: verify CHR"));
  EXPECT_EQ(view.Count("close later"), 1u);
}

// The dialog has asked before a file of that name is replaced: it is.
TEST_F(PresenterTest, BackUpSavesWritesAllThirtyTwoBanks) {
  cart.model.sram = testing::BlockPattern(32 * 8192, 3);
  temp.WriteFile("saves.srm", testing::BlockPattern(100, 9));
  view.saveAnswers.push_back(temp.PathOf("saves.srm"));
  presenter->Activate(kBackUpSavesButton);
  ASSERT_EQ(view.savePresets.size(), 1u);
  EXPECT_EQ(view.savePresets[0].rfind("Saves ", 0), 0u);
  EXPECT_EQ(view.calls.front(), Shown(kQuorvelTab));
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("saves.srm")), cart.model.sram);
  EXPECT_TRUE(LogHas("Saves file: " + temp.PathOf("saves.srm")));
  EXPECT_TRUE(LogHas("32 banks, 262144 bytes."));
}

// Restore asks first; on Yes the vault keeps the banks it replaces, and each
// bank is written and read back.
TEST_F(PresenterTest, RestoreSavesAsksAndTheVaultKeepsWhatItReplaces) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    Restart();
    const std::vector<std::uint8_t> before = testing::BlockPattern(32 * 8192, 4);
    const std::vector<std::uint8_t> saves = testing::BlockPattern(32 * 8192, 5);
    cart.model.sram = before;
    view.answerYes = yes;
    view.openAnswers.push_back(temp.WriteFile("saves.srm", saves));
    presenter->Activate(kRestoreSavesButton);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].first, "Restore Saves");
    if (!yes) {
      EXPECT_EQ(cart.model.sram, before);
      EXPECT_EQ(cart.transferCount, 0);
      EXPECT_TRUE(view.log.empty());
      continue;
    }
    EXPECT_EQ(cart.model.sram, saves);
    EXPECT_EQ(LogFile(view.log, "Saves kept: "), before);
    EXPECT_TRUE(LogHas("Step: verify SRAM bank 31"));
    EXPECT_TRUE(LogHas("Restored 32 banks from " + temp.PathOf("saves.srm") + ", each verified."));
  }
}

// A bank chosen in the bank list: Back Up Saves reads only it, and Restore
// Saves takes a file of one bank and writes only it; a file of all 32 banks
// is refused before the question.
TEST_F(PresenterTest, SavesWorkOnTheBankChosenInTheList) {
  const std::vector<std::uint8_t> before = testing::BlockPattern(32 * 8192, 3);
  cart.model.sram = before;
  view.texts[kSavesBankChoice] = "7";
  view.saveAnswers.push_back(temp.PathOf("bank7.srm"));
  presenter->Activate(kBackUpSavesButton);
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("bank7.srm")),
            std::vector<std::uint8_t>(before.begin() + 7 * 8192, before.begin() + 8 * 8192));
  EXPECT_EQ(LogLineStarting("Step: read SRAM bank "), "Step: read SRAM bank 7");

  view.openAnswers.push_back(temp.WriteFile("all.srm", testing::BlockPattern(32 * 8192, 5)));
  presenter->Activate(kRestoreSavesButton);
  EXPECT_TRUE(view.questions.empty());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].second, "Error: " + temp.PathOf("all.srm") +
                                      " holds more than 8192 bytes; saves restore takes 8192 (one SRAM bank)");

  view.log.clear();
  const std::vector<std::uint8_t> save = testing::BlockPattern(8192, 6);
  view.openAnswers.push_back(temp.WriteFile("new.srm", save));
  presenter->Activate(kRestoreSavesButton);
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0].second.rfind("Restore SRAM bank 7 from new.srm?", 0), 0u);
  std::vector<std::uint8_t> after = before;
  std::copy(save.begin(), save.end(), after.begin() + 7 * 8192);
  EXPECT_EQ(cart.model.sram, after);
  EXPECT_EQ(LogFile(view.log, "Saves kept: "),
            std::vector<std::uint8_t>(before.begin() + 7 * 8192, before.begin() + 8 * 8192));
}

TEST_F(PresenterTest, RestoreSavesRefusesAFileOfAnotherSizeBeforeItAsks) {
  // One bank of 8192 bytes would do as an image for Write, but a restore takes exactly the size of
  // all 32 banks. The size is checked first, so no question is put for a file that would be
  // refused anyway.
  view.openAnswers.push_back(temp.WriteFile("bank.srm", testing::BlockPattern(8192)));
  presenter->OnRestoreSaves();
  EXPECT_TRUE(view.questions.empty());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].second, "Error: " + temp.PathOf("bank.srm") +
                                      " holds 8192 bytes; saves restore takes 262144 (32 SRAM banks of 8192 bytes)");
  EXPECT_EQ(cart.transferCount, 0);
}

// Blank Check reads the storage chosen on the tab "Quorvel".
TEST_F(PresenterTest, BlankCheckReadsTheChosenStorage) {
  cart.model.chr[100] = 0x00;
  for (const int item : {0, 1}) {
    view.log.clear();
    view.checkedItem = item;
    presenter->Activate(kBlankCheckButton);
    EXPECT_EQ(view.calls.front(), Shown(kQuorvelTab));
    EXPECT_EQ(LogLineStarting("CHR is not blank").empty(), item != 1) << item;
    EXPECT_EQ(LogHas("PRG is blank."), item == 0) << item;
  }
}

// A DAT kept in the data folder names the chosen game, and Identify names
// the game the cartridge holds from it; one that is no DAT is passed over
// with a warning in the log.
TEST_F(PresenterTest, KeptDatNamesTheChosenGameAndTheCartridgesGame) {
  if (!convert::DatSupported()) GTEST_SKIP() << "this build reads no DAT";
  const std::vector<std::uint8_t> game = Mmc3Game();
  const convert::RomDigest digest = convert::DigestOf(std::span(game).subspan(16));
  const std::string dat =
      "<?xml version=\"1.0\"?>\n<datafile><game name=\"Screen (World)\"><rom name=\"s.nes\" size=\"" +
      std::to_string(digest.size) + "\" crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 +
      "\"/></game></datafile>\n";
  const std::filesystem::path folder = *environment.DatFolder();
  std::filesystem::create_directories(folder);
  const auto put = [&folder](const char* name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  };
  put("kept.dat", dat);
  const std::string brokenPath = put("broken.dat", "<datafile><game");

  view.openAnswers.push_back(temp.WriteFile("screen.nes", game));
  presenter->OnOpenGame();
  presenter->OnFlashGame();
  view.log.clear();
  presenter->OnIdentify();
  EXPECT_EQ(view.texts[kGameName], "Game: Screen (World)");
  EXPECT_TRUE(LogHas("Game: Screen (World): matches the DAT")) << ::testing::PrintToString(view.log);
  const auto warning = std::find_if(view.log.begin(), view.log.end(), [&](const std::string& line) {
    return line.starts_with("Warning: " + brokenPath + " is not a DAT file: ") && line.ends_with(" (passed over)");
  });
  EXPECT_NE(warning, view.log.end()) << ::testing::PrintToString(view.log);
}

// The window logs the time of day of its environment; without one given, the
// system's, the same text as quorvel-cli's: no time zone added.
TEST_F(PresenterTest, TimeOfDayIsTheEnvironmentsText) {
  environment.timeOfDay = [] { return std::string("07:08:09"); };
  view.checkedItem = kSramItem;
  view.openAnswers.push_back(temp.WriteFile("save.srm", std::vector<std::uint8_t>(8192, 0x5A)));
  presenter->OnWrite();
  EXPECT_TRUE(LogHas("Time is 07:08:09")) << ::testing::PrintToString(view.log);

  const WindowPresenter system(view, cart);
  const std::string before = LocalTimeOfDayText();
  const std::string shown = system.environment().TimeOfDay();
  const std::string after = LocalTimeOfDayText();
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(shown == before || shown == after) << shown << " is neither " << before << " nor " << after;
}

}  // namespace
}  // namespace quorvel::ui
