// The window as laid out: every control read back from the real window.
#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "app/bit_button.h"
#include "app/file_dialog.h"
#include "app/window_look.h"
#include "testing/window_expectations.h"
#include "tests/app/window_fixture.h"
#include "ui/window_layout.h"

namespace quorvel::app {
namespace {

constexpr int kNone = -1;

// How a control's width may follow its text where the stand-in font sets it
// wider than "MS Sans Serif" would.
enum class Width { kExact, kAtLeastText, kOfText };

struct ExpectedControl {
  std::string_view name;
  const char* className;
  std::string_view parent;  // the nearest component above it; ui::kWindowName for the client area
  QRect geometry;           // null: placed by its parent
  int tabOrder;             // within its parent; kNone: not in the tab order
  std::string_view caption;
  std::optional<QRgb> textColour = std::nullopt;  // with the bold button font
  Width width = Width::kExact;
};

// The Qt class the window builds for each kind of control.
const char* ClassOf(ui::Kind kind) {
  switch (kind) {
    case ui::Kind::kTabControl: return "QTabWidget";
    case ui::Kind::kTabSheet: return "QWidget";
    case ui::Kind::kStatusBar: return "QStatusBar";
    case ui::Kind::kPushButton: return "QPushButton";
    case ui::Kind::kBitButton: return "quorvel::app::BitButton";
    case ui::Kind::kRadioGroup: return "QGroupBox";
    case ui::Kind::kDropDownList: return "QComboBox";
    case ui::Kind::kCheckBox: return "QCheckBox";
    case ui::Kind::kLabel: return "QLabel";
    case ui::Kind::kMemo: return "QPlainTextEdit";
    case ui::Kind::kProgressBar: return "QProgressBar";
    case ui::Kind::kImage: return "QLabel";
  }
  return "";
}

// What the window must show for each row of the layout table. A tab sheet is
// placed by its tab control and takes its place among the tabs, not in the
// focus chain.
std::vector<ExpectedControl> ExpectedControls() {
  std::vector<ExpectedControl> rows;
  for (const ui::Control& control : ui::kControls) {
    const bool sheet = control.kind == ui::Kind::kTabSheet;
    ExpectedControl row{control.name,
                        ClassOf(control.kind),
                        control.parent,
                        sheet ? QRect() : QRect(control.left, control.top, control.width, control.height),
                        sheet ? kNone : control.tabOrder,
                        control.caption};
    if (control.kind == ui::Kind::kBitButton) row.textColour = QRgb(control.textRgb);
    row.width = control.fit == ui::Fit::kText          ? Width::kOfText
                : control.fit == ui::Fit::kAtLeastText ? Width::kAtLeastText
                                                       : Width::kExact;
    rows.push_back(row);
  }
  return rows;
}

const std::vector<ExpectedControl> kControls = ExpectedControls();

class WindowLayoutTest : public WindowTest {
 protected:
  QWidget* Control(std::string_view name) { return form->findChild<QWidget*>(look::FromView(name)); }

  // The nearest widget above this one that is a component (or the client
  // area), skipping the widgets that Qt puts in between.
  QString ParentName(QWidget* widget) {
    for (QWidget* above = widget->parentWidget(); above != nullptr; above = above->parentWidget()) {
      if (above == form->centralWidget()) return look::FromView(ui::kWindowName);
      for (const ExpectedControl& row : kControls)
        if (above->objectName() == look::FromView(row.name)) return above->objectName();
    }
    return QString();
  }

  QString Caption(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    const int tab = Child<QTabWidget>(ui::kTabs)->indexOf(widget);
    if (tab >= 0) return Child<QTabWidget>(ui::kTabs)->tabText(tab);
    return QString();
  }
};

TEST_F(WindowLayoutTest, EveryControlReadsBackAsLaidOut) {
  const QColor plainButtonText = QApplication::palette().color(QPalette::ButtonText);
  for (const ExpectedControl& row : kControls) {
    SCOPED_TRACE(row.name);
    QWidget* widget = Control(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), row.className);
    EXPECT_EQ(ParentName(widget), look::FromView(row.parent));
    EXPECT_EQ(Caption(widget), look::FromView(row.caption));
    EXPECT_TRUE(widget->isEnabled());

    if (!row.geometry.isNull()) {
      const QRect actual = widget->geometry();
      EXPECT_EQ(actual.topLeft(), row.geometry.topLeft());
      EXPECT_EQ(actual.height(), row.width == Width::kOfText ? widget->sizeHint().height() : row.geometry.height());
      switch (row.width) {
        case Width::kExact: EXPECT_EQ(actual.width(), row.geometry.width()); break;
        case Width::kAtLeastText:
          EXPECT_EQ(actual.width(), std::max(row.geometry.width(), widget->sizeHint().width()));
          break;
        case Width::kOfText: EXPECT_EQ(actual.width(), widget->sizeHint().width()); break;
      }
    }

    const QFont font = widget->font();
    if (row.textColour) {
      EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::ButtonText), QColor(*row.textColour));
      EXPECT_EQ(widget->palette().color(QPalette::Inactive, QPalette::ButtonText), QColor(*row.textColour));
      EXPECT_EQ(font.weight(), QFont::Bold);
      EXPECT_EQ(font.pixelSize(), 13);
    } else {
      EXPECT_EQ(widget->palette().color(QPalette::ButtonText), plainButtonText);
      EXPECT_EQ(font.weight(), QFont::Normal);
    }
    if (row.name != std::string_view(ui::kStatusBar) && !row.textColour) {
      EXPECT_EQ(font.pixelSize(), 11);
      EXPECT_EQ(font.families().value(0), QStringLiteral("MS Sans Serif"));
    }
  }
}

TEST_F(WindowLayoutTest, TabOrderRunsThroughEachParentInItsOrder) {
  // The focus chain, each stop named by its component (a radio item by its
  // group), repeats collapsed.
  std::map<QString, std::vector<QString>> orderByParent;
  QWidget* widget = form.get();
  do {
    widget = widget->nextInFocusChain();
    if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
    QWidget* component = qobject_cast<QRadioButton*>(widget) ? widget->parentWidget() : widget;
    for (const ExpectedControl& row : kControls) {
      if (component->objectName() != look::FromView(row.name) || row.tabOrder == kNone) continue;
      std::vector<QString>& order = orderByParent[look::FromView(row.parent)];
      if (order.empty() || order.back() != component->objectName()) order.push_back(component->objectName());
    }
  } while (widget != form.get());

  // The progress bar keeps its number but never takes focus.
  EXPECT_EQ(Bar()->focusPolicy(), Qt::NoFocus);
  std::map<QString, std::vector<QString>> expected;
  int stops = 0;
  for (const ExpectedControl& row : kControls) stops = std::max(stops, row.tabOrder + 1);
  for (int tab = 0; tab < stops; ++tab)
    for (const ExpectedControl& row : kControls)
      if (row.tabOrder == tab && row.name != std::string_view(ui::kBar))
        expected[look::FromView(row.parent)].push_back(look::FromView(row.name));
  EXPECT_EQ(orderByParent, expected);

  // The three storage items take focus in their order.
  std::vector<QString> items;
  widget = form.get();
  do {
    widget = widget->nextInFocusChain();
    if (qobject_cast<QRadioButton*>(widget)) items.push_back(qobject_cast<QRadioButton*>(widget)->text());
  } while (widget != form.get());
  EXPECT_EQ(items, (std::vector<QString>{"PRG", "CHR", "SRAM"}));
}

TEST_F(WindowLayoutTest, TabKeyWalksTheShownTabInItsOrder) {
  QApplication::setActiveWindow(form.get());
  Child<QTabWidget>(ui::kTabs)->setFocus();
  std::vector<QString> walked;
  for (int i = 0; i < 11; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    walked.push_back(qobject_cast<QRadioButton*>(focus) ? look::FromView(ui::kStorageChoice) : focus->objectName());
  }
  // The radio items form one stop, as in any exclusive group; after the last
  // stop the tab bar takes focus again.
  std::vector<QString> expected;
  for (const std::string_view stop :
       {ui::kDetectButton, ui::kReadButton, ui::kWriteButton, ui::kEraseButton, ui::kCancelButton, ui::kLog,
        ui::kStorageChoice, ui::kSramBankChoice, ui::kEraseOnWritingBox, std::string_view("qt_tabwidget_tabbar"),
        ui::kDetectButton})
    expected.push_back(look::FromView(stop));
  EXPECT_EQ(walked, expected);
}

TEST_F(WindowLayoutTest, WindowHasItsCaptionPlaceSizeAndLook) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Quorvel"));
  EXPECT_EQ(form->pos(), QPoint(372, 231));

  // The client area lies below the menu bar and is 538 by 333.
  const int menuHeight = form->menuBar()->height();
  EXPECT_GT(menuHeight, 0);
  EXPECT_EQ(form->centralWidget()->geometry(), QRect(0, menuHeight, 538, 333));
  EXPECT_EQ(form->size(), QSize(538, menuHeight + 333));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "not resizable";

  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);

  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
  EXPECT_EQ(Child<QWidget>(ui::kQuorvelTab)->palette().color(QPalette::Window),
            form->palette().color(QPalette::Button));
  EXPECT_TRUE(Child<QWidget>(ui::kQuorvelTab)->autoFillBackground());

  const QFont font = form->font();
  EXPECT_EQ(font.families().value(0), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_EQ(font.styleHint(), QFont::SansSerif) << "the stand-in is a sans-serif font";
  EXPECT_EQ(QFontInfo(Child<QPlainTextEdit>(ui::kLog)->font()).pixelSize(), 11);

  // The status bar keeps the system's font.
  QStatusBar* statusBar = Child<QStatusBar>(ui::kStatusBar);
  EXPECT_EQ(statusBar->font().family(), QApplication::font(statusBar).family());
  EXPECT_EQ(statusBar->font().pointSizeF(), QApplication::font(statusBar).pointSizeF());

  EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(32, 32)));
  const QImage icon = form->windowIcon().pixmap(32, 32).toImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
}

TEST_F(WindowLayoutTest, MenuHoldsItsItemsInOrder) {
  struct Item {
    std::string_view name;
    const char* caption;  // with its access-key mark
  };
  const std::vector<Item> barItems = {{ui::kFileMenu, "&File"}, {ui::kEditMenu, "&Edit"}, {ui::kAboutItem, "&About"}};
  const std::map<std::string_view, std::vector<Item>> menus = {
      {ui::kFileMenu,
       {{ui::kNesToBinItem, "&NEStoBIN"},
        {ui::kNromToMmc3Item, "&PRGtoUNROM"},
        {ui::kFileSeparator, ""},
        {ui::kExitItem, "&Exit"}}},
      {ui::kEditMenu,
       {{ui::kDetectItem, "&Detect"},
        {ui::kReadItem, "&Read"},
        {ui::kWriteItem, "&Write"},
        {ui::kEraseItem, "&Erase"},
        {ui::kCancelItem, "&Cancel"}}},
  };

  EXPECT_EQ(Child<QMenuBar>(ui::kMenuBar), form->menuBar());
  EXPECT_EQ(Child<QMenuBar>(ui::kMenuBar)->objectName(), look::FromView(ui::kMenuBar));
  const QList<QAction*> bar = Child<QMenuBar>(ui::kMenuBar)->actions();
  ASSERT_EQ(bar.size(), static_cast<qsizetype>(barItems.size()));
  for (std::size_t i = 0; i < barItems.size(); ++i) {
    SCOPED_TRACE(barItems[i].name);
    QAction* item = bar[static_cast<qsizetype>(i)];
    EXPECT_EQ(item->text(), QLatin1String(barItems[i].caption));
    QMenu* menu = item->menu();
    const auto found = menus.find(barItems[i].name);
    if (found == menus.end()) {
      EXPECT_EQ(menu, nullptr) << "a command with no submenu";
      EXPECT_EQ(item->objectName(), look::FromView(barItems[i].name));
      continue;
    }
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), look::FromView(barItems[i].name));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(found->second.size()));
    for (std::size_t j = 0; j < found->second.size(); ++j) {
      const Item& expected = found->second[j];
      QAction* action = actions[static_cast<qsizetype>(j)];
      SCOPED_TRACE(expected.name);
      EXPECT_EQ(action->objectName(), look::FromView(expected.name));
      EXPECT_EQ(action->isSeparator(), std::string_view(expected.caption).empty());
      if (!action->isSeparator()) {
        EXPECT_EQ(action->text(), QLatin1String(expected.caption));
      }
      EXPECT_TRUE(action->shortcut().isEmpty());
      EXPECT_FALSE(action->isCheckable());
      EXPECT_TRUE(action->icon().isNull());
      EXPECT_EQ(action->isEnabled(), expected.name != std::string_view(ui::kCancelItem));
    }
  }
}

TEST_F(WindowLayoutTest, SelectorsAndBoxesStartAsStored) {
  // Tabs: "Multigame Menu", "Quorvel", which is shown, and "Game".
  ASSERT_EQ(Child<QTabWidget>(ui::kTabs)->count(), 3);
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->widget(0), Child<QWidget>(ui::kMultigameTab));
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->widget(1), Child<QWidget>(ui::kQuorvelTab));
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->widget(2), Child<QWidget>(ui::kGameTab));
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->tabText(2), "Game");
  EXPECT_EQ(Child<QTabWidget>(ui::kTabs)->currentWidget(), Child<QWidget>(ui::kQuorvelTab));

  // Storage type: PRG, CHR, SRAM in one column, PRG chosen, index from the group.
  const QList<QRadioButton*> items = Child<QGroupBox>(ui::kStorageChoice)->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(items[i]->group(), nullptr);
    EXPECT_EQ(items[i]->group()->id(items[i]), i);
    if (i > 0) {
      EXPECT_GT(items[i]->y(), items[i - 1]->y());
    }
  }
  EXPECT_EQ(items[0]->group()->checkedId(), 0);
  EXPECT_TRUE(items[0]->group()->exclusive());

  // The bank list: "0" to "31", "0" chosen, no typing.
  ASSERT_EQ(Child<QComboBox>(ui::kSramBankChoice)->count(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Child<QComboBox>(ui::kSramBankChoice)->itemText(i), QString::number(i));
  EXPECT_EQ(Child<QComboBox>(ui::kSramBankChoice)->currentText(), QStringLiteral("0"));
  EXPECT_FALSE(Child<QComboBox>(ui::kSramBankChoice)->isEditable());

  EXPECT_TRUE(Child<QCheckBox>(ui::kEraseOnWritingBox)->isChecked());

  // The options of the tab "Game", and its bank list: "All banks" chosen,
  // then "0" to "31", no typing.
  for (const auto& [name, ticked] : testing::kGameOptionsAtStart)
    EXPECT_EQ(Child<QCheckBox>(name)->isChecked(), ticked) << name;
  auto* banks = Child<QComboBox>(ui::kSavesBankChoice);
  const std::vector<std::string> bankItems = testing::SavesBankItems();
  ASSERT_EQ(banks->count(), static_cast<int>(bankItems.size()));
  for (int i = 0; i < banks->count(); ++i) EXPECT_EQ(banks->itemText(i).toStdString(), bankItems[i]);
  EXPECT_EQ(banks->currentIndex(), 0);
  EXPECT_FALSE(banks->isEditable());

  // The log: read-only, wrapping at its width, vertical scroll bar only, empty.
  EXPECT_TRUE(Child<QPlainTextEdit>(ui::kLog)->isReadOnly());
  EXPECT_EQ(Child<QPlainTextEdit>(ui::kLog)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(Child<QPlainTextEdit>(ui::kLog)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Child<QPlainTextEdit>(ui::kLog)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(Child<QPlainTextEdit>(ui::kLog)->toPlainText().isEmpty());

  EXPECT_EQ(Bar()->minimum(), 0);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_FALSE(Bar()->isTextVisible());

  // The picture at its own size, in 24-bit colour.
  const QPixmap picture = Child<QLabel>(ui::kPicture)->pixmap();
  EXPECT_EQ(picture.size(), QSize(90, 107));
  EXPECT_FALSE(picture.hasAlphaChannel());
  EXPECT_FALSE(Child<QLabel>(ui::kPicture)->hasScaledContents());

  // Dialogs: not widgets of the window, empty file names.
  EXPECT_EQ(Child<FileDialog>("OpenDialog1")->objectName(), QStringLiteral("OpenDialog1"));
  EXPECT_EQ(Child<FileDialog>("SaveDialog1")->objectName(), QStringLiteral("SaveDialog1"));
  EXPECT_EQ(Child<FileDialog>("OpenDialog1")->kind(), FileDialog::Kind::kOpen);
  EXPECT_EQ(Child<FileDialog>("SaveDialog1")->kind(), FileDialog::Kind::kSave);
  EXPECT_TRUE(Child<FileDialog>("OpenDialog1")->fileName.isEmpty());
}

TEST_F(WindowLayoutTest, OnlyTheTwoConverterButtonsHaveTooltips) {
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->metaObject()->className());
    if (widget == Child<QPushButton>(ui::kNesToBinButton))
      EXPECT_EQ(widget->toolTip(), QStringLiteral("For Regular ROMs"));
    else if (widget == Child<QPushButton>(ui::kNromToMmc3Button))
      EXPECT_EQ(widget->toolTip(), QStringLiteral("For NSF Music Files"));
    else
      EXPECT_TRUE(widget->toolTip().isEmpty());
  }
  // Menus would show their items' texts as tips.
  for (QMenu* menu : {Child<QMenu>(ui::kFileMenu), Child<QMenu>(ui::kEditMenu)}) EXPECT_FALSE(menu->toolTipsVisible());
}

TEST_F(WindowLayoutTest, StatusPanelSpansTheWholeBar) {
  EXPECT_EQ(Child<QLabel>(kStatusPanel)->parentWidget(), Child<QStatusBar>(ui::kStatusBar));
  EXPECT_TRUE(StatusText().isEmpty());
  // A text far longer than 50 pixels keeps the panel as wide as the bar.
  const QString longText(200, QLatin1Char('x'));
  Child<QLabel>(kStatusPanel)->setText(longText);
  ProcessEventsFor(50);
  EXPECT_EQ(StatusText(), longText);
  EXPECT_GE(Child<QLabel>(kStatusPanel)->width(), Child<QStatusBar>(ui::kStatusBar)->width() - 12);
  EXPECT_EQ(Child<QStatusBar>(ui::kStatusBar)->geometry(), QRect(0, 314, 538, 19)) << "the bar does not grow";
}

// The bar of an erase is white: it shows only on a groove of another colour,
// the button face, as on an unthemed Windows progress bar.
TEST_F(WindowLayoutTest, EraseBarShowsOnAGrooveOfTheButtonFace) {
  const QColor face = form->palette().color(QPalette::Button);
  ASSERT_NE(face, QColor(Qt::white));
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    EXPECT_EQ(Bar()->palette().color(group, QPalette::Base), face) << "colour group " << group;

  Host().BeginPhase(ops::Phase::kErasing);
  Host().ReportProgress({ops::Phase::kErasing, 1, 2});
  ProcessEventsFor(50);
  const QImage shot = Bar()->grab().toImage();
  const int middle = shot.height() / 2;
  EXPECT_EQ(shot.pixelColor(shot.width() * 3 / 4, middle), face) << "the empty groove";
  const QColor bar = shot.pixelColor(shot.width() / 4, middle);
  EXPECT_GT(bar.lightness(), face.lightness()) << "the white bar stands out from the groove";
}

// The white caption of "Erase" has a black outline: a grey one reads as the
// caption of a disabled button.
TEST_F(WindowLayoutTest, EraseCaptionIsOutlinedInBlack) {
  auto darkestInCaption = [](QWidget* button) {
    const QImage shot = button->grab().toImage();
    // Inside the bevel, where only the face and the caption are drawn.
    int darkest = 255;
    for (int y = 6; y < shot.height() - 6; ++y)
      for (int x = 6; x < shot.width() - 6; ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
  };
  EXPECT_LE(darkestInCaption(Child<BitButton>(ui::kEraseButton)), 16);
  EXPECT_EQ(Child<BitButton>(ui::kEraseButton)->palette().color(QPalette::ButtonText), QColor(Qt::white));

  // Disabled, it greys out as the other buttons do, with no outline.
  Child<BitButton>(ui::kEraseButton)->setEnabled(false);
  EXPECT_GT(darkestInCaption(Child<BitButton>(ui::kEraseButton)), 16);
}

}  // namespace
}  // namespace quorvel::app
