/*
 * Paints a push button whose caption stays readable on a face of similar lightness: each paint
 * compares the two palette colours, then either leaves the work to QPushButton or draws the bevel,
 * outlined caption and focus frame itself.
 */
#include "app/bit_button.h"

#include <cmath>

#include <QPalette>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace quorvel::app {

BitButton::BitButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void BitButton::SetTextColour(const QColor& colour) {
  QPalette text = palette();
  // The Disabled group is left alone, so a disabled button keeps the grey of its palette.
  text.setColor(QPalette::Active, QPalette::ButtonText, colour);
  text.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
  setPalette(text);
}

bool BitButton::NeedsShadow() const {
  const QPalette& colours = palette();
  const double text = colours.color(QPalette::ButtonText).lightnessF();
  const double face = colours.color(QPalette::Button).lightnessF();
  // Lightness runs from 0 to 1: white text (1.0) on a face of 0.9 differs by 0.1 and gets the
  // outline, black text (0.0) does not.
  return isEnabled() && std::abs(text - face) < 0.25;
}

void BitButton::paintEvent(QPaintEvent* event) {
  if (!NeedsShadow()) {
    QPushButton::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  // The text is drawn over a black outline of itself, one pixel wide: a grey
  // one around white text would read as the caption of a disabled button.
  QStyleOptionButton outline = option;
  outline.palette.setColor(QPalette::ButtonText, Qt::black);
  for (const QPoint offset : {QPoint(0, -1), QPoint(-1, 0), QPoint(1, 0), QPoint(0, 1)}) {
    outline.rect = option.rect.translated(offset);
    painter.drawControl(QStyle::CE_PushButtonLabel, outline);
  }
  // Drawn last, so that the coloured text covers the black copies where they overlap.
  painter.drawControl(QStyle::CE_PushButtonLabel, option);

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace quorvel::app
