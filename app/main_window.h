// The main window in Qt widgets: its controls, built from the layout table
// (ui/), and the Qt side of the presenter's view (window_host.cpp: the log,
// the status text, the progress bar, the controls' states, the selectors, the
// boxes and dialogs, the pump and the focus). What it does lives in the
// presenter that both windows share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/process_environment.h"
#include "ui/window_layout.h"
#include "ui/window_presenter.h"
#include "ui/window_view.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTabWidget;

namespace quorvel::app {

class FileDialog;

// The items of "Storage Type:" by their index in the group.
enum TStorageType : int { stPrg = 0, stChr = 1, stSram = 2 };

// The object name of the status bar's one panel, which holds the status text.
inline constexpr std::string_view kStatusPanel = "StatusPanel";

// The widgets carry their names in the layout table (ui::kReadButton is
// "BitBtn2") as object names; tests and tools find them by these.
class MainWindow : public QMainWindow, public ui::WindowView {
  Q_OBJECT

 public:
  // The window over this system's cartridge backend.
  MainWindow();
  // The window over the given backend (tests pass the simulated cartridge)
  // and environment (tests pass one with a data folder of their own); both
  // must outlive the window.
  explicit MainWindow(usb::PipePlatform& platform,
                      const ops::ProcessEnvironment& environment = ops::TheSystemEnvironment());
  ~MainWindow() override;

  // Takes what Qt left of the program's command line (argv[0] first): a game
  // named there is shown chosen on the tab "Game"; without one, nothing.
  void TakeArguments(int argc, const char* const* argv);

  // What the window does: its handlers, the operations and their host.
  ui::WindowPresenter& Presenter() { return presenter_; }
  ops::CartOperations& Operations() { return presenter_.Operations(); }

  // One step of an erase wait (SleepOneSecond), in microseconds on waitClock:
  // the window's steady clock, which tests replace with one they advance by
  // hand.
  static constexpr std::int64_t kWaitStepUs = 1'000'000;
  std::function<std::int64_t()> waitClock = [this] { return clock_.nsecsElapsed() / 1000; };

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

 protected:
  // Ignored while an operation runs; the window then closes once the
  // outermost operation has ended.
  void closeEvent(QCloseEvent* event) override;
  // A file dropped on the window is taken as a game given to it (the
  // presenter ignores it while an operation runs).
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Runs over platform, or over ownedPlatform when platform is null.
  MainWindow(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform,
             const ops::ProcessEnvironment& environment);

  void BuildMenu();
  void BuildControls(QWidget* client);
  QWidget* CreateControl(const ui::Control& control, QWidget* parent);
  void PlaceControls();
  // Each control and menu item with a command runs it through the presenter.
  void ConnectHandlers();
  // The built control or menu item of that name, as the type its role needs.
  template <typename Widget>
  Widget* Built(std::string_view name) const;
  void ApplyBarColor(std::uint32_t color);

  // --- The controls. The window owns them all.
  FileDialog* openDialog_ = nullptr;
  FileDialog* saveDialog_ = nullptr;

  QTabWidget* pages_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  // The one panel of the status bar, which holds the status text.
  QLabel* statusPanel_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  QProgressBar* progressBar_ = nullptr;

  ui::WindowPresenter presenter_;

  // The widget that had the focus when the window turned busy: the busy state
  // disables it (a disabled widget hands the focus on), and the idle state
  // gives the focus back to it.
  QPointer<QWidget> focusBeforeBusy_;

  QElapsedTimer clock_;
  QTimer frameTimer_;
};

}  // namespace quorvel::app
