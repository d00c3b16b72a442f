// The five buttons of the tab "Quorvel": push buttons whose bold captions
// each have a colour of their own, which only owner drawing can give them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quorvel::win32 {

// A Windows colour value (0x00BBGGRR) of a colour given as 0xRRGGBB.
COLORREF FromRgb(std::uint32_t rgb);

// Draws a BS_OWNERDRAW button as a classic push button with its caption in
// font and colour: raised, or sunken with the caption shifted while pressed;
// the focus rectangle and the dark default frame while focused; the embossed
// grey caption while disabled. A caption too close to the button face (the
// white "Erase") gets a thin dark outline so that it stays readable.
void DrawBitButton(const DRAWITEMSTRUCT& item, HFONT font, COLORREF colour);

}  // namespace quorvel::win32
