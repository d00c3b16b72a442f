// The window as the operations' host: the log, the course of a phase on the
// progress bar and in the status text, the control sets, the selectors and
// the dialogs.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include <optional>
#include <string>
#include <utility>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/window_look.h"
#include "ops/time_of_day.h"

namespace quorvel {

namespace {

// A path chosen in a dialog, in the form the file routines of the other
// layers take.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The storage that an item of "Storage Type:" stands for; no item checked
// stands for PRG, the item checked at start.
Storage StorageOfItem(int itemIndex) {
  switch (itemIndex) {
    case stChr: return Storage::kChr;
    case stSram: return Storage::kSram;
    default: return Storage::kPrg;
  }
}

}  // namespace

void MainWindow::AppendLog(std::string_view line) {
  QTextCursor end(logView_->document());
  end.movePosition(QTextCursor::End);
  // The empty box has one empty line already, which the first line fills.
  if (logLines_++ > 0) end.insertBlock();
  end.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  QScrollBar* scroll = logView_->verticalScrollBar();
  scroll->setValue(scroll->maximum());
}

void MainWindow::BeginPhase(Phase phase) {
  pendingProgress_ = 0;
  CourseChanged();
  // Queued, as a colour change repaints the whole bar: it shows with the
  // next pass of the event loop.
  const std::uint32_t color = ui::BarColorOf(phase);
  QMetaObject::invokeMethod(
      this, [this, color] { ApplyBarColor(color); }, Qt::QueuedConnection);
}

void MainWindow::ReportProgress(const Progress& progress) {
  pendingProgress_ = ProgressPercent(progress);
  if (std::optional<std::string> status = ui::StatusTextOf(progress)) pendingStatus_ = std::move(*status);
  CourseChanged();
}

void MainWindow::EndPhase(Phase) {
  pendingProgress_ = 100;
  pendingStatus_.clear();
  CourseChanged();
}

void MainWindow::CourseChanged() {
  if (!sinceCourseShown_.isValid() || sinceCourseShown_.elapsed() >= kFrameMs)
    ShowCourse();
  else if (!courseTimer_.isActive())
    courseTimer_.start();
}

void MainWindow::ShowCourse() {
  courseTimer_.stop();
  sinceCourseShown_.start();
  if (progressBar_->value() != pendingProgress_) progressBar_->setValue(pendingProgress_);
  if (shownStatus_ != pendingStatus_) {
    shownStatus_ = pendingStatus_;
    statusPanel_->setText(QString::fromStdString(shownStatus_));
  }
}

void MainWindow::ApplyBarColor(std::uint32_t color) {
  QPalette palette = progressBar_->palette();
  palette.setColor(QPalette::Highlight, look::FromWindowsColor(color));
  progressBar_->setPalette(palette);
}

void MainWindow::PumpMessages() { QCoreApplication::processEvents(); }

void MainWindow::SetOperationControls(bool busy) {
  for (QWidget* button : {detectButton_, readButton_, writeButton_, eraseButton_}) button->setEnabled(!busy);
  for (QAction* item : {detectAction_, readAction_, writeAction_, eraseAction_, convertNesAction_})
    item->setEnabled(!busy);
  cancelButton_->setEnabled(busy);
  cancelAction_->setEnabled(busy);
}

void MainWindow::ShowBusyControls() {
  // The window's focus widget, also while another window is active: the
  // button clicked, or the one Enter or Space pressed.
  focusBeforeBusy_ = focusWidget();
  SetOperationControls(true);
}

void MainWindow::ShowIdleControls() {
  SetOperationControls(false);
  // Given back where it can take the focus again; else the focus stays where
  // the disabled widgets handed it on. An inactive window gets it when it is
  // next activated.
  if (focusBeforeBusy_ != nullptr && focusBeforeBusy_->isEnabled() && focusBeforeBusy_->isVisible())
    focusBeforeBusy_->setFocus(Qt::OtherFocusReason);
  focusBeforeBusy_ = nullptr;
  ShowCourse();
}

Storage MainWindow::SelectedStorage() { return StorageOfItem(storageItems_->checkedId()); }

int MainWindow::SramBank() { return sramBankBox_->currentText().toInt(); }

bool MainWindow::EraseOnWriting() { return eraseOnWritingBox_->isChecked(); }

std::optional<std::string> MainWindow::RunSaveDialog(const std::string& presetFileName) {
  saveDialog_->fileName = QString::fromStdString(presetFileName);
  if (!saveDialog_->Execute()) return std::nullopt;
  return LocalPath(saveDialog_->fileName);
}

std::optional<std::string> MainWindow::RunOpenDialog() {
  if (!openDialog_->Execute()) return std::nullopt;
  return LocalPath(openDialog_->fileName);
}

// The same text as the command line's: Qt's long time format would add the
// time zone, which the system's long time format of Windows does not have.
std::string MainWindow::TimeOfDayText() { return LocalTimeOfDayText(); }

// Blocks the window as the operations expect; they pump after each second.
void MainWindow::SleepOneSecond() { QThread::sleep(1); }

}  // namespace quorvel
