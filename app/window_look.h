// What the Qt window adds to the toolkit-free layout table (ui/): its names and
// texts as QStrings, its fonts as QFonts, its artwork as resources, and
// Windows colour values as QColors.
#pragma once

#include <cstdint>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QString>

#include "ui/window_layout.h"

namespace quorvel::app::look {

// A text or name of the table (UTF-8) as a QString: a control's role gives
// the object name to find it by.
inline QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline constexpr std::string_view kIconResource = ":/quorvel/icon.png";
inline constexpr std::string_view kPictureResource = ":/quorvel/picture.png";

// Makes the icon and the picture available under their resource names; call
// before the first use of either (any number of times).
void LoadArtwork();

// The face as a font. Where its family is missing, the system's sans-serif
// font of the same pixel size stands in.
QFont FontOf(const ui::FontFace& face);

// A Windows colour value, laid out 0x00BBGGRR.
QColor FromWindowsColor(std::uint32_t color);

}  // namespace quorvel::app::look
