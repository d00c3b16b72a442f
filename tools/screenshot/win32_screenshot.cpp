// quorvel-screenshot.exe DIR: shows the window as the program shows it at
// start and writes a BMP of each tab, frame and menu included, into DIR, as
// the screen shows it. Run it under Wine's X11 driver on a display (Xvfb);
// scripts/screenshot does, and turns the BMPs into PNGs.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/simulated_cartridge.h"
#include "win32/main_window.h"

namespace {

void PumpFor(quorvel::win32::MainWindow& form, DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (GetTickCount64() < end) {
    form.Presenter().PumpMessages();
    Sleep(10);
  }
}

// Writes the screen's pixels under rect as a 24-bit BMP.
bool SaveScreen(const RECT& rect, const std::string& path) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-screenshot DIR\n");
    return 2;
  }
  quorvel::testing::SimulatedCartridge cart;
  quorvel::win32::MainWindow form(cart);
  form.Show();
  SetForegroundWindow(form.Handle());
  HWND pages = form.Find(quorvel::ui::kTabs);
  const char* const files[] = {"tab1-multigame-menu.bmp", "tab2-quorvel.bmp", "tab3-game.bmp"};
  int status = 0;
  for (int tab = 0; tab < static_cast<int>(std::size(files)); ++tab) {
    // As a click on the tab does: select it, then tell the window.
    SendMessageW(pages, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
    NMHDR change{pages, static_cast<UINT_PTR>(GetDlgCtrlID(pages)), static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(form.Handle(), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    PumpFor(form, 700);
    RECT rect{};
    GetWindowRect(form.Handle(), &rect);
    const std::string path = std::string(argv[1]) + "\\" + files[tab];
    if (!SaveScreen(rect, path)) {
      std::fprintf(stderr, "quorvel-screenshot: cannot write %s\n", path.c_str());
      status = 1;
    } else {
      std::printf("%s\n", path.c_str());
    }
  }
  return status;
}
