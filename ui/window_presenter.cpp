#include "ui/window_presenter.h"

#include <charconv>
#include <chrono>
#include <iterator>
#include <utility>

#include "convert/converters.h"
#include "ui/presenter_parts.h"

namespace quorvel::ui {

using link::Storage;
using ops::CartOperations;
using ops::OperationRequest;
using ops::Phase;
using ops::Progress;
using ops::ProgressPercent;

namespace {

Command CommandOf(std::string_view name) {
  if (const Control* control = FindControl(name)) return control->command;
  if (const MenuItem* item = FindMenuItem(name)) return item->command;
  return Command::kNone;
}

}  // namespace

WindowPresenter::Parts::Parts(WindowPresenter& host, std::unique_ptr<usb::PipePlatform> owned,
                              usb::PipePlatform* platform)
    : ownedPlatform(std::move(owned)),
      link(platform != nullptr ? *platform : *ownedPlatform),
      vault(host.environment().VaultFolder(), host.environment()),
      ops(host, link) {
  ops.SetVault(&vault);
}

WindowPresenter::WindowPresenter(WindowView& view, usb::PipePlatform& platform,
                                 const ops::ProcessEnvironment& environment)
    : WindowPresenter(view, nullptr, &platform, environment) {}

WindowPresenter::WindowPresenter(WindowView& view, std::unique_ptr<usb::PipePlatform> platform,
                                 const ops::ProcessEnvironment& environment)
    : WindowPresenter(view, std::move(platform), nullptr, environment) {}

WindowPresenter::WindowPresenter(WindowView& view, std::unique_ptr<usb::PipePlatform> owned,
                                 usb::PipePlatform* platform, const ops::ProcessEnvironment& environment)
    : ops::OperationHost(environment),
      view_(view),
      parts_(std::make_unique<Parts>(*this, std::move(owned), platform)) {}

WindowPresenter::~WindowPresenter() = default;

CartOperations& WindowPresenter::Operations() { return parts_->ops; }

std::int64_t WindowPresenter::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(environment().Now().time_since_epoch()).count();
}

bool WindowPresenter::Busy() const { return parts_->ops.Running() || stepsRunning_; }

// --- Commands.

bool WindowPresenter::Activate(std::string_view name) {
  const Command command = CommandOf(name);
  if (command == Command::kNone) return false;
  Run(command);
  return true;
}

void WindowPresenter::Run(Command command) {
  switch (command) {
    case Command::kNone: return;
    case Command::kDetect: OnDetect(); return;
    case Command::kRead: OnRead(); return;
    case Command::kWrite: OnWrite(); return;
    case Command::kErase: OnErase(); return;
    case Command::kCancel: OnCancel(); return;
    case Command::kConvertNesToBin: OnConvertNesToBin(); return;
    case Command::kExpandNromToMmc3: OnExpandNromToMmc3(); return;
    case Command::kAbout: OnAbout(); return;
    case Command::kExit: OnExit(); return;
    case Command::kOpenGame: OnOpenGame(); return;
    case Command::kFlashGame: OnFlashGame(); return;
    case Command::kDumpGame: OnDumpGame(); return;
    case Command::kBackUpSaves: OnBackUpSaves(); return;
    case Command::kRestoreSaves: OnRestoreSaves(); return;
    case Command::kBlankCheck: OnBlankCheck(); return;
    case Command::kIdentify: OnIdentify(); return;
  }
}

void WindowPresenter::OnDetect() {
  RunWork([this] { (void)parts_->ops.Detect(); });
}
void WindowPresenter::OnRead() {
  RunWork([this] { view_.ReadEnded(parts_->ops.Read(RequestFromSelectors()).result == ops::Result::kDone); });
}
void WindowPresenter::OnWrite() {
  RunOperation([](CartOperations& ops, const OperationRequest& request) { return ops.WriteFile(request).outcome; });
}
void WindowPresenter::OnErase() {
  RunOperation([](CartOperations& ops, const OperationRequest& request) { return ops.Erase(request); });
}
// Game work stops before its next step also when the cancel comes between
// two steps, where no operation runs to see it.
void WindowPresenter::OnCancel() { stop().Request(ops::StopReason::kCancel); }
void WindowPresenter::OnConvertNesToBin() { RunConverter(&convert::ConvertNesToBin); }
void WindowPresenter::OnExpandNromToMmc3() { RunConverter(&convert::ExpandNromToMmc3); }
void WindowPresenter::OnAbout() { view_.ShowBox("About", "Quorvel Software"); }
void WindowPresenter::OnExit() { view_.Close(); }

void WindowPresenter::RunOperation(Operation operation) {
  // The selectors as the command starts: the operation goes by them to its
  // end. The outcome is in the log already, in the operation's own lines.
  RunWork([this, operation] { (void)operation(parts_->ops, RequestFromSelectors()); });
}

void WindowPresenter::RunWork(const std::function<void()>& work) {
  // A close asked for while the work ran is carried out once the outermost
  // work is over, also when it ended by an exception.
  struct CloseWhenDone {
    WindowPresenter& presenter;
    ~CloseWhenDone() {
      if (!presenter.closeRequested_ || presenter.Busy()) return;
      presenter.closeRequested_ = false;
      presenter.view_.CloseLater();
    }
  } closeWhenDone{*this};
  work();
}

void WindowPresenter::RunConverter(Converter converter) {
  const std::optional<std::string> image = view_.RunOpenDialog();
  if (!image) return;
  if (const std::optional<convert::Refusal> refusal = converter(*image))
    view_.ShowBox(convert::kRefusalCaption, refusal->text);
}

bool WindowPresenter::MayClose() {
  if (!Busy()) return true;
  closeRequested_ = true;
  return false;
}

void WindowPresenter::EndSession() {
  if (!Busy()) return;
  stop().Request(ops::StopReason::kSessionEnd);
  closeRequested_ = true;
}

// --- The log.

void WindowPresenter::AppendLog(std::string_view line) {
  view_.AppendToLog(line, logEmpty_);
  logEmpty_ = false;
}

// --- A phase's course on the bar and in the status text.

void WindowPresenter::BeginPhase(Phase phase) {
  queueLookDue_ = true;
  pendingProgress_ = 0;
  CourseChanged();
  // Posted, as a colour change repaints the whole bar.
  view_.PostBarColor(BarColorOf(phase));
}

void WindowPresenter::ReportProgress(const Progress& progress) {
  pendingProgress_ = ProgressPercent(progress);
  if (std::optional<std::string> status = StatusTextOf(progress)) pendingStatus_ = std::move(*status);
  CourseChanged();
}

void WindowPresenter::EndPhase(Phase) {
  pendingProgress_ = 100;
  pendingStatus_.clear();
  CourseChanged();
}

void WindowPresenter::CourseChanged() {
  if (!courseShownAt_ || NowMs() - *courseShownAt_ >= kFrameMs) {
    ShowCourse();
  } else if (!frameTimerSet_) {
    frameTimerSet_ = view_.StartFrameTimer(kFrameMs);
  }
}

void WindowPresenter::ShowCourse() {
  if (frameTimerSet_) view_.StopFrameTimer();
  frameTimerSet_ = false;
  courseShownAt_ = NowMs();
  if (shownProgress_ != pendingProgress_) {
    shownProgress_ = pendingProgress_;
    view_.SetBarPosition(shownProgress_);
  }
  if (shownStatus_ != pendingStatus_) {
    shownStatus_ = pendingStatus_;
    view_.SetText(kStatusBar, shownStatus_);
  }
}

// --- The event pump.

void WindowPresenter::PumpMessages() {
  const bool mayDefer = busy_ && !queueLookDue_;
  queueLookDue_ = false;
  view_.Pump(mayDefer);
}

// --- The control sets.

void WindowPresenter::SetOperationControls(bool busy) {
  const auto apply = [this, busy](std::string_view name, WhenBusy whenBusy) {
    if (whenBusy == WhenBusy::kUnchanged) return;
    view_.SetEnabled(name, busy == (whenBusy == WhenBusy::kEnabled));
  };
  for (const Control& control : kControls) apply(control.name, control.whenBusy);
  for (const MenuItem& item : kMenuItems) apply(item.name, item.whenBusy);
}

void WindowPresenter::ShowBusyControls() {
  busy_ = true;
  queueLookDue_ = true;
  // Each step of a work begins an operation; the window is busy already.
  if (stepsRunning_) return;
  // Before the busy state disables the control that has the focus.
  view_.RememberFocus();
  SetOperationControls(true);
  view_.HoldSessionEnd(true);
}

void WindowPresenter::ShowIdleControls() {
  // A step has ended, and the work goes on: busy until its last step.
  if (stepsRunning_) {
    ShowCourse();
    return;
  }
  busy_ = false;
  view_.HoldSessionEnd(false);
  SetOperationControls(false);
  view_.RestoreFocus();
  ShowCourse();
}

// --- The selectors.

OperationRequest WindowPresenter::RequestFromSelectors() {
  OperationRequest request;
  // No item checked stands for PRG, the item checked at start.
  constexpr Storage kByItem[] = {Storage::kPrg, Storage::kChr, Storage::kSram};
  static_assert(std::size(kByItem) == std::size(kStorageItems));
  const int item = view_.CheckedItem(kStorageChoice);
  request.storage = item >= 0 && item < static_cast<int>(std::size(kByItem)) ? kByItem[item] : Storage::kPrg;
  const std::string text = view_.Text(kSramBankChoice);
  std::from_chars(text.data(), text.data() + text.size(), request.sramBank);
  request.eraseOnWriting = view_.IsChecked(kEraseOnWritingBox);
  return request;
}

// --- The dialogs, the clock and the wait.

std::optional<std::string> WindowPresenter::RunSaveDialog(const std::string& presetFileName) {
  return view_.RunSaveDialog(presetFileName);
}

std::optional<std::string> WindowPresenter::RunOpenDialog() { return view_.RunOpenDialog(); }

// The view handles events during the second; the operations pump after it,
// and that pump looks at the queue.
void WindowPresenter::SleepOneSecond() {
  view_.SleepOneSecond();
  queueLookDue_ = true;
}

}  // namespace quorvel::ui
