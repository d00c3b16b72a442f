// The main window: its controls, built from the layout table (ui/), its
// handlers, and the Qt side of the operations (window_host.cpp: the log, the
// status text, the progress bar, the control sets, the selectors and the
// dialogs that the operations use).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "convert/converters.h"
#include "link/cart_link.h"
#include "link/storage.h"
#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/operation_host.h"
#include "ops/outcome.h"
#include "ops/progress.h"
#include "ui/window_layout.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace quorvel {

class BitButton;
class FileDialog;

// The items of "Storage Type:" by their index in the group.
enum TStorageType : int { stPrg = 0, stChr = 1, stSram = 2 };

// The widgets carry their component names ("BitBtn2", "Memo1", ...) as object
// names; tests and tools find them by these.
class MainWindow : public QMainWindow, public OperationHost {
  Q_OBJECT

 public:
  // The window over this system's cartridge backend.
  MainWindow();
  // The window over the given backend (tests pass the simulated cartridge);
  // the backend must outlive the window.
  explicit MainWindow(usb::PipePlatform& platform);
  ~MainWindow() override;

  CartOperations& Operations() { return ops_; }

 public slots:
  // The buttons of the tab "Quorvel" and their menu items.
  void onDetect();
  void onRead();
  void onWrite();
  void onErase();
  // Only asks the running operation to stop at its next check.
  void onCancel();
  // The buttons of the tab "Multigame Menu" and their menu items.
  void onConvertNes();
  void onNromToMmc3();
  void onAbout();
  void onExit();

 protected:
  // Ignored while an operation runs; the window then closes once the
  // outermost operation has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  // --- OperationHost (window_host.cpp).
  void AppendLog(std::string_view line) override;
  void BeginPhase(Phase phase) override;
  void ReportProgress(const Progress& progress) override;
  void EndPhase(Phase phase) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  Storage SelectedStorage() override;
  int SramBank() override;
  bool EraseOnWriting() override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  std::string TimeOfDayText() override;
  void SleepOneSecond() override;

  // Runs over platform, or over ownedPlatform when platform is null.
  MainWindow(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform);

  void BuildMenu();
  void BuildControls(QWidget* client);
  QWidget* CreateControl(const ui::Control& control, QWidget* parent);
  void PlaceControls();
  void ConnectHandlers();
  // The built control of that name, as the type its role needs.
  template <typename Widget>
  Widget* Built(std::string_view name) const;

  using Operation = Outcome (*)(CartOperations& ops);
  void RunOperation(Operation operation);
  using Converter = std::optional<convert::Refusal> (*)(const std::string& imagePath);
  void RunConverter(Converter converter);
  void ShowMessageBox(const QString& caption, const QString& text);

  void SetOperationControls(bool busy);
  void CourseChanged();
  void ShowCourse();
  void ApplyBarColor(std::uint32_t color);

  // --- The controls. The window owns them all.
  FileDialog* openDialog_ = nullptr;
  FileDialog* saveDialog_ = nullptr;

  QMenu* fileMenu_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QAction* convertNesAction_ = nullptr;
  QAction* nromToMmc3Action_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* detectAction_ = nullptr;
  QAction* readAction_ = nullptr;
  QAction* writeAction_ = nullptr;
  QAction* eraseAction_ = nullptr;
  QAction* cancelAction_ = nullptr;

  QTabWidget* pages_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  // The one panel of the status bar, which holds the status text.
  QLabel* statusPanel_ = nullptr;

  // Tab "Multigame Menu".
  QPushButton* convertNesButton_ = nullptr;
  QPushButton* nromToMmc3Button_ = nullptr;

  // Tab "Quorvel".
  BitButton* detectButton_ = nullptr;
  BitButton* readButton_ = nullptr;
  BitButton* writeButton_ = nullptr;
  BitButton* eraseButton_ = nullptr;
  BitButton* cancelButton_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QGroupBox* storageGroup_ = nullptr;
  // The items of the storage group, with their item index (TStorageType) as id.
  QButtonGroup* storageItems_ = nullptr;
  QComboBox* sramBankBox_ = nullptr;
  QCheckBox* eraseOnWritingBox_ = nullptr;

  // --- The operations.
  std::unique_ptr<usb::PipePlatform> ownedPlatform_;
  CartLink link_;
  CartOperations ops_;

  // The widget that had the focus when the window turned busy: the busy state
  // disables it (a disabled widget hands the focus on), and the idle state
  // gives the focus back to it.
  QPointer<QWidget> focusBeforeBusy_;

  bool closeRequested_ = false;
  int logLines_ = 0;

  // The course of a transfer is shown at most this often.
  static constexpr int kFrameMs = 16;
  // The progress and the status text change every block of a transfer, far
  // more often than the screen can show; they reach the widgets at most once
  // a frame, and always at the end of an operation.
  int pendingProgress_ = 0;
  std::string pendingStatus_;
  std::string shownStatus_;
  QElapsedTimer sinceCourseShown_;
  QTimer courseTimer_;
};

}  // namespace quorvel
