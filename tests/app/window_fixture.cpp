/*
 * Gives the window tests one shared Qt application and, for each test, a fresh window over a
 * simulated cartridge. SetUp makes a folder of the test's own and StartWindow builds the window
 * there, with its file dialogs answered from queues. Message boxes and other modal dialogs are
 * noted and closed by a polling timer, so that no test waits for a user. Restart repeats the start
 * within one test and keeps the folder; TearDown destroys the window before it removes the folder.
 */
#include "tests/app/window_fixture.h"

#include <chrono>
#include <fstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include "app/file_dialog.h"
#include "app/quorvel_application.h"

namespace quorvel::app {

namespace {

// One application object for the whole test program, named as the window
// program is, so that its error box carries the program's name.
class QtEnvironment : public ::testing::Environment {
 public:
  // The variables must be set before the application object is built, since Qt chooses its
  // platform plugin during that construction. Values already set from outside are kept.
  void SetUp() override {
    // Offscreen also when the test program is run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The same font on every machine, whichever fonts it has (fonts.conf).
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE")) qputenv("FONTCONFIG_FILE", QUORVEL_TEST_FONTCONFIG);
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // and outlast this function.
    static int argc = 1;
    static char name[] = "quorvel";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QuorvelApplication>(argc, argv);
    // Otherwise a test that closes its window could end the application that the following tests
    // share.
    QApplication::setQuitOnLastWindowClosed(false);
    // Without it every text of the window would have no size at all.
    if (!QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
      ADD_FAILURE() << "The tests' font DejaVu Sans is missing: install fonts-dejavu-core (scripts/install-deps tests)";
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QuorvelApplication> application_;
};

// Registered during static initialization, before the tests run. googletest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Turns "&OK" into "OK", so that tests compare button texts without the mnemonic mark.
QString WithoutAccessKey(QString text) { return text.remove(QLatin1Char('&')); }

}  // namespace

ModalCloser::ModalCloser() {
  // The timer also fires inside the event loop of a modal box, and so can close it while the code
  // that opened it is still waiting.
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, [this] { CloseOpenModal(); });
  poll_.start();
}

void ModalCloser::CloseOpenModal() {
  QWidget* modal = QApplication::activeModalWidget();
  // A box that is not visible yet is left for a later tick.
  if (modal == nullptr || !modal->isVisible()) return;
  SeenBox box;
  box.caption = modal->windowTitle();
  if (auto* message = qobject_cast<QMessageBox*>(modal)) {
    box.text = message->text();
    box.icon = message->icon();
    // Under AutoText Qt itself decides by the content, so the same check is made here: "<b>x</b>"
    // counts as rich text unless the box is set to plain text.
    box.richText = message->textFormat() == Qt::RichText ||
                   (message->textFormat() == Qt::AutoText && Qt::mightBeRichText(message->text()));
    for (QAbstractButton* button : message->buttons()) box.buttons << WithoutAccessKey(button->text());
    seen.push_back(box);
    // Runs while the box is still open, after it was added to the list.
    if (onBox) onBox(box);
    message->buttons().constFirst()->click();
  } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    // For other dialogs only the caption is noted; they are then closed as if cancelled.
    seen.push_back(box);
    if (onBox) onBox(box);
    dialog->reject();
  }
}

// processEvents returns as soon as nothing is pending, so it is called again until the time has
// passed.
void ProcessEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Widgets and menu items share one map, keyed by object name; unnamed ones are skipped. A widget
// also counts as disabled when its parent is.
ControlStates EnabledStates(MainWindow& form) {
  ControlStates states;
  for (QWidget* widget : form.findChildren<QWidget*>())
    if (!widget->objectName().isEmpty()) states[widget->objectName()] = widget->isEnabled();
  for (QAction* item : form.findChildren<QAction*>())
    if (!item->objectName().isEmpty()) states[item->objectName()] = item->isEnabled();
  return states;
}

void WindowTest::SetUp() {
  // The clock's count keeps repeated runs of the same test out of each other's folders.
  dir = std::filesystem::temp_directory_path() /
        ("quorvel-app-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  StartWindow();
}

// The old window is gone before its cartridge is replaced. Hooks set on the cartridge are lost and
// must be set again, while files in the folder and boxes.onBox remain.
void WindowTest::Restart() {
  form.reset();
  QApplication::processEvents();
  cart = testing::SimulatedCartridge();
  boxes.seen.clear();
  saveAnswers.clear();
  openAnswers.clear();
  savePresets.clear();
  openPresets.clear();
  inSaveDialog = nullptr;
  inOpenDialog = nullptr;
  StartWindow();
}

void WindowTest::StartWindow() {
  environment.dataFolder = dir.string();
  form = std::make_unique<MainWindow>(cart, environment);
  auto answer = [](std::deque<std::optional<std::string>>& answers, std::vector<QString>& presets,
                   const std::function<void()>& inside, const QString& offered) -> std::optional<QString> {
    // The offered name is noted and the hook run before the queue is read, so the hook can still
    // queue the answer. An empty queue and a queued nullopt both return no path.
    presets.push_back(offered);
    if (inside) inside();
    if (answers.empty()) return std::nullopt;
    const std::optional<std::string> chosen = answers.front();
    answers.pop_front();
    if (!chosen) return std::nullopt;
    return QString::fromStdString(*chosen);
  };
  Child<FileDialog>("SaveDialog1")->standIn = [this, answer](const QString& offered) {
    return answer(saveAnswers, savePresets, inSaveDialog, offered);
  };
  Child<FileDialog>("OpenDialog1")->standIn = [this, answer](const QString& offered) {
    return answer(openAnswers, openPresets, inOpenDialog, offered);
  };
  form->show();
  QApplication::processEvents();
}

void WindowTest::TearDown() {
  form.reset();
  QApplication::processEvents();
  std::filesystem::remove_all(dir);
}

// A log that ends with a line break gives an empty last entry, and an empty log gives one empty
// entry.
QStringList WindowTest::LogLines() const {
  return Child<QPlainTextEdit>(ui::kLog)->toPlainText().split(QLatin1Char('\n'));
}

QProgressBar* WindowTest::Bar() const { return Child<QProgressBar>(ui::kBar); }

QString WindowTest::StatusText() const { return Child<QLabel>(kStatusPanel)->text(); }

// The index is the button's id in its group, not its place on the screen.
QAbstractButton* WindowTest::StorageItem(int index) const {
  return Child<QGroupBox>(ui::kStorageChoice)->findChild<QButtonGroup*>()->button(index);
}

// The stream is closed on return, so the file is complete when the caller gets its path.
std::string WindowTest::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = PathOf(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::string> WindowTest::FilesInDir() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // The order of a directory iteration is unspecified, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvel::app
