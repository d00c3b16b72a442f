// The buttons of the tab "Quorvel": bold text in a colour of their own.
#pragma once

#include <QPushButton>

namespace quorvel::app {

// A push button whose text keeps its colour on any button face: where the
// colour is too close to the face to read (white "Erase" on a light face),
// the text gets a black one-pixel outline. Disabled, it greys out as any button.
class BitButton : public QPushButton {
  Q_OBJECT

 public:
  BitButton(const QString& text, QWidget* parent);

  // The text colour (of the active and inactive states).
  void SetTextColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool NeedsShadow() const;
};

}  // namespace quorvel::app
