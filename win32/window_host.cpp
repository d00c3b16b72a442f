// The window as the presenter's view, over the Win32 controls: the controls'
// texts and states, the log, the bar, the boxes and dialogs, the pump, the
// frame timer and the focus.
#include "win32/main_window.h"

#include <commctrl.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>

#include "ui/window_layout.h"

namespace quorvel::win32 {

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

// --- Controls and menu items by name.

void MainWindow::SetText(std::string_view name, std::string_view text) {
  HWND control = Find(name);
  if (control == nullptr) return;
  const std::wstring shown = Wide(text);
  const ui::Control* row = ui::FindControl(name);
  if (row != nullptr && row->kind == ui::Kind::kStatusBar) {
    SendMessageW(control, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  } else {
    SetWindowTextW(control, shown.c_str());
  }
}

void MainWindow::SetEnabled(std::string_view name, bool enabled) {
  if (ui::FindMenuItem(name) != nullptr) {
    EnableMenuItem(menu_, MenuId(name), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  } else if (HWND control = Find(name)) {
    EnableWindow(control, enabled ? TRUE : FALSE);
  }
}

std::string MainWindow::Text(std::string_view name) {
  HWND control = Find(name);
  if (control == nullptr) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

bool MainWindow::IsChecked(std::string_view name) {
  HWND box = Find(name);
  return box != nullptr && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int MainWindow::CheckedItem(std::string_view name) {
  const ui::Control* group = ui::FindControl(name);
  if (group == nullptr || group->kind != ui::Kind::kRadioGroup) return -1;
  for (std::size_t item = 0; item < storageItems_.size(); ++item) {
    if (SendMessageW(storageItems_[item], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(item);
  }
  return -1;
}

// --- The log and the bar.

void MainWindow::AppendToLog(std::string_view line, bool firstLine) {
  // The empty box has one empty line already, which the first line fills.
  const std::wstring text = (firstLine ? L"" : L"\r\n") + Wide(line);
  HWND log = controls_[ui::RowOf(ui::kLog)];
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(log));
  SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void MainWindow::SetBarPosition(int percent) {
  SendMessageW(controls_[ui::RowOf(ui::kBar)], PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

// Posted: the colour shows once the queue is pumped.
void MainWindow::PostBarColor(std::uint32_t color) {
  PostMessageW(controls_[ui::RowOf(ui::kBar)], PBM_SETBARCOLOR, 0, static_cast<LPARAM>(color));
}

// --- The boxes and dialogs.

void MainWindow::ShowBox(std::string_view caption, std::string_view text) { ShowMessageBox(caption, text, MB_OK); }

bool MainWindow::AskQuestion(std::string_view caption, std::string_view text) {
  return ShowMessageBox(caption, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void MainWindow::ShowTabSheet(std::string_view name) {
  if (const ui::Control* sheet = ui::FindControl(name)) ShowTabSheet(sheet->tabOrder);
}

std::optional<std::string> MainWindow::RunSaveDialog(const std::string& presetFileName) {
  saveDialog_.fileName = Wide(presetFileName);
  if (!saveDialog_.Execute(form_)) return std::nullopt;
  return Utf8(saveDialog_.fileName);
}

std::optional<std::string> MainWindow::RunOpenDialog() {
  if (!openDialog_.Execute(form_)) return std::nullopt;
  return Utf8(openDialog_.fileName);
}

// --- The message pump, the wait and the frame timer.

void MainWindow::Dispatch(MSG& message) {
  if (form_ != nullptr && IsDialogMessageW(form_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void MainWindow::Pump(bool mayDefer) {
  const std::int64_t now = pumpClock();
  if (mayDefer && now - queueLookedAt_ < kQueueLookIntervalUs) return;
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

// The second of an erase wait, with the queue handled as messages come in: a
// click, a key, a tab change or a screen reader's question is answered at
// once, not after the second. MWMO_INPUTAVAILABLE wakes the wait also for
// messages a handler's own look at the queue left unread. Once a quit
// request has been taken the queue is left to the message loop, and the
// rest of the second is slept.
void MainWindow::SleepOneSecond() {
  const std::int64_t end = waitClock() + kWaitStepUs;
  for (;;) {
    if (!quitSeen_) Pump(false);
    const std::int64_t left = end - waitClock();
    if (left <= 0) return;
    const auto milliseconds = static_cast<DWORD>((left + 999) / 1000);
    if (quitSeen_) {
      Sleep(milliseconds);
    } else {
      MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
}

bool MainWindow::StartFrameTimer(int milliseconds) {
  return form_ != nullptr && SetTimer(form_, kFrameTimer, static_cast<UINT>(milliseconds), nullptr) != 0;
}

void MainWindow::StopFrameTimer() {
  if (form_ != nullptr) KillTimer(form_, kFrameTimer);
}

// --- The focus, the session and the close.

void MainWindow::RememberFocus() {
  HWND focused = GetFocus();
  focusBeforeBusy_ = focused != nullptr && IsChild(form_, focused) ? focused : nullptr;
}

// To the control that had the focus when the window turned busy (the button
// clicked, for one), else to the first tab stop; once the window is active
// again if it is not.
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

// What Windows shows beside the window when the user logs off or shuts down
// while an operation runs (the window answers WM_QUERYENDSESSION with FALSE).
void MainWindow::HoldSessionEnd(bool hold) {
  if (form_ == nullptr) return;
  if (hold) {
    ShutdownBlockReasonCreate(form_, kShutdownBlockReason);
  } else {
    ShutdownBlockReasonDestroy(form_);
  }
}

void MainWindow::Close() {
  if (form_ != nullptr) SendMessageW(form_, WM_CLOSE, 0, 0);
}

void MainWindow::CloseLater() {
  if (form_ != nullptr) PostMessageW(form_, WM_CLOSE, 0, 0);
}

}  // namespace quorvel::win32
