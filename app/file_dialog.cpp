/*
 * Gets one path from standIn or a modal QFileDialog; both branches fill the same optional, and
 * only a filled one changes fileName.
 */
#include "app/file_dialog.h"

#include <QFileDialog>
#include <QStringList>
#include <QWidget>

namespace quorvel::app {

FileDialog::FileDialog(Kind kind, QWidget* window) : QObject(window), kind_(kind), window_(window) {}

bool FileDialog::Execute() {
  std::optional<QString> chosen;
  if (standIn) {
    chosen = standIn(fileName);
  } else {
    QFileDialog dialog(window_);
    if (kind_ == Kind::kSave) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      // AnyFile also takes a name that does not exist yet.
      dialog.setFileMode(QFileDialog::AnyFile);
    } else {
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    // Accepting without a selection counts as a cancel.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().constFirst();
  }
  if (!chosen) return false;
  fileName = *chosen;
  return true;
}

}  // namespace quorvel::app
