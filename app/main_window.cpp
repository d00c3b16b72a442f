#include "app/main_window.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/window_look.h"
#include "link/usb/system_platform.h"

namespace quorvel::app {

using look::FromView;

namespace {

// A font that every child takes as it is, instead of merging it with the
// window's font.
QFont Unmerged(QFont font) {
  font.setResolveMask(QFont::AllPropertiesResolved);
  return font;
}

}  // namespace

MainWindow::MainWindow() : MainWindow(usb::CreateSystemPipePlatform(), nullptr, ops::TheSystemEnvironment()) {}

MainWindow::MainWindow(usb::PipePlatform& platform, const ops::ProcessEnvironment& environment)
    : MainWindow(nullptr, &platform, environment) {}

MainWindow::MainWindow(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform,
                       const ops::ProcessEnvironment& environment)
    : QMainWindow(nullptr), presenter_(*this, std::move(ownedPlatform), platform, environment) {
  look::LoadArtwork();
  setObjectName(FromView(ui::kWindowName));
  setWindowTitle(FromView(ui::kWindowCaption));
  setWindowIcon(QIcon(FromView(look::kIconResource)));
  // A single border with the system menu, minimise and close, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(look::FontOf(ui::kWindowFont));
  QPalette buttonFace = palette();
  buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
  setPalette(buttonFace);

  openDialog_ = new FileDialog(FileDialog::Kind::kOpen, this);
  openDialog_->setObjectName(QStringLiteral("OpenDialog1"));
  saveDialog_ = new FileDialog(FileDialog::Kind::kSave, this);
  saveDialog_->setObjectName(QStringLiteral("SaveDialog1"));

  // The client area below the menu bar, of a fixed size; the window takes
  // its size from it and the menu bar.
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Form1Client"));
  client->setFixedSize(ui::kClientWidth, ui::kClientHeight);
  setCentralWidget(client);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  BuildMenu();
  BuildControls(client);
  PlaceControls();
  ConnectHandlers();

  move(ui::kWindowLeft, ui::kWindowTop);
  setAcceptDrops(true);

  clock_.start();
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { presenter_.OnFrameTimer(); });
}

MainWindow::~MainWindow() = default;

template <typename Widget>
Widget* MainWindow::Built(std::string_view name) const {
  auto* widget = findChild<Widget*>(FromView(name));
  Q_ASSERT(widget != nullptr);
  return widget;
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(FromView(ui::kMenuBar));
  std::map<std::string_view, QMenu*> menus;
  for (const ui::MenuItem& item : ui::kMenuItems) {
    const QString text = QString::fromStdString(ui::MenuTextWithAccessKey(item));
    QAction* action = nullptr;
    if (item.parent == ui::kMenuBar) {
      const bool opensMenu = std::any_of(std::begin(ui::kMenuItems), std::end(ui::kMenuItems),
                                         [&item](const ui::MenuItem& other) { return other.parent == item.name; });
      if (opensMenu) {
        QMenu* menu = bar->addMenu(text);
        menu->setObjectName(FromView(item.name));
        menus[item.name] = menu;
        continue;
      }
      action = bar->addAction(text);
    } else {
      QMenu* menu = menus.at(item.parent);
      action = item.separator ? menu->addSeparator() : menu->addAction(text);
    }
    action->setObjectName(FromView(item.name));
    action->setEnabled(item.enabledAtStart);
    // Keeps macOS from moving "About" and "Exit" into its application menu.
    action->setMenuRole(QAction::NoRole);
  }
}

void MainWindow::BuildControls(QWidget* client) {
  // The table lists parents before their children.
  std::map<std::string_view, QWidget*> parents{{ui::kWindowName, client}};
  for (const ui::Control& control : ui::kControls) {
    QWidget* widget = CreateControl(control, parents.at(control.parent));
    widget->setObjectName(FromView(control.name));
    if (!control.hint.empty()) widget->setToolTip(FromView(control.hint));
    parents[control.name] = widget;
  }

  pages_ = Built<QTabWidget>(ui::kTabs);
  pages_->setCurrentWidget(Built<QWidget>(ui::kShownTabSheet));
  statusBar_ = Built<QStatusBar>(ui::kStatusBar);
  statusPanel_ = Built<QLabel>(kStatusPanel);
  logView_ = Built<QPlainTextEdit>(ui::kLog);
  progressBar_ = Built<QProgressBar>(ui::kBar);
}

namespace {

QStatusBar* NewStatusBar(QWidget* parent) {
  auto* bar = new QStatusBar(parent);
  bar->setSizeGripEnabled(false);
  bar->setFont(Unmerged(QApplication::font(bar)));
  // The one panel: as the last one it reaches to the right end of the bar,
  // whatever the length of its text. It is placed by hand, since the bar's
  // own layout keeps more room above and below its items than a bar 19
  // pixels high has for a line in the system's font.
  auto* panel = new QLabel(bar);
  panel->setObjectName(FromView(kStatusPanel));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return bar;
}

QGroupBox* NewRadioGroup(const QString& caption, QWidget* parent) {
  auto* group = new QGroupBox(caption, parent);
  auto* items = new QButtonGroup(group);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(8, 2, 8, 2);
  column->setSpacing(0);
  for (const std::string_view item : ui::kStorageItems) {
    auto* button = new QRadioButton(FromView(item), group);
    items->addButton(button, static_cast<int>(items->buttons().size()));
    column->addWidget(button);
  }
  items->button(ui::kStorageSelectedAtStart)->setChecked(true);
  return group;
}

QPlainTextEdit* NewMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo->setFocusPolicy(Qt::StrongFocus);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

QProgressBar* NewProgressBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  // Fusion fills the groove with the base colour, white like the bar of an
  // erase, which would not show; an unthemed Windows bar has a groove of the
  // button face.
  QPalette groove = bar->palette();
  groove.setColor(QPalette::Base, groove.color(QPalette::Button));
  bar->setPalette(groove);
  return bar;
}

}  // namespace

QWidget* MainWindow::CreateControl(const ui::Control& control, QWidget* parent) {
  const QString caption = FromView(control.caption);
  switch (control.kind) {
    case ui::Kind::kTabControl: return new QTabWidget(parent);
    case ui::Kind::kTabSheet: {
      auto* page = new QWidget;
      qobject_cast<QTabWidget*>(parent)->addTab(page, caption);
      // The pages show the window's button face, not the style's lighter pane.
      page->setAutoFillBackground(true);
      return page;
    }
    case ui::Kind::kStatusBar: return NewStatusBar(parent);
    case ui::Kind::kPushButton: {
      // Enter presses the focused button, as Space does (outside a dialog a
      // button takes only Space unless it is an auto-default one).
      auto* button = new QPushButton(caption, parent);
      button->setAutoDefault(true);
      return button;
    }
    case ui::Kind::kBitButton: {
      auto* button = new BitButton(caption, parent);
      button->setAutoDefault(true);
      button->setFont(look::FontOf(ui::kBoldButtonFont));
      button->SetTextColour(QColor(QRgb(control.textRgb)));
      return button;
    }
    case ui::Kind::kRadioGroup: return NewRadioGroup(caption, parent);
    case ui::Kind::kDropDownList: {
      auto* list = new QComboBox(parent);
      list->setEditable(false);
      if (!control.firstItem.empty()) list->addItem(FromView(control.firstItem));
      for (int bank = 0; bank < ui::kSramBankItems; ++bank) list->addItem(QString::number(bank));
      list->setCurrentIndex(0);
      return list;
    }
    case ui::Kind::kCheckBox: {
      auto* box = new QCheckBox(caption, parent);
      box->setChecked(control.checkedAtStart);
      return box;
    }
    case ui::Kind::kLabel: return new QLabel(caption, parent);
    case ui::Kind::kMemo: return NewMemo(parent);
    case ui::Kind::kProgressBar: return NewProgressBar(parent);
    case ui::Kind::kImage: {
      auto* image = new QLabel(parent);
      image->setPixmap(QPixmap(FromView(look::kPictureResource)));
      image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return image;
    }
  }
  Q_UNREACHABLE();
}

void MainWindow::PlaceControls() {
  QWidget* previous = nullptr;
  for (const ui::Control& place : ui::kControls) {
    // A tab sheet fills its tab control, and takes its place among the tabs.
    if (place.kind == ui::Kind::kTabSheet) continue;
    auto* control = Built<QWidget>(place.name);
    switch (place.fit) {
      case ui::Fit::kFixed: control->setGeometry(place.left, place.top, place.width, place.height); break;
      case ui::Fit::kAtLeastText:
        control->setGeometry(place.left, place.top, std::max(place.width, control->sizeHint().width()), place.height);
        break;
      case ui::Fit::kText: control->setGeometry(QRect(QPoint(place.left, place.top), control->sizeHint())); break;
    }
    if (place.tabOrder == ui::kNoTabStop) continue;
    // A group takes its place in the chain through its items; a control
    // that never takes focus (the progress bar) keeps its number but is
    // no stop.
    QWidgetList stops{control};
    if (place.kind == ui::Kind::kRadioGroup) {
      const QList<QRadioButton*> items = control->findChildren<QRadioButton*>();
      stops = QWidgetList(items.begin(), items.end());
    }
    for (QWidget* stop : stops) {
      if (stop->focusPolicy() == Qt::NoFocus) continue;
      if (previous != nullptr) setTabOrder(previous, stop);
      previous = stop;
    }
  }
  statusPanel_->setGeometry(statusBar_->rect().adjusted(2, 2, -2, -1));
}

void MainWindow::ConnectHandlers() {
  // A menu item runs its command whether or not the button is enabled: the
  // item's own state is its only guard.
  for (const ui::Control& control : ui::kControls) {
    if (control.command == ui::Command::kNone) continue;
    connect(Built<QPushButton>(control.name), &QPushButton::clicked, this,
            [this, command = control.command] { presenter_.Run(command); });
  }
  for (const ui::MenuItem& item : ui::kMenuItems) {
    if (item.command == ui::Command::kNone) continue;
    connect(Built<QAction>(item.name), &QAction::triggered, this,
            [this, command = item.command] { presenter_.Run(command); });
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!presenter_.MayClose()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::TakeArguments(int argc, const char* const* argv) {
  if (argc > 1) presenter_.OpenGivenGame(argv[1]);
}

namespace {

// The first file of a drag that carries files, as the file routines of the
// other layers take a path; nothing for a drag of anything else.
std::optional<std::string> DraggedFile(const QMimeData* data) {
  if (data == nullptr) return std::nullopt;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
  return std::nullopt;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (DraggedFile(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const std::optional<std::string> file = DraggedFile(event->mimeData());
  if (!file) return;
  event->acceptProposedAction();
  // Taken once the drop has ended: the box of a refusal must not hold up
  // the program the file was dragged from.
  QMetaObject::invokeMethod(
      this, [this, path = *file] { presenter_.OpenGivenGame(path); }, Qt::QueuedConnection);
}

}  // namespace quorvel::app
