// The main window: its components, its handlers, and the Qt side of the
// operation frame (the log, the status text, the progress bar, the control
// sets, the selectors and the dialogs that the operations use).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "convert/converters.h"
#include "link/cart_link.h"
#include "link/usb/pipe_platform.h"
#include "ops/cart_operations.h"
#include "ops/operation_host.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace quorvel {

class BitButton;
class FileDialog;

class TForm1 : public QMainWindow, public OperationHost {
  Q_OBJECT

 public:
  // The window over this system's cartridge backend.
  TForm1();
  // The window over the given backend (tests pass the simulated cartridge);
  // the backend must outlive the window.
  explicit TForm1(usb::PipePlatform& platform);
  ~TForm1() override;

  // --- The components, in declaration order. The window owns them all.
  FileDialog* OpenDialog1;
  FileDialog* SaveDialog1;
  QStatusBar* StatusBar1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QMenu* Edit1;
  QAction* About1;
  QAction* ROM1;
  QAction* N1;
  QAction* Exit1;
  QAction* Detect1;
  QAction* Read1;
  QAction* Write1;
  QAction* Erase1;
  QAction* Cancel1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  BitButton* BitBtn1;
  BitButton* BitBtn2;
  BitButton* BitBtn3;
  BitButton* BitBtn4;
  BitButton* BitBtn5;
  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar1;
  QLabel* Image1;
  QPushButton* Button1;
  QPushButton* Button2;
  QAction* PRGtoUNROM1;
  QGroupBox* RadioGroup1;
  QComboBox* ComboBox1;
  QLabel* Label1;
  QCheckBox* CheckBox1;

  // The items of RadioGroup1 ("PRG", "CHR", "SRAM"), with their item index
  // as id.
  QButtonGroup* RadioGroup1Items;
  // The one panel of StatusBar1, which holds the status text.
  QLabel* StatusPanel;

  // --- The handlers, in declaration order.
  void BitBtn1Click();  // Detect
  void BitBtn2Click();  // Read
  void BitBtn3Click();  // Write
  void BitBtn4Click();  // Erase
  void About1Click();
  void Exit1Click();
  void BitBtn5Click();  // Cancel
  void ROM1Click();
  void Detect1Click();
  void Read1Click();
  void Write1Click();
  void Erase1Click();
  void Cancel1Click();
  void Button1Click();  // Convert NES to BIN
  void Button2Click();  // NROM -> MMC3
  void PRGtoUNROM1Click();

  CartOperations& Operations() { return ops_; }

  // --- OperationHost.
  void AppendLog(std::string_view line) override;
  void SetStatusText(std::string_view text) override;
  void SetProgress(int position) override;
  void SetBarColor(std::uint32_t color) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  TStorageType StorageType() override;
  int SramBank() override;
  bool EraseOnWriting() override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  std::string TimeOfDayText() override;
  void SleepOneSecond() override;

 protected:
  // Ignored while an operation runs; the window then closes once the
  // outermost operation has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs over platform, or over ownedPlatform when platform is null.
  TForm1(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform);

  void BuildMenu();
  void BuildTabs(QWidget* client);
  void PlaceControls();
  void ConnectHandlers();

  using Operation = bool (CartOperations::*)();
  void RunOperation(Operation operation);
  using Converter = std::optional<convert::Refusal> (*)(const std::string& imagePath);
  void RunConverter(Converter converter);
  void ShowMessageBox(const QString& caption, const QString& text);

  void SetOperationControls(bool busy);
  void CourseChanged();
  void ShowCourse();
  void ApplyBarColor(std::uint32_t color);

  std::unique_ptr<usb::PipePlatform> ownedPlatform_;
  CartLink link_;
  CartOperations ops_;

  bool closeRequested_ = false;
  int logLines_ = 0;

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
