#include "app/quorvel_application.h"

#include <exception>

#include <QIcon>
#include <QMessageBox>

#include "app/window_look.h"

namespace quorvel::app {

QuorvelApplication::QuorvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setStyle(QStringLiteral("Fusion"));
  look::LoadArtwork();
  setWindowIcon(QIcon(QString::fromUtf8(look::kIconResource)));
  // Lets Linux desktops match the window to packaging/quorvel.desktop.
  setDesktopFileName(QStringLiteral("quorvel"));
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(HandledExceptionText());
  }
  return false;
}

QString HandledExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QString();
  }
}

void ShowException(const QString& message) {
  // Not the static QMessageBox::critical: its box guesses whether the text is
  // rich text, and an exception's text is never markup.
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void RunGuarded(const std::function<void()>& startUp) {
  try {
    startUp();
  } catch (...) {
    ShowException(HandledExceptionText());
  }
}

}  // namespace quorvel::app
