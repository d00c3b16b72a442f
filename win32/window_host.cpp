// The window's side of the operation frame: what the operations see of it
// through OperationHost, over the Win32 controls.
#include "win32/main_window.h"

#include <commctrl.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include "ops/time_of_day.h"
#include "ui/window_layout.h"

namespace quorvel::win32 {

namespace {

// The course of a transfer is shown at most this often: about the display's
// frame rate.
constexpr ULONGLONG kFrameMs = 16;

// The eleven controls of the busy and idle sets, and whether each is enabled
// while an operation runs.
struct SetMember {
  std::string_view name;
  bool enabledWhenBusy;
};
constexpr SetMember kButtonsOfTheSets[] = {
    {"BitBtn1", false}, {"BitBtn2", false}, {"BitBtn3", false}, {"BitBtn4", false}, {"BitBtn5", true}};
constexpr SetMember kMenuItemsOfTheSets[] = {{"Detect1", false}, {"Read1", false},  {"Write1", false},
                                             {"Erase1", false},  {"Cancel1", true}, {"ROM1", false}};

}  // namespace

std::int64_t PerformanceClockMicroseconds() {
  static const std::int64_t ticksPerSecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::int64_t>(frequency.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const auto ticks = static_cast<std::int64_t>(count.QuadPart);
  // In two parts, so that the product cannot overflow.
  return ticks / ticksPerSecond * 1'000'000 + ticks % ticksPerSecond * 1'000'000 / ticksPerSecond;
}

// --- A phase's course on the bar and in the status text.

void MainWindow::BeginPhase(Phase phase) {
  queueLookDue_ = true;
  pendingProgress_ = 0;
  CourseChanged();
  // Queued: the colour shows once the queue is pumped.
  PostMessageW(progressBar_, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(ui::BarColorOf(phase)));
}

void MainWindow::ReportProgress(const Progress& progress) {
  pendingProgress_ = ProgressPercent(progress);
  // The text is ASCII: digits and " bytes".
  if (const std::optional<std::string> status = ui::StatusTextOf(progress))
    pendingStatus_.assign(status->begin(), status->end());
  CourseChanged();
}

void MainWindow::EndPhase(Phase) {
  pendingProgress_ = 100;
  pendingStatus_.clear();
  CourseChanged();
}

void MainWindow::CourseChanged() {
  const ULONGLONG now = GetTickCount64();
  if (now - courseShownAt_ >= kFrameMs) {
    ShowCourse();
  } else if (!courseTimerSet_ && form_ != nullptr) {
    courseTimerSet_ = SetTimer(form_, kCourseTimer, static_cast<UINT>(kFrameMs), nullptr) != 0;
  }
}

void MainWindow::ShowCourse() {
  if (courseTimerSet_ && form_ != nullptr) KillTimer(form_, kCourseTimer);
  courseTimerSet_ = false;
  courseShownAt_ = GetTickCount64();
  if (shownProgress_ != pendingProgress_) {
    shownProgress_ = pendingProgress_;
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(shownProgress_), 0);
  }
  if (shownStatus_ != pendingStatus_) {
    shownStatus_ = pendingStatus_;
    SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shownStatus_.c_str()));
  }
}

// --- The log.

void MainWindow::AppendLog(std::string_view line) {
  // The empty box has one empty line already, which the first line fills.
  const std::wstring text = (logEmpty_ ? L"" : L"\r\n") + Wide(line);
  logEmpty_ = false;
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(logView_));
  SendMessageW(logView_, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(logView_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(logView_, EM_SCROLLCARET, 0, 0);
}

// --- The message pump.

void MainWindow::Dispatch(MSG& message) {
  if (form_ != nullptr && IsDialogMessageW(form_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void MainWindow::PumpMessages() {
  const std::int64_t now = pumpClock();
  if (operationRuns_ && !queueLookDue_ && now - queueLookedAt_ < kQueueLookIntervalUs) return;
  queueLookDue_ = false;
  queueLookedAt_ = now;
  MSG message;
  while (!quitSeen_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A quit request is not dispatched: it ends the message loop once no
    // handler runs any more.
    if (message.message == WM_QUIT) {
      quitSeen_ = true;
      break;
    }
    Dispatch(message);
  }
}

// --- The control sets.

void MainWindow::SetOperationControls(bool busy) {
  for (const SetMember& member : kButtonsOfTheSets)
    EnableWindow(Find(member.name), busy == member.enabledWhenBusy ? TRUE : FALSE);
  for (const SetMember& member : kMenuItemsOfTheSets) {
    const UINT state = busy == member.enabledWhenBusy ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu_, MenuId(member.name), MF_BYCOMMAND | state);
  }
}

void MainWindow::ShowBusyControls() {
  operationRuns_ = true;
  queueLookDue_ = true;
  HWND focused = GetFocus();
  focusBeforeBusy_ = focused != nullptr && IsChild(form_, focused) ? focused : nullptr;
  SetOperationControls(true);
  // What Windows shows beside the window when the user logs off or shuts
  // down meanwhile (the window answers WM_QUERYENDSESSION with FALSE).
  if (form_ != nullptr) ShutdownBlockReasonCreate(form_, kShutdownBlockReason);
}

void MainWindow::ShowIdleControls() {
  operationRuns_ = false;
  if (form_ != nullptr) ShutdownBlockReasonDestroy(form_);
  SetOperationControls(false);
  RestoreFocus();
  ShowCourse();
}

void MainWindow::RestoreFocus() {
  if (form_ == nullptr) return;
  HWND target = focusBeforeBusy_;
  focusBeforeBusy_ = nullptr;
  const auto takesFocus = [this](HWND control) {
    return control != nullptr && IsWindow(control) && IsChild(form_, control) && IsWindowEnabled(control) &&
           IsWindowVisible(control);
  };
  if (!takesFocus(target)) target = GetNextDlgTabItem(form_, nullptr, FALSE);
  if (!takesFocus(target)) return;
  if (GetActiveWindow() == form_) {
    SetFocus(target);
  } else {
    focusWhenActivated_ = target;
  }
}

// --- The selectors.

Storage MainWindow::SelectedStorage() {
  constexpr Storage kByItem[] = {Storage::kPrg, Storage::kChr, Storage::kSram};
  static_assert(std::size(kByItem) == std::extent_v<decltype(storageItems_)>);
  for (std::size_t item = 0; item < std::size(kByItem); ++item) {
    if (SendMessageW(storageItems_[item], BM_GETCHECK, 0, 0) == BST_CHECKED) return kByItem[item];
  }
  return Storage::kPrg;
}

int MainWindow::SramBank() {
  wchar_t text[16] = {};
  GetWindowTextW(sramBankBox_, text, static_cast<int>(std::size(text)));
  return std::wcstol(text, nullptr, 10);
}

bool MainWindow::EraseOnWriting() { return SendMessageW(eraseOnWritingBox_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// --- The dialogs, the clock and the wait.

std::optional<std::string> MainWindow::RunSaveDialog(const std::string& presetFileName) {
  saveDialog_.fileName = Wide(presetFileName);
  if (!saveDialog_.Execute(form_)) return std::nullopt;
  return Utf8(saveDialog_.fileName);
}

std::optional<std::string> MainWindow::RunOpenDialog() {
  if (!openDialog_.Execute(form_)) return std::nullopt;
  return Utf8(openDialog_.fileName);
}

std::string MainWindow::TimeOfDayText() {
  // The user's long time format, as quorvel-cli logs it.
  return LocalTimeOfDayText();
}

// Blocks the window as the operations expect; they pump after each second,
// and that pump looks at the queue.
void MainWindow::SleepOneSecond() {
  Sleep(1000);
  queueLookDue_ = true;
}

}  // namespace quorvel::win32
