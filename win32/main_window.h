// The main window over the Win32 API and the classic common controls: its
// controls and menu, built from the layout table of ui/, its messages, and
// the Win32 side of the presenter's view (window_host.cpp). What it does
// lives in the presenter that both windows share.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/process_environment.h"
#include "ui/window_presenter.h"
#include "ui/window_view.h"
#include "win32/file_dialog.h"

namespace quorvel::win32 {

// Names of the window's classes, as the layout's component classes are named.
inline constexpr wchar_t kFormClass[] = L"TForm1";
inline constexpr wchar_t kTabSheetClass[] = L"TTabSheet";

// Why the window holds up a log-off or shutdown while an operation runs.
inline constexpr wchar_t kShutdownBlockReason[] = L"Writing to the cartridge";

// Resource ids of the artwork (win32/quorvel.rc).
inline constexpr int kIconResource = 1;
inline constexpr int kPictureResource = 2;

// The caption of the error boxes: the program file's name without its folder
// and extension, as no application title is set.
std::string ProgramName();

// Microseconds on QueryPerformanceCounter, from an arbitrary start. Under Wine
// this costs no trip to the window server, unlike any look at the message
// queue; GetTickCount64, as cheap, moves in 16 ms steps there.
std::int64_t PerformanceClockMicroseconds();

class MainWindow : public ui::WindowView {
 public:
  // The window over this system's cartridge backend.
  MainWindow();
  // The window over the given backend (tests pass the simulated cartridge)
  // and environment (tests pass one with a data folder of their own); both
  // must outlive the window.
  explicit MainWindow(usb::PipePlatform& platform,
                      const ops::ProcessEnvironment& environment = ops::TheSystemEnvironment());
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window, and runs its message loop until the window has been
  // closed or a quit request was taken from the queue.
  void Show();
  void RunMessageLoop();

  // The top window; null once it has been destroyed.
  HWND Handle() const { return form_; }
  // A control by its role, its name in the layout table (ui::kReadButton,
  // also ui::kMultigameTab), or one of the items of "Storage Type:" by its
  // caption ("PRG"); null for other names.
  HWND Find(std::string_view name) const;
  // The command id of a menu item of the layout table; 0 for other names.
  UINT MenuId(std::string_view name) const;
  HMENU Menu() const { return menu_; }
  HWND Tooltips() const { return tooltips_; }
  // Whether a quit request has been taken from the queue, by the message
  // loop or by an operation's pump.
  bool QuitSeen() const { return quitSeen_; }

  // While an operation runs, its pump looks at the message queue at most once
  // this often: a look costs a trip to the window server under Wine, far more
  // than a block of the instant simulated cartridge, while a block of a real
  // one (2048 bytes over USB full speed) takes longer, so that on hardware
  // every pump looks. The presenter says which pumps may wait (none outside an
  // operation, nor the first of an operation and of each of its phases, nor
  // the one after each second of a wait).
  static constexpr std::int64_t kQueueLookIntervalUs = 1000;
  // The clock of that interval, in microseconds; tests set one they advance
  // by hand.
  std::function<std::int64_t()> pumpClock = PerformanceClockMicroseconds;

  // One step of an erase wait (SleepOneSecond), in microseconds on waitClock,
  // which tests replace with one they advance by hand.
  static constexpr std::int64_t kWaitStepUs = 1'000'000;
  std::function<std::int64_t()> waitClock = PerformanceClockMicroseconds;

  // Takes the program's command line (as GetCommandLineW gives it, the
  // program first): a game named there is shown chosen on the tab "Game";
  // without one, nothing.
  void TakeCommandLine(const wchar_t* commandLine);

  // What the window does: its handlers, the operations and their host.
  ui::WindowPresenter& Presenter() { return presenter_; }
  ops::CartOperations& Operations() { return presenter_.Operations(); }
  // The open dialog serves Write and both converters; the save dialog Read.
  FileDialog& OpenDialog() { return openDialog_; }
  FileDialog& SaveDialog() { return saveDialog_; }

  // --- ui::WindowView (window_host.cpp).
  void SetText(std::string_view name, std::string_view text) override;
  void SetEnabled(std::string_view name, bool enabled) override;
  std::string Text(std::string_view name) override;
  bool IsChecked(std::string_view name) override;
  int CheckedItem(std::string_view name) override;
  void AppendToLog(std::string_view line, bool firstLine) override;
  void SetBarPosition(int percent) override;
  void PostBarColor(std::uint32_t color) override;
  void ShowBox(std::string_view caption, std::string_view text) override;
  bool AskQuestion(std::string_view caption, std::string_view text) override;
  void ShowTabSheet(std::string_view name) override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  void Pump(bool mayDefer) override;
  void SleepOneSecond() override;
  bool StartFrameTimer(int milliseconds) override;
  void StopFrameTimer() override;
  void RememberFocus() override;
  void RestoreFocus() override;
  void HoldSessionEnd(bool hold) override;
  void Close() override;
  void CloseLater() override;

 private:
  // The timer that shows a course held back for the next frame.
  static constexpr UINT_PTR kFrameTimer = 1;

  MainWindow(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform,
             const ops::ProcessEnvironment& environment);

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK TabSheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleFormMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND of a control or menu item; true when it was one of ours.
  bool HandleCommand(UINT id, UINT code);
  // WM_DROPFILES: the first file dropped is a game given to the window.
  void HandleDrop(HDROP drop);

  void CreateForm();
  void CreateMenuBar();
  void CreateControls();
  HWND CreateControl(std::size_t row);
  // What a control of the table needs once created: its handlers, items and
  // state at start.
  void SetUpControl(const ui::Control& control, HWND window);
  // Gives a control of the table its font, place and size at the window's
  // DPI (and the same to its parts: the storage items, the list's items, the
  // picture).
  void PlaceControl(std::size_t row, HWND window);
  // Gives the drop-down list its items' height and its selection field's,
  // at the window's DPI.
  void SetItemHeights(HWND window, const ui::Control& control) const;
  // Gives the image control the picture at the window's DPI.
  void SetPicture(HWND window);
  // The client area of the layout's size at the window's DPI, below the menu.
  void SizeToClientArea();
  void CreateFonts();
  // Lays the window out anew at another DPI, moved to suggested if given.
  void ChangeDpi(UINT dpi, const RECT* suggested);
  // Pixels of the layout table (at 96 DPI) at the window's DPI.
  int Scaled(int pixels) const;
  void AddTooltip(HWND control, std::string_view hint);
  void ShowTabSheet(int index);

  int ShowMessageBox(std::string_view caption, std::string_view text, UINT type);
  // Handles one message taken from the queue: dialog keys first, then
  // translation and dispatch.
  void Dispatch(MSG& message);

  FileDialog openDialog_{FileDialog::Kind::kOpen};
  FileDialog saveDialog_{FileDialog::Kind::kSave};

  HWND form_ = nullptr;
  HMENU menu_ = nullptr;
  HWND tooltips_ = nullptr;
  // The DPI the window is laid out at: its monitor's.
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HFONT windowFont_ = nullptr;
  HFONT boldButtonFont_ = nullptr;
  HBITMAP pictureBitmap_ = nullptr;

  // The controls of the layout table, by their row in ui::kControls (one
  // control by its role: controls_[ui::RowOf(ui::kLog)]), and the items of
  // "Storage Type:", by the index that stands for a Storage.
  std::array<HWND, std::size(ui::kControls)> controls_{};
  std::array<HWND, std::size(ui::kStorageItems)> storageItems_{};

  // The control that had the focus when the window turned busy (the busy
  // state disables it, and a disabled control loses the focus), and the one
  // to give it to when the window is next activated.
  HWND focusBeforeBusy_ = nullptr;
  HWND focusWhenActivated_ = nullptr;

  bool quitSeen_ = false;
  // When the pump last looked at the queue (kQueueLookIntervalUs).
  std::int64_t queueLookedAt_ = 0;

  ui::WindowPresenter presenter_;
};

}  // namespace quorvel::win32
