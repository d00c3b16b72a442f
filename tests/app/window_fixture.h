// The real window over the simulated cartridge, offscreen, with its file
// dialogs answered from a script and every modal box recorded and closed.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/main_window.h"
#include "app/window_look.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quorvel::app {

// What a modal box showed before it was closed.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;    // the buttons' texts, without access-key marks
  bool richText = false;  // whether the text is shown as rich text (markup rendered)
};

// Closes every modal dialog as soon as it opens: a message box through its
// first button (as a user would), any other dialog by rejecting it. Lives as
// long as a test, so that no box can hang it.
class ModalCloser {
 public:
  ModalCloser();
  std::vector<SeenBox> seen;
  // Runs while the box is open, before it is closed.
  std::function<void(const SeenBox&)> onBox;

 private:
  void CloseOpenModal();
  QTimer poll_;
};

// Handles the pending events for about the given time.
void ProcessEventsFor(int milliseconds);

// The enabled state of every control and menu item, by name.
using ControlStates = std::map<QString, bool>;
ControlStates EnabledStates(MainWindow& form);

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  // A new window over a new cartridge, with empty scripts and records, for a
  // test that runs several cases.
  void Restart();

  void StartWindow();

  // The window's control or menu item of that role (ui::kReadButton), or its
  // dialog ("SaveDialog1"); fails the test when there is none.
  template <typename T>
  T* Child(std::string_view name) const {
    T* child = form->findChild<T*>(look::FromView(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QProgressBar* Bar() const;
  QString StatusText() const;
  // The item of "Storage Type:" with that index (TStorageType).
  QAbstractButton* StorageItem(int index) const;
  // The window as the operations see it.
  ops::OperationHost& Host() const { return form->Presenter(); }

  // The log as its lines; a log that ends with an empty line ends with "".
  QStringList LogLines() const;
  std::string PathOf(const std::string& name) const { return (dir / name).string(); }
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::string> FilesInDir() const;

  testing::SimulatedCartridge cart;
  // Its data folder is dir: the vault and the flash records go there.
  testing::FakeEnvironment environment;
  std::unique_ptr<MainWindow> form;
  ModalCloser boxes;
  std::filesystem::path dir;

  // Dialog answers, taken from the front; an empty queue cancels. Every
  // dialog shown records the file name it was offered.
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<QString> savePresets;
  std::vector<QString> openPresets;
  // Runs inside the dialog, while the operation that asked waits for it.
  std::function<void()> inSaveDialog;
  std::function<void()> inOpenDialog;
};

}  // namespace quorvel::app
