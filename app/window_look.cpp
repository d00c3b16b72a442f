#include "app/window_look.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace. The artwork sits in a
// static library, where nothing else would keep its resource data linked in.
static void InitArtworkResource() { Q_INIT_RESOURCE(quorvel); }

namespace quorvel::app::look {

void LoadArtwork() {
  static const bool loaded = (InitArtworkResource(), true);
  (void)loaded;
}

QFont FontOf(const ui::FontFace& face) {
  QFont font;
  // The style hint makes the font matcher fall back to the system's
  // sans-serif family, not to its default family, when the first is missing.
  font.setFamilies(QStringList{QString::fromUtf8(face.family.data(), static_cast<qsizetype>(face.family.size()))});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(face.pixelHeight);
  font.setWeight(face.bold ? QFont::Bold : QFont::Normal);
  font.setItalic(false);
  return font;
}

QColor FromWindowsColor(std::uint32_t color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace quorvel::app::look
