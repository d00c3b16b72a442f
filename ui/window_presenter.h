// The part of the main window that every toolkit shares: it runs the cartridge
// operations for the window (it is their OperationHost), shows their course
// through a WindowView, keeps the busy and idle sets of the layout table, runs
// the command of each control and menu item by its role, and closes the window
// once the outermost operation has ended when a close came meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ops/operation_host.h"
#include "ops/process_environment.h"
#include "ops/progress.h"
#include "ui/window_layout.h"
#include "ui/window_view.h"

namespace quorvel::convert {
struct Refusal;
}  // namespace quorvel::convert

namespace quorvel::usb {
class PipePlatform;
}  // namespace quorvel::usb

namespace quorvel::ops {
class CartOperations;
class GameOperations;
struct OpenedGame;
struct OperationRequest;
struct Outcome;
}  // namespace quorvel::ops

namespace quorvel::ui {

class WindowPresenter final : public ops::OperationHost {
 public:
  // Over the given backend, which must outlive the presenter (tests pass the
  // simulated cartridge), or over one it owns. The view must outlive it too;
  // the presenter calls it only once an operation or a handler runs. The
  // environment gives the time of day, the date stamp and the data folder
  // (the save vault, the flash records, the kept DATs); it must outlive the
  // presenter. The window's one-second wait is the view's.
  WindowPresenter(WindowView& view, usb::PipePlatform& platform,
                  const ops::ProcessEnvironment& environment = ops::TheSystemEnvironment());
  WindowPresenter(WindowView& view, std::unique_ptr<usb::PipePlatform> platform,
                  const ops::ProcessEnvironment& environment = ops::TheSystemEnvironment());
  // Over platform, or over owned when platform is null.
  WindowPresenter(WindowView& view, std::unique_ptr<usb::PipePlatform> owned, usb::PipePlatform* platform,
                  const ops::ProcessEnvironment& environment = ops::TheSystemEnvironment());
  ~WindowPresenter() override;
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;

  ops::CartOperations& Operations();

  // A click on the control or the choice of the menu item of that role:
  // runs its command, whatever the control's own state (a menu item's state
  // is its only guard). False for a name without a command.
  bool Activate(std::string_view name);
  void Run(Command command);

  // --- The handlers, one for each command.
  void OnDetect();
  void OnRead();
  void OnWrite();
  void OnErase();
  // Only asks the running operation, or game work, to stop at its next
  // check (the host's stop).
  void OnCancel();
  void OnConvertNesToBin();
  void OnExpandNromToMmc3();
  void OnAbout();
  void OnExit();
  // The tab "Game" (game_tab.cpp). Those that use the cartridge show the tab
  // "Quorvel", whose log and bar show their work, and keep the window busy
  // from their first step to their last.
  void OnOpenGame();
  // A game given to the window, on its command line or dropped on it: the
  // tab "Game" shows, and the game is chosen and its card filled as Open
  // Game does. A file that is no game the cartridge can run is refused in
  // Open Game's box, with the words Flash Game would give, and the game
  // chosen before stays. Ignored while an operation runs. True when chosen.
  bool OpenGivenGame(const std::string& path);
  void OnFlashGame();
  void OnDumpGame();
  // The bank chosen in the tab's bank list, or all 32, into one file, and
  // back from one.
  void OnBackUpSaves();
  void OnRestoreSaves();
  // The storage (and SRAM bank) chosen on the tab "Quorvel".
  void OnBlankCheck();
  void OnIdentify();

  // The window is asked to close: true when it may now. While an operation
  // runs it may not; it then closes once the outermost operation has ended.
  bool MayClose();
  // Whether the user's session may end now (log-off, shutdown): not while an
  // operation runs, as the flash would be left half-written.
  bool MayEndSession() const { return !Busy(); }
  // The session ends all the same: the running operation stops as a cancel
  // stops it (the host's stop, for the session's end), and the window closes
  // once it has.
  void EndSession();

  // The frame timer of the view ran out: the course held back is shown.
  void OnFrameTimer() { ShowCourse(); }

  // --- OperationHost.
  void AppendLog(std::string_view line) override;
  void BeginPhase(ops::Phase phase) override;
  void ReportProgress(const ops::Progress& progress) override;
  void EndPhase(ops::Phase phase) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  void SleepOneSecond() override;

  // What the selectors of the tab "Quorvel" ask for now: the storage, the
  // SRAM bank and "Erase on Writing"; no file, so that the operation asks
  // for one in the dialog.
  ops::OperationRequest RequestFromSelectors();

  // The course of a transfer is shown at most this often: about the
  // display's frame rate.
  static constexpr int kFrameMs = 16;

 private:
  using Operation = ops::Outcome (*)(ops::CartOperations& ops, const ops::OperationRequest& request);
  void RunOperation(Operation operation);
  // Runs work, and closes the window after it when a close came meanwhile.
  void RunWork(const std::function<void()>& work);
  // Game work of several operations (steps), which shows the tab "Quorvel"
  // and keeps the window busy from its first step to its last.
  void RunGameWork(const std::function<void(ops::GameOperations&)>& work);
  using Converter = std::optional<convert::Refusal> (*)(const std::string& imagePath);
  void RunConverter(Converter converter);
  // Chooses the game opened from path and fills its card; a file that could
  // not be read is refused in a box instead.
  void ChooseGame(const std::string& path, ops::OpenedGame opened);

  // An operation runs, or work of several of them.
  bool Busy() const;
  void SetOperationControls(bool busy);
  void CourseChanged();
  void ShowCourse();
  // The environment's steady clock in milliseconds, which paces the course.
  std::int64_t NowMs() const;

  WindowView& view_;
  // The link, the save vault, the operations over them and the game chosen
  // with Open Game (window_presenter.cpp).
  struct Parts;
  std::unique_ptr<Parts> parts_;
  // Work of several operations runs: the window stays busy between them.
  bool stepsRunning_ = false;

  bool closeRequested_ = false;
  bool logEmpty_ = true;

  // The pump's pace: whether an operation runs, and whether its next pump
  // must look at the queue (the first pump of an operation and of each of
  // its phases, and the pump after each second of a wait).
  bool busy_ = false;
  bool queueLookDue_ = true;

  // The progress and the status text change every block of a transfer, far
  // more often than the screen can show; they reach the controls at most
  // once a frame, and always at the end of an operation.
  int pendingProgress_ = 0;
  int shownProgress_ = 0;
  std::string pendingStatus_;
  std::string shownStatus_;
  std::optional<std::int64_t> courseShownAt_;
  bool frameTimerSet_ = false;
};

}  // namespace quorvel::ui
