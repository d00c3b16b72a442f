// The window as the presenter's view, in Qt widgets: the controls' texts and
// states, the log, the bar, the boxes and dialogs, the pump, the frame timer
// and the focus.
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>

#include <optional>
#include <string>
#include <utility>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/window_look.h"

namespace quorvel::app {

using look::FromView;

namespace {

// A path chosen in a dialog, in the form the file routines of the other
// layers take.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

void MainWindow::SetText(std::string_view name, std::string_view text) {
  const QString shown = FromView(text);
  QObject* target = findChild<QObject*>(FromView(name));
  if (target == statusBar_) {
    statusPanel_->setText(shown);
  } else if (auto* label = qobject_cast<QLabel*>(target)) {
    label->setText(shown);
  } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
    button->setText(shown);
  }
}

void MainWindow::SetEnabled(std::string_view name, bool enabled) {
  QObject* target = findChild<QObject*>(FromView(name));
  if (auto* widget = qobject_cast<QWidget*>(target)) {
    widget->setEnabled(enabled);
  } else if (auto* item = qobject_cast<QAction*>(target)) {
    item->setEnabled(enabled);
  }
}

std::string MainWindow::Text(std::string_view name) {
  QObject* target = findChild<QObject*>(FromView(name));
  if (auto* list = qobject_cast<QComboBox*>(target)) return list->currentText().toStdString();
  if (auto* label = qobject_cast<QLabel*>(target)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(target)) return button->text().toStdString();
  return {};
}

bool MainWindow::IsChecked(std::string_view name) {
  auto* box = findChild<QAbstractButton*>(FromView(name));
  return box != nullptr && box->isChecked();
}

int MainWindow::CheckedItem(std::string_view name) {
  auto* group = findChild<QGroupBox*>(FromView(name));
  auto* items = group != nullptr ? group->findChild<QButtonGroup*>() : nullptr;
  return items != nullptr ? items->checkedId() : -1;
}

void MainWindow::AppendToLog(std::string_view line, bool firstLine) {
  QTextCursor end(logView_->document());
  end.movePosition(QTextCursor::End);
  // The empty box has one empty line already, which the first line fills.
  if (!firstLine) end.insertBlock();
  end.insertText(FromView(line));
  QScrollBar* scroll = logView_->verticalScrollBar();
  scroll->setValue(scroll->maximum());
}

void MainWindow::SetBarPosition(int percent) { progressBar_->setValue(percent); }

void MainWindow::PostBarColor(std::uint32_t color) {
  // Queued, as a colour change repaints the whole bar: it shows with the
  // next pass of the event loop.
  QMetaObject::invokeMethod(
      this, [this, color] { ApplyBarColor(color); }, Qt::QueuedConnection);
}

void MainWindow::ApplyBarColor(std::uint32_t color) {
  QPalette palette = progressBar_->palette();
  palette.setColor(QPalette::Highlight, look::FromWindowsColor(color));
  progressBar_->setPalette(palette);
}

void MainWindow::ShowBox(std::string_view caption, std::string_view text) {
  QMessageBox box(QMessageBox::NoIcon, FromView(caption), FromView(text), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // a path or refusal text is never markup
  box.exec();
}

bool MainWindow::AskQuestion(std::string_view caption, std::string_view text) {
  QMessageBox box(QMessageBox::Question, FromView(caption), FromView(text), QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::ShowTabSheet(std::string_view name) {
  if (auto* sheet = findChild<QWidget*>(FromView(name))) pages_->setCurrentWidget(sheet);
}

std::optional<std::string> MainWindow::RunSaveDialog(const std::string& presetFileName) {
  saveDialog_->fileName = QString::fromStdString(presetFileName);
  if (!saveDialog_->Execute()) return std::nullopt;
  return LocalPath(saveDialog_->fileName);
}

std::optional<std::string> MainWindow::RunOpenDialog() {
  if (!openDialog_->Execute()) return std::nullopt;
  return LocalPath(openDialog_->fileName);
}

// Every pump looks: processing Qt's pending events costs little.
void MainWindow::Pump(bool) { QCoreApplication::processEvents(); }

// The second of an erase wait, with the events handled as they come in: a
// click, a key, a tab change or a screen reader's question is answered at
// once, not after the second. The timer only wakes the wait at the second's
// end; a precise one, as a coarse timer may fire a few percent early.
void MainWindow::SleepOneSecond() {
  const std::int64_t end = waitClock() + kWaitStepUs;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  for (std::int64_t left = end - waitClock(); left > 0; left = end - waitClock()) {
    wake.start(static_cast<int>((left + 999) / 1000));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

bool MainWindow::StartFrameTimer(int milliseconds) {
  frameTimer_.start(milliseconds);
  return true;
}

void MainWindow::StopFrameTimer() { frameTimer_.stop(); }

void MainWindow::RememberFocus() {
  // The window's focus widget, also while another window is active: the
  // button clicked, or the one Enter or Space pressed.
  focusBeforeBusy_ = focusWidget();
}

void MainWindow::RestoreFocus() {
  // Given back where it can take the focus again; else the focus stays where
  // the disabled widgets handed it on. An inactive window gets it when it is
  // next activated.
  if (focusBeforeBusy_ != nullptr && focusBeforeBusy_->isEnabled() && focusBeforeBusy_->isVisible())
    focusBeforeBusy_->setFocus(Qt::OtherFocusReason);
  focusBeforeBusy_ = nullptr;
}

// Qt offers no portable way to hold up a log-off; the window does not try.
void MainWindow::HoldSessionEnd(bool) {}

void MainWindow::Close() { close(); }

void MainWindow::CloseLater() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

}  // namespace quorvel::app
