// The window's file dialogs, OpenDialog1 and SaveDialog1.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class QWidget;

namespace quorvel::app {

// A modal file dialog that keeps the file name last chosen in it and offers
// it again at its next use. It sets nothing beyond the toolkit's defaults:
// no title, no filter, no default extension, no start folder.
class FileDialog : public QObject {
  Q_OBJECT

 public:
  enum class Kind { kOpen, kSave };

  // The dialog belongs to window, which it is shown over.
  FileDialog(Kind kind, QWidget* window);

  // Shows the dialog with fileName preset. When the user confirms, the
  // chosen full path replaces fileName and the result is true; on cancel
  // fileName stays as it was and the result is false.
  bool Execute();

  Kind kind() const { return kind_; }

  // The preset, and after a confirmed Execute the chosen path.
  QString fileName;

  // When set, Execute asks this in place of showing a dialog (tests and the
  // benchmark answer the dialogs with it): it is given fileName and returns
  // the chosen path, or nothing for a cancel.
  std::function<std::optional<QString>(const QString& fileName)> standIn;

 private:
  Kind kind_;
  QWidget* window_;
};

}  // namespace quorvel::app
