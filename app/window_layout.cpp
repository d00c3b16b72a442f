#include "app/window_layout.h"

#include <algorithm>

#include <QStringList>
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace. The artwork sits in a
// static library, where nothing else would keep its resource data linked in.
static void InitArtworkResource() { Q_INIT_RESOURCE(quorvel); }

namespace quorvel::layout {

void LoadArtwork() {
  static const bool loaded = (InitArtworkResource(), true);
  (void)loaded;
}

const ControlPlace* FindPlace(std::string_view name) {
  const auto* row = std::find_if(std::begin(kControlPlaces), std::end(kControlPlaces),
                                 [name](const ControlPlace& place) { return place.name == name; });
  return row == std::end(kControlPlaces) ? nullptr : row;
}

QFont WindowFont() {
  QFont font;
  // The style hint makes the font matcher fall back to the system's
  // sans-serif family, not to its default family, when the first is missing.
  font.setFamilies(QStringList{QStringLiteral("MS Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QFont BoldButtonFont() {
  QFont font = WindowFont();
  font.setPixelSize(13);
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace quorvel::layout
