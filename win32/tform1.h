// The main window over the Win32 API and the classic common controls: its
// controls and menu, built from the layout table of ui/, its handlers, and the
// Win32 side of the operation frame (window_host.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convert/converters.h"
#include "link/cart_link.h"
#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/operation_host.h"
#include "win32/file_dialog.h"

namespace quorvel::win32 {

// Names of the window's classes, as the layout's component classes are named.
inline constexpr wchar_t kFormClass[] = L"TForm1";
inline constexpr wchar_t kTabSheetClass[] = L"TTabSheet";

// Resource ids of the artwork (win32/quorvel.rc).
inline constexpr int kIconResource = 1;
inline constexpr int kPictureResource = 2;

class TForm1 : public OperationHost {
 public:
  // The window over this system's cartridge backend.
  TForm1();
  // The window over the given backend (tests pass the simulated cartridge);
  // the backend must outlive the window.
  explicit TForm1(usb::PipePlatform& platform);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Shows the window, and runs its message loop until the window has been
  // closed or a quit request was taken from the queue.
  void Show();
  void RunMessageLoop();

  // The top window; null once it has been destroyed.
  HWND Handle() const { return form_; }
  // A control of the layout table by its name (also "TabSheet1"), or one of
  // the items of "Storage Type:" by its caption ("PRG"); null for others.
  HWND Find(std::string_view name) const;
  // The command id of a menu item of the layout table; 0 for other names.
  UINT MenuId(std::string_view name) const;
  HMENU MainMenu1() const { return menu_; }
  HWND Tooltips() const { return tooltips_; }
  // Whether a quit request has been taken from the queue, by the message
  // loop or by an operation's pump.
  bool QuitSeen() const { return quitSeen_; }

  // --- The handlers, in declaration order.
  void BitBtn1Click();  // Detect
  void BitBtn2Click();  // Read
  void BitBtn3Click();  // Write
  void BitBtn4Click();  // Erase
  void About1Click();
  void Exit1Click();
  void BitBtn5Click();  // Cancel
  void ROM1Click();
  void Detect1Click();
  void Read1Click();
  void Write1Click();
  void Erase1Click();
  void Cancel1Click();
  void Button1Click();  // Convert NES to BIN
  void Button2Click();  // NROM -> MMC3
  void PRGtoUNROM1Click();

  CartOperations& Operations() { return ops_; }

  FileDialog OpenDialog1{FileDialog::Kind::kOpen};
  FileDialog SaveDialog1{FileDialog::Kind::kSave};

  // --- OperationHost (window_host.cpp).
  void AppendLog(std::string_view line) override;
  void SetStatusText(std::string_view text) override;
  void SetProgress(int position) override;
  void SetBarColor(std::uint32_t color) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  TStorageType StorageType() override;
  int SramBank() override;
  bool EraseOnWriting() override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  std::string TimeOfDayText() override;
  void SleepOneSecond() override;

 private:
  // The timer that shows a course held back for the next frame.
  static constexpr UINT_PTR kCourseTimer = 1;

  TForm1(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform);

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK TabSheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleFormMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND of a control or menu item; true when it was one of ours.
  bool HandleCommand(UINT id, UINT code);

  void CreateForm();
  void CreateMenuBar();
  void CreateControls();
  HWND CreateControl(std::size_t row);
  void AddTooltip(HWND control, std::string_view hint);
  void ShowTabSheet(int index);

  using Operation = bool (CartOperations::*)();
  void RunOperation(Operation operation);
  using Converter = std::optional<convert::Refusal> (*)(const std::string& imagePath);
  void RunConverter(Converter converter);
  void ShowMessageBox(std::string_view caption, std::string_view text, UINT type);

  // The Win32 side of the frame (window_host.cpp).
  void SetOperationControls(bool busy);
  void CourseChanged();
  void ShowCourse();
  // Handles one message taken from the queue: dialog keys first, then
  // translation and dispatch.
  void Dispatch(MSG& message);

  std::unique_ptr<usb::PipePlatform> ownedPlatform_;
  CartLink link_;
  CartOperations ops_;

  HWND form_ = nullptr;
  HMENU menu_ = nullptr;
  HWND tooltips_ = nullptr;
  HFONT windowFont_ = nullptr;
  HFONT boldButtonFont_ = nullptr;
  HBITMAP picture_ = nullptr;
  HICON icon_ = nullptr;
  std::map<std::string_view, HWND> controls_;
  HWND radioItems_[3] = {};

  bool closeRequested_ = false;
  bool quitSeen_ = false;
  bool logEmpty_ = true;

  // The progress and the status text change every block of a transfer, far
  // more often than the screen can show; they reach the controls at most once
  // a frame, and always at the end of an operation.
  int pendingProgress_ = 0;
  int shownProgress_ = 0;
  std::wstring pendingStatus_;
  std::wstring shownStatus_;
  ULONGLONG courseShownAt_ = 0;
  bool courseTimerSet_ = false;
};

}  // namespace quorvel::win32
