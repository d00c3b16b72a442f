/*
 * Paints one owner-drawn button in layers, from the frame and face to the caption and the focus
 * rectangle. The item's state bits choose the variant, and the box, one pixel smaller while
 * focused, places all that follows. The caption is read from the button's window at each draw.
 */
#include "win32/bit_button.h"

#include <cstdlib>
#include <string>

namespace quorvel::win32 {

namespace {

// The weights 3, 6 and 1 add up to 10, so the result stays within 0 to 255: pure green gives 153.
int Lightness(COLORREF colour) { return (GetRValue(colour) * 3 + GetGValue(colour) * 6 + GetBValue(colour)) / 10; }

void DrawCaption(HDC dc, const std::wstring& text, RECT box, COLORREF colour) {
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

RECT Shifted(RECT box, int dx, int dy) {
  OffsetRect(&box, dx, dy);
  return box;
}

}  // namespace

COLORREF FromRgb(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void DrawBitButton(const DRAWITEMSTRUCT& item, HFONT font, COLORREF colour) {
  HDC dc = item.hDC;
  RECT box = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;

  if (focused) {
    // The default button's one-pixel black frame around the bevel.
    FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&box, -1, -1);
  }
  if (pressed) {
    FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONPUSH);
  }

  const int length = GetWindowTextLengthW(item.hwndItem);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item.hwndItem, text.data(), length + 1)));

  const HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  RECT caption = pressed ? Shifted(box, 1, 1) : box;
  if (disabled) {
    // The highlight goes first, so that the grey text covers it except at its lower right edges.
    DrawCaption(dc, text, Shifted(caption, 1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawCaption(dc, text, caption, GetSysColor(COLOR_GRAYTEXT));
  } else {
    // On a face of lightness 240, white (255) differs by 15 and gets the outline; black differs by
    // 240 and does not.
    if (std::abs(Lightness(colour) - Lightness(GetSysColor(COLOR_BTNFACE))) < 64) {
      for (const POINT offset : {POINT{0, -1}, POINT{-1, 0}, POINT{1, 0}, POINT{0, 1}})
        DrawCaption(dc, text, Shifted(caption, offset.x, offset.y), RGB(0x60, 0x60, 0x60));
    }
    DrawCaption(dc, text, caption, colour);
  }
  // The caller's font must not stay selected, since a font in use by a DC cannot be deleted.
  SelectObject(dc, oldFont);

  if (focused) {
    RECT focus = box;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

}  // namespace quorvel::win32
