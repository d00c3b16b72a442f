// What the cartridge operations and the game work need from the front end
// that runs them: the window, a terminal, or a test double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/storage.h"
#include "ops/process_environment.h"
#include "ops/progress.h"
#include "ops/stop.h"

namespace quorvel::ops {

// All calls come from the one thread that runs the operations.
class OperationHost {
 public:
  virtual ~OperationHost() = default;
  // A copy would share the environment of the host it came from, which may
  // be one of that host's members.
  OperationHost(const OperationHost&) = delete;

  // What the process gives the work: the clock, the time of day the log
  // shows, the date stamp, the data folder.
  const ProcessEnvironment& environment() const { return *environment_; }

  // The stop of the work under way. The front end asks for it (Cancel,
  // Ctrl-C, the end of the session); the block loops, the erase wait and the
  // game work's steps read it. Each piece of game work clears it at its
  // start, and so does an operation that runs on its own.
  StopToken& stop() { return stop_; }
  const StopToken& stop() const { return stop_; }

  // The log: appends one whole line and scrolls it into view.
  virtual void AppendLog(std::string_view line) = 0;

  // A phase starts: the window sets its bar to 0 in the phase's colour.
  virtual void BeginPhase(Phase phase) = 0;
  // Before each block of a transfer and after each second of an erase wait.
  virtual void ReportProgress(const Progress& progress) = 0;
  // The phase's loop is over (done, cancelled or failed): the window sets its
  // bar to 100 and clears its status text. A phase stopped before its loop
  // (no cartridge) gets no EndPhase, as the bar then keeps its place.
  virtual void EndPhase(Phase phase) = 0;

  // Handles every pending user event (a click on Cancel among them), then
  // returns. Handlers run from here may re-enter the operations.
  virtual void PumpMessages() = 0;

  // The two control sets. The operations call these only for the outermost
  // operation, so a host need not count nesting itself.
  virtual void ShowBusyControls() = 0;
  virtual void ShowIdleControls() = 0;

  // Modal file dialogs, shown only for an operation whose request names no
  // file: the chosen full path, or nothing when cancelled.
  virtual std::optional<std::string> RunSaveDialog(const std::string& presetFileName) = 0;
  virtual std::optional<std::string> RunOpenDialog() = 0;

  // Returns after one second (a double may return at once). A window handles
  // its user's events meanwhile; the operations still pump after it.
  virtual void SleepOneSecond() = 0;

  // The erase of storage is about to begin its phase (BeginPhase(kErasing)
  // follows): a front end that shows how long the wait takes knows from here
  // which storage's wait it is.
  virtual void EraseBegins(link::Storage storage) { (void)storage; }

  // A stop that comes from outside the event pump (a terminal's Ctrl-C) goes
  // into the token here, as the pump and the one-second sleep pass it on
  // too. Called where the token is read with no pump just before: ahead of
  // Write's erase, which a stop skips, so that a write that will not send its
  // blocks does not wipe the storage first, and before each step of the game
  // work. The windows' stop is a click, which only a pump passes on: they do
  // nothing.
  virtual void CheckStop() {}

  // An erase's wait was cut short by a cancel, and the erase has logged its
  // closing line ("PRG Erasing is done."). A front end may answer with a
  // line of its own that says how far the wait got; the erase logs it next
  // and keeps it as its outcome's line. The windows answer nothing and keep
  // the erase's lines as they stand.
  virtual std::string EraseCutShortLine(link::Storage storage) {
    (void)storage;
    return {};
  }

  // The game work: a step begins, by its name ("verify PRG").
  virtual void StepBegins(const std::string& name) { (void)name; }
  // The game work stopped; line names the step ("Interrupted during: write
  // CHR"). A window logs it (the default); the terminal writes it to
  // standard error.
  virtual void WorkStopped(const std::string& line) { AppendLog(line); }

 protected:
  // The environment must outlive the host.
  explicit OperationHost(const ProcessEnvironment& environment = TheSystemEnvironment()) : environment_(&environment) {}
  // A host assigned another's state (a test double made fresh) keeps its own
  // environment, which may be one of its members.
  OperationHost& operator=(const OperationHost& other) {
    if (this != &other) stop_ = other.stop_;
    return *this;
  }

 private:
  const ProcessEnvironment* environment_;
  StopToken stop_;
};

}  // namespace quorvel::ops
