// The window's side of the operation frame: what the operations see of it
// through OperationHost, over the Win32 controls.
#include "win32/tform1.h"

#include <commctrl.h>

#include <cwchar>
#include <iterator>
#include <string>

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
constexpr SetMember kMenuItemsOfTheSets[] = {
    {"Detect1", false}, {"Read1", false}, {"Write1", false}, {"Erase1", false}, {"Cancel1", true}, {"ROM1", false}};

}  // namespace

// --- Progress to the controls: kept apart so that each maps one thing.

void TForm1::SetStatusText(std::string_view text) {
  pendingStatus_ = Wide(text);
  CourseChanged();
}

void TForm1::SetProgress(int position) {
  pendingProgress_ = position;
  CourseChanged();
}

void TForm1::SetBarColor(std::uint32_t color) {
  // Queued, as the operations expect: the colour shows once the queue is
  // pumped. The value is already laid out 0x00BBGGRR.
  PostMessageW(Find("ProgressBar1"), PBM_SETBARCOLOR, 0, static_cast<LPARAM>(color));
}

void TForm1::CourseChanged() {
  const ULONGLONG now = GetTickCount64();
  if (now - courseShownAt_ >= kFrameMs) {
    ShowCourse();
  } else if (!courseTimerSet_ && form_ != nullptr) {
    courseTimerSet_ = SetTimer(form_, kCourseTimer, static_cast<UINT>(kFrameMs), nullptr) != 0;
  }
}

void TForm1::ShowCourse() {
  if (courseTimerSet_ && form_ != nullptr) KillTimer(form_, kCourseTimer);
  courseTimerSet_ = false;
  courseShownAt_ = GetTickCount64();
  if (shownProgress_ != pendingProgress_) {
    shownProgress_ = pendingProgress_;
    SendMessageW(Find("ProgressBar1"), PBM_SETPOS, static_cast<WPARAM>(shownProgress_), 0);
  }
  if (shownStatus_ != pendingStatus_) {
    shownStatus_ = pendingStatus_;
    SendMessageW(Find("StatusBar1"), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shownStatus_.c_str()));
  }
}

// --- The log.

void TForm1::AppendLog(std::string_view line) {
  HWND memo = Find("Memo1");
  // The empty box has one empty line already, which the first line fills.
  const std::wstring text = (logEmpty_ ? L"" : L"\r\n") + Wide(line);
  logEmpty_ = false;
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(memo));
  SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

// --- The message pump.

void TForm1::Dispatch(MSG& message) {
  if (form_ != nullptr && IsDialogMessageW(form_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void TForm1::PumpMessages() {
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

void TForm1::SetOperationControls(bool busy) {
  for (const SetMember& member : kButtonsOfTheSets)
    EnableWindow(Find(member.name), busy == member.enabledWhenBusy ? TRUE : FALSE);
  for (const SetMember& member : kMenuItemsOfTheSets) {
    const UINT state = busy == member.enabledWhenBusy ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu_, MenuId(member.name), MF_BYCOMMAND | state);
  }
}

void TForm1::ShowBusyControls() { SetOperationControls(true); }

void TForm1::ShowIdleControls() {
  SetOperationControls(false);
  ShowCourse();
}

// --- The selectors.

TStorageType TForm1::StorageType() {
  for (int item = 0; item < static_cast<int>(std::size(radioItems_)); ++item) {
    if (SendMessageW(radioItems_[item], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<TStorageType>(item);
  }
  return stPrg;
}

int TForm1::SramBank() {
  wchar_t text[16] = {};
  GetWindowTextW(Find("ComboBox1"), text, static_cast<int>(std::size(text)));
  return std::wcstol(text, nullptr, 10);
}

bool TForm1::EraseOnWriting() { return SendMessageW(Find("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// --- The dialogs, the clock and the wait.

std::optional<std::string> TForm1::RunSaveDialog(const std::string& presetFileName) {
  SaveDialog1.fileName = Wide(presetFileName);
  if (!SaveDialog1.Execute(form_)) return std::nullopt;
  return Utf8(SaveDialog1.fileName);
}

std::optional<std::string> TForm1::RunOpenDialog() {
  if (!OpenDialog1.Execute(form_)) return std::nullopt;
  return Utf8(OpenDialog1.fileName);
}

std::string TForm1::TimeOfDayText() {
  // No format: the user's long time format.
  wchar_t text[128] = {};
  const int length =
      GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, text, static_cast<int>(std::size(text)));
  return length > 0 ? Utf8(std::wstring_view(text, static_cast<std::size_t>(length - 1))) : std::string();
}

// Blocks the window as the operations expect; they pump after each second.
void TForm1::SleepOneSecond() { Sleep(1000); }

}  // namespace quorvel::win32
