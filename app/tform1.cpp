#include "app/tform1.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/window_layout.h"
#include "link/usb/system_platform.h"
#include "ops/time_of_day.h"

namespace quorvel {

namespace {

// The course of a transfer is shown at most this often.
constexpr int kFrameMs = 16;

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A path chosen in a dialog, in the form the file routines of the other
// layers take.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A font that every child takes as it is, instead of merging it with the
// window's font.
QFont Unmerged(QFont font) {
  font.setResolveMask(QFont::AllPropertiesResolved);
  return font;
}

}  // namespace

TForm1::TForm1() : TForm1(usb::CreateSystemPipePlatform(), nullptr) {}

TForm1::TForm1(usb::PipePlatform& platform) : TForm1(nullptr, &platform) {}

TForm1::TForm1(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform)
    : QMainWindow(nullptr),
      ownedPlatform_(std::move(ownedPlatform)),
      link_(platform != nullptr ? *platform : *ownedPlatform_, *this),
      ops_(*this, link_) {
  layout::LoadArtwork();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(FromView(layout::kWindowCaption));
  setWindowIcon(QIcon(FromView(layout::kIconResource)));
  // A single border with the system menu, minimise and close, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(layout::WindowFont());
  QPalette buttonFace = palette();
  buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
  setPalette(buttonFace);

  OpenDialog1 = new FileDialog(FileDialog::Kind::kOpen, this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  SaveDialog1 = new FileDialog(FileDialog::Kind::kSave, this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

  // The client area below the menu bar, of a fixed size; the window takes
  // its size from it and the menu bar.
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Form1Client"));
  client->setFixedSize(layout::kClientWidth, layout::kClientHeight);
  setCentralWidget(client);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  StatusBar1 = new QStatusBar(client);
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFont(Unmerged(QApplication::font(StatusBar1)));
  // The one panel: as the last one it reaches to the right end of the bar,
  // whatever the length of its text. It is placed by hand, since the bar's
  // own layout keeps more room above and below its items than a bar 19
  // pixels high has for a line in the system's font.
  StatusPanel = new QLabel(StatusBar1);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  BuildMenu();
  BuildTabs(client);
  PlaceControls();
  StatusPanel->setGeometry(StatusBar1->rect().adjusted(2, 2, -2, -1));
  ConnectHandlers();

  move(layout::kWindowLeft, layout::kWindowTop);

  courseTimer_.setSingleShot(true);
  courseTimer_.setInterval(kFrameMs);
  connect(&courseTimer_, &QTimer::timeout, this, &TForm1::ShowCourse);
}

TForm1::~TForm1() = default;

void TForm1::BuildMenu() {
  // The captions carry the access keys that the menu gives its items: the
  // first letter of each, all distinct within their menu.
  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  Edit1 = MainMenu1->addMenu(QStringLiteral("&Edit"));
  About1 = MainMenu1->addAction(QStringLiteral("&About"));

  ROM1 = File1->addAction(QStringLiteral("&NEStoBIN"));
  PRGtoUNROM1 = File1->addAction(QStringLiteral("&PRGtoUNROM"));
  N1 = File1->addSeparator();
  Exit1 = File1->addAction(QStringLiteral("&Exit"));

  Detect1 = Edit1->addAction(QStringLiteral("&Detect"));
  Read1 = Edit1->addAction(QStringLiteral("&Read"));
  Write1 = Edit1->addAction(QStringLiteral("&Write"));
  Erase1 = Edit1->addAction(QStringLiteral("&Erase"));
  Cancel1 = Edit1->addAction(QStringLiteral("&Cancel"));
  Cancel1->setEnabled(false);

  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  File1->setObjectName(QStringLiteral("File1"));
  Edit1->setObjectName(QStringLiteral("Edit1"));
  const std::pair<QAction*, const char*> items[] = {
      {About1, "About1"}, {ROM1, "ROM1"},   {PRGtoUNROM1, "PRGtoUNROM1"}, {N1, "N1"},
      {Exit1, "Exit1"},   {Detect1, "Detect1"}, {Read1, "Read1"},       {Write1, "Write1"},
      {Erase1, "Erase1"}, {Cancel1, "Cancel1"}};
  for (const auto& [item, name] : items) {
    item->setObjectName(QString::fromLatin1(name));
    // Keeps macOS from moving "About" and "Exit" into its application menu.
    item->setMenuRole(QAction::NoRole);
  }
}

void TForm1::BuildTabs(QWidget* client) {
  PageControl1 = new QTabWidget(client);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  PageControl1->addTab(TabSheet1, QStringLiteral("Multigame Menu"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Quorvel"));
  PageControl1->setCurrentWidget(TabSheet2);
  // The pages show the window's button face, not the style's lighter pane.
  TabSheet1->setAutoFillBackground(true);
  TabSheet2->setAutoFillBackground(true);

  // Tab "Multigame Menu".
  Button1 = new QPushButton(QStringLiteral("Convert NES to BIN"), TabSheet1);
  Button1->setToolTip(QStringLiteral("For Regular ROMs"));
  Button2 = new QPushButton(QStringLiteral("NROM -> MMC3"), TabSheet1);
  Button2->setToolTip(QStringLiteral("For NSF Music Files"));
  Image1 = new QLabel(TabSheet1);
  Image1->setPixmap(QPixmap(FromView(layout::kPictureResource)));
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Tab "Quorvel".
  RadioGroup1 = new QGroupBox(QStringLiteral("Storage Type:"), TabSheet2);
  RadioGroup1Items = new QButtonGroup(RadioGroup1);
  auto* column = new QVBoxLayout(RadioGroup1);
  column->setContentsMargins(8, 2, 8, 2);
  column->setSpacing(0);
  for (const char* item : {"PRG", "CHR", "SRAM"}) {
    auto* button = new QRadioButton(QString::fromLatin1(item), RadioGroup1);
    RadioGroup1Items->addButton(button, RadioGroup1Items->buttons().size());
    column->addWidget(button);
  }
  RadioGroup1Items->button(stPrg)->setChecked(true);

  Label1 = new QLabel(QStringLiteral("SRAM Bank:"), TabSheet2);
  ComboBox1 = new QComboBox(TabSheet2);
  ComboBox1->setEditable(false);
  for (int bank = 0; bank < kSramBankCount; ++bank) ComboBox1->addItem(QString::number(bank));
  ComboBox1->setCurrentIndex(0);
  CheckBox1 = new QCheckBox(QStringLiteral("Erase on Writing"), TabSheet2);
  CheckBox1->setChecked(true);

  BitBtn1 = new BitButton(QStringLiteral("Detect"), TabSheet2);
  BitBtn2 = new BitButton(QStringLiteral("Read"), TabSheet2);
  BitBtn3 = new BitButton(QStringLiteral("Write"), TabSheet2);
  BitBtn4 = new BitButton(QStringLiteral("Erase"), TabSheet2);
  BitBtn5 = new BitButton(QStringLiteral("Cancel"), TabSheet2);

  Memo1 = new QPlainTextEdit(TabSheet2);
  Memo1->setReadOnly(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setFocusPolicy(Qt::StrongFocus);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  ProgressBar1 = new QProgressBar(TabSheet2);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  // Fusion fills the groove with the base colour, white like the bar of an
  // erase, which would not show; an unthemed Windows bar has a groove of the
  // button face.
  QPalette groove = ProgressBar1->palette();
  groove.setColor(QPalette::Base, groove.color(QPalette::Button));
  ProgressBar1->setPalette(groove);

  const std::pair<QWidget*, const char*> names[] = {
      {StatusBar1, "StatusBar1"}, {PageControl1, "PageControl1"}, {TabSheet1, "TabSheet1"},
      {TabSheet2, "TabSheet2"},   {BitBtn1, "BitBtn1"},           {BitBtn2, "BitBtn2"},
      {BitBtn3, "BitBtn3"},       {BitBtn4, "BitBtn4"},           {BitBtn5, "BitBtn5"},
      {Memo1, "Memo1"},           {ProgressBar1, "ProgressBar1"}, {Image1, "Image1"},
      {Button1, "Button1"},       {Button2, "Button2"},           {RadioGroup1, "RadioGroup1"},
      {ComboBox1, "ComboBox1"},   {Label1, "Label1"},             {CheckBox1, "CheckBox1"}};
  for (const auto& [widget, name] : names) widget->setObjectName(QString::fromLatin1(name));
}

void TForm1::PlaceControls() {
  QWidget* previous = nullptr;
  for (const layout::ControlPlace& place : layout::kControlPlaces) {
    auto* control = findChild<QWidget*>(FromView(place.name));
    Q_ASSERT(control != nullptr);
    if (place.face == layout::Face::kBoldButton) {
      auto* button = qobject_cast<BitButton*>(control);
      Q_ASSERT(button != nullptr);
      button->setFont(layout::BoldButtonFont());
      button->SetTextColour(QColor(QRgb(place.textRgb)));
    }
    switch (place.fit) {
      case layout::Fit::kFixed:
        control->setGeometry(place.left, place.top, place.width, place.height);
        break;
      case layout::Fit::kAtLeastText:
        control->setGeometry(place.left, place.top, std::max(place.width, control->sizeHint().width()),
                             place.height);
        break;
      case layout::Fit::kText:
        control->setGeometry(QRect(QPoint(place.left, place.top), control->sizeHint()));
        break;
    }
    if (place.tabOrder == layout::kNoTabStop) continue;
    // A group takes its place in the chain through its items; a control
    // that never takes focus (the progress bar) keeps its number but is
    // no stop.
    const QList<QRadioButton*> items = control->findChildren<QRadioButton*>();
    QWidgetList stops = items.isEmpty() ? QWidgetList{control} : QWidgetList(items.begin(), items.end());
    for (QWidget* stop : stops) {
      if (stop->focusPolicy() == Qt::NoFocus) continue;
      if (previous != nullptr) setTabOrder(previous, stop);
      previous = stop;
    }
  }
}

void TForm1::ConnectHandlers() {
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  connect(BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
  connect(BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);
  connect(BitBtn5, &QPushButton::clicked, this, &TForm1::BitBtn5Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(About1, &QAction::triggered, this, &TForm1::About1Click);
  connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
  connect(ROM1, &QAction::triggered, this, &TForm1::ROM1Click);
  connect(PRGtoUNROM1, &QAction::triggered, this, &TForm1::PRGtoUNROM1Click);
  connect(Detect1, &QAction::triggered, this, &TForm1::Detect1Click);
  connect(Read1, &QAction::triggered, this, &TForm1::Read1Click);
  connect(Write1, &QAction::triggered, this, &TForm1::Write1Click);
  connect(Erase1, &QAction::triggered, this, &TForm1::Erase1Click);
  connect(Cancel1, &QAction::triggered, this, &TForm1::Cancel1Click);
}

// --- Handlers.

void TForm1::BitBtn1Click() { RunOperation(&CartOperations::Detect); }
void TForm1::BitBtn2Click() { RunOperation(&CartOperations::Read); }
void TForm1::BitBtn3Click() { RunOperation(&CartOperations::Write); }
void TForm1::BitBtn4Click() { RunOperation(&CartOperations::Erase); }
void TForm1::BitBtn5Click() { ops_.Cancel(); }

void TForm1::About1Click() { ShowMessageBox(QStringLiteral("About"), QStringLiteral("Quorvel Software")); }
void TForm1::Exit1Click() { close(); }

// The forwarders run the button's handler whether or not the button is
// enabled: the menu item's own state is the only guard.
void TForm1::ROM1Click() { Button1Click(); }
void TForm1::PRGtoUNROM1Click() { Button2Click(); }
void TForm1::Detect1Click() { BitBtn1Click(); }
void TForm1::Read1Click() { BitBtn2Click(); }
void TForm1::Write1Click() { BitBtn3Click(); }
void TForm1::Erase1Click() { BitBtn4Click(); }
void TForm1::Cancel1Click() { BitBtn5Click(); }

void TForm1::Button1Click() { RunConverter(&convert::ConvertNesToBin); }
void TForm1::Button2Click() { RunConverter(&convert::ExpandNromToMmc3); }

void TForm1::RunOperation(Operation operation) {
  // A close asked for while the operation ran is carried out once the
  // outermost operation is over, also when it ended by an exception.
  struct CloseWhenDone {
    TForm1& form;
    ~CloseWhenDone() {
      if (!form.closeRequested_ || form.ops_.Running()) return;
      form.closeRequested_ = false;
      QMetaObject::invokeMethod(&form, [window = &form] { window->close(); }, Qt::QueuedConnection);
    }
  } closeWhenDone{*this};
  (ops_.*operation)();
}

void TForm1::RunConverter(Converter converter) {
  if (!OpenDialog1->Execute()) return;
  if (const std::optional<convert::Refusal> refusal = converter(LocalPath(OpenDialog1->fileName)))
    ShowMessageBox(FromView(convert::kRefusalCaption), QString::fromStdString(refusal->text));
}

void TForm1::ShowMessageBox(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // a path or refusal text is never markup
  box.exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (ops_.Running()) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// --- OperationHost.

void TForm1::AppendLog(std::string_view line) {
  QTextCursor end(Memo1->document());
  end.movePosition(QTextCursor::End);
  // The empty box has one empty line already, which the first line fills.
  if (logLines_++ > 0) end.insertBlock();
  end.insertText(FromView(line));
  QScrollBar* scroll = Memo1->verticalScrollBar();
  scroll->setValue(scroll->maximum());
}

void TForm1::SetStatusText(std::string_view text) {
  pendingStatus_.assign(text);
  CourseChanged();
}

void TForm1::SetProgress(int position) {
  pendingProgress_ = position;
  CourseChanged();
}

void TForm1::CourseChanged() {
  if (!sinceCourseShown_.isValid() || sinceCourseShown_.elapsed() >= kFrameMs)
    ShowCourse();
  else if (!courseTimer_.isActive())
    courseTimer_.start();
}

void TForm1::ShowCourse() {
  courseTimer_.stop();
  sinceCourseShown_.start();
  if (ProgressBar1->value() != pendingProgress_) ProgressBar1->setValue(pendingProgress_);
  if (shownStatus_ != pendingStatus_) {
    shownStatus_ = pendingStatus_;
    StatusPanel->setText(QString::fromStdString(shownStatus_));
  }
}

void TForm1::SetBarColor(std::uint32_t color) {
  QMetaObject::invokeMethod(this, [this, color] { ApplyBarColor(color); }, Qt::QueuedConnection);
}

void TForm1::ApplyBarColor(std::uint32_t color) {
  // Windows colour values are laid out 0x00BBGGRR.
  const QColor bar(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                   static_cast<int>((color >> 16) & 0xFF));
  QPalette palette = ProgressBar1->palette();
  palette.setColor(QPalette::Highlight, bar);
  ProgressBar1->setPalette(palette);
}

void TForm1::PumpMessages() { QCoreApplication::processEvents(); }

void TForm1::SetOperationControls(bool busy) {
  for (QWidget* button : {BitBtn1, BitBtn2, BitBtn3, BitBtn4}) button->setEnabled(!busy);
  for (QAction* item : {Detect1, Read1, Write1, Erase1, ROM1}) item->setEnabled(!busy);
  BitBtn5->setEnabled(busy);
  Cancel1->setEnabled(busy);
}

void TForm1::ShowBusyControls() { SetOperationControls(true); }

void TForm1::ShowIdleControls() {
  SetOperationControls(false);
  ShowCourse();
}

TStorageType TForm1::StorageType() {
  const int index = RadioGroup1Items->checkedId();
  return index == stChr ? stChr : index == stSram ? stSram : stPrg;
}

int TForm1::SramBank() { return ComboBox1->currentText().toInt(); }

bool TForm1::EraseOnWriting() { return CheckBox1->isChecked(); }

std::optional<std::string> TForm1::RunSaveDialog(const std::string& presetFileName) {
  SaveDialog1->fileName = QString::fromStdString(presetFileName);
  if (!SaveDialog1->Execute()) return std::nullopt;
  return LocalPath(SaveDialog1->fileName);
}

std::optional<std::string> TForm1::RunOpenDialog() {
  if (!OpenDialog1->Execute()) return std::nullopt;
  return LocalPath(OpenDialog1->fileName);
}

// The same text as the command line's: Qt's long time format would add the
// time zone, which the system's long time format of Windows does not have.
std::string TForm1::TimeOfDayText() { return LocalTimeOfDayText(); }

// Blocks the window as the operations expect; they pump after each second.
void TForm1::SleepOneSecond() { QThread::sleep(1); }

}  // namespace quorvel
