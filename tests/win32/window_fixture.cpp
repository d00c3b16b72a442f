/*
 * Runs the real main window on the test's own thread over a simulated cartridge, and reads its
 * state back through ordinary window messages. StartWindow builds the cartridge first, then the
 * window that refers to it, and hooks both file dialogs to scripted answer queues before showing
 * it. Meanwhile a thread timer looks for message boxes, records what they show and posts the click
 * that closes them. Menu choices and clicks are only posted, so nothing happens until the thread's
 * messages are pumped.
 */
#include "tests/win32/window_fixture.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "ui/window_layout.h"
#include "win32/file_dialog.h"

namespace quorvel::win32 {

namespace {

// The timer and enumeration callbacks reach the closer through this pointer, so one closer can be
// active at a time. It is null outside a closer's lifetime.
BoxCloser* activeCloser = nullptr;

// The static text of a message box carries this id, in Windows and in Wine.
constexpr int kMessageBoxTextId = 0xFFFF;

std::string WithoutAccessMarks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
  return text;
}

BOOL CALLBACK CloseIfBox(HWND window, LPARAM) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, static_cast<int>(std::size(className)));
  if (std::wstring_view(className) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  SeenBox box{TextOf(window), TextOf(GetDlgItem(window, kMessageBoxTextId)), {}};
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t childClass[16] = {};
    GetClassNameW(child, childClass, static_cast<int>(std::size(childClass)));
    if (_wcsicmp(childClass, L"Button") == 0 && IsWindowVisible(child))
      box.buttons.push_back(WithoutAccessMarks(TextOf(child)));
  }
  activeCloser->seen.push_back(box);
  // Presses OK if the box has it, otherwise Cancel. The click is posted, not sent, so the box is
  // still intact while this enumeration runs.
  HWND first = GetDlgItem(window, IDOK);
  const int id = first != nullptr ? IDOK : IDCANCEL;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
  return TRUE;
}

}  // namespace

std::string TextOf(HWND window) {
  // The extra character is room for the terminator; the count GetWindowTextW returns leaves it
  // out, so the resize trims it. A null window gives an empty string.
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return Utf8(text);
}

// With no window, SetTimer ignores the id 0 passed in and returns a new one, which KillTimer needs
// later.
BoxCloser::BoxCloser() : timer_(SetTimer(nullptr, 0, 20, &BoxCloser::Poll)) { activeCloser = this; }

BoxCloser::~BoxCloser() {
  KillTimer(nullptr, timer_);
  activeCloser = nullptr;
}

void CALLBACK BoxCloser::Poll(HWND, UINT, UINT_PTR, DWORD) {
  if (activeCloser != nullptr) EnumThreadWindows(GetCurrentThreadId(), &CloseIfBox, 0);
}

ControlStates EnabledStates(const MainWindow& form) {
  ControlStates states;
  for (const ui::Control& control : ui::kControls)
    states[control.name] = IsWindowEnabled(form.Find(control.name)) != FALSE;
  for (const ui::MenuItem& item : ui::kMenuItems) {
    if (item.separator || item.parent == ui::kMenuBar) continue;
    // For an id the menu lacks, GetMenuState returns all bits set, so the item reads as disabled.
    const UINT state = GetMenuState(form.Menu(), form.MenuId(item.name), MF_BYCOMMAND);
    states[item.name] = (state & (MF_GRAYED | MF_DISABLED)) == 0;
  }
  return states;
}

void WindowTest::SetUp() { StartWindow(); }

void WindowTest::TearDown() {
  form.reset();
  // Drops what the window left in the queue (its quit request among them).
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The temporary folder is kept, so the new window finds the files the old one left. Records are
// cleared after the teardown, which drops anything added while closing.
void WindowTest::Restart() {
  TearDown();
  saveAnswers.clear();
  openAnswers.clear();
  savePresets.clear();
  openPresets.clear();
  inSaveDialog = nullptr;
  boxes.seen.clear();
  StartWindow();
}

void WindowTest::StartWindow() {
  cart = std::make_unique<testing::SimulatedCartridge>();
  environment.dataFolder = temp.path().string();
  form = std::make_unique<MainWindow>(*cart, environment);
  // An empty entry cancels one dialog without ending the script: {nullopt, "a.srm"} cancels the
  // first and answers the second.
  auto answer = [](std::deque<std::optional<std::string>>& answers) -> std::optional<std::wstring> {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> next = answers.front();
    answers.pop_front();
    if (!next) return std::nullopt;
    return Wide(*next);
  };
  form->SaveDialog().standIn = [this, answer](const std::wstring& preset) {
    savePresets.push_back(Utf8(preset));
    // Runs before the answer is taken, so the hook can still queue one for this very dialog.
    if (inSaveDialog) inSaveDialog();
    return answer(saveAnswers);
  };
  form->OpenDialog().standIn = [this, answer](const std::wstring& preset) {
    openPresets.push_back(Utf8(preset));
    return answer(openAnswers);
  };
  form->Show();
  form->Presenter().PumpMessages();
}

std::vector<std::string> WindowTest::LogLines() const {
  const std::string text = TextOf(form->Find(ui::kLog));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n" gives "a" and "", and an empty log gives a single "".
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

bool WindowTest::LogHas(const std::string& line) const {
  const std::vector<std::string> lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string WindowTest::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  return temp.WriteFile(name, bytes);
}

int WindowTest::ProgressPosition() const {
  return static_cast<int>(SendMessageW(form->Find(ui::kBar), PBM_GETPOS, 0, 0));
}

std::string WindowTest::StatusText() const {
  HWND bar = form->Find(ui::kStatusBar);
  // The low word is the text's length; the high word tells how the part is drawn.
  const auto length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 0, 0));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length);
  return Utf8(text);
}

void WindowTest::ChooseMenuItem(std::string_view name) const {
  PostMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(form->MenuId(name), 0), 0);
}

void WindowTest::QueueClick(std::string_view name) const { PostMessageW(form->Find(name), BM_CLICK, 0, 0); }

}  // namespace quorvel::win32
