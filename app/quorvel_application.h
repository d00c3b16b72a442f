// The application object of the window program and its error box.
#pragma once

#include <functional>

#include <QApplication>
#include <QString>

namespace quorvel::app {

// The application: the Fusion style (under which the progress bar takes the
// colour that the operations give it) and the program's icon. An exception
// that escapes an event handler is caught here and shown in the error box;
// the program goes on.
class QuorvelApplication : public QApplication {
  Q_OBJECT

 public:
  // argc and argv must outlive the object, as QApplication requires.
  QuorvelApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// The message of the exception being handled: what() of a std::exception,
// an empty text for any other. Call only inside a catch block.
QString HandledExceptionText();

// The error box: a modal box with the message, captioned with the program's
// name (its file name without folder and extension), one OK button.
void ShowException(const QString& message);

// Runs startUp; an exception that leaves it is shown in the error box.
void RunGuarded(const std::function<void()>& startUp);

}  // namespace quorvel::app
