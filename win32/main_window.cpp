#include "win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "link/usb/system_platform.h"
#include "ui/window_layout.h"
#include "win32/bit_button.h"

namespace quorvel::win32 {

namespace {

// Command ids: controls by their row in the layout table, menu items by
// theirs. Both lie clear of IDOK and IDCANCEL, which IsDialogMessage sends for
// Enter and Escape.
constexpr UINT kFirstControlId = 100;
constexpr UINT kFirstRadioId = 90;
constexpr UINT kFirstMenuId = 1000;

UINT ControlId(std::size_t row) { return kFirstControlId + static_cast<UINT>(row); }

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The window's DPI: the monitor's for a window that is aware of it per
// monitor, as the manifest declares; the system's on a Windows without
// GetDpiForWindow (before Windows 10, version 1607).
UINT DpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(window);
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(window, dc);
  }
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

HFONT CreateFace(const ui::FontFace& face, UINT dpi) {
  return CreateFontW(-MulDiv(face.pixelHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), 0, 0, 0,
                     face.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, Wide(face.family).c_str());
}

// The size of text in font, in pixels.
SIZE TextSize(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

// The log lets Tab move the focus on, as the other controls do, instead of
// taking the key for itself as a multi-line edit does.
LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto editProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = CallWindowProcW(editProc, window, message, wParam, lParam);
  if (message == WM_GETDLGCODE) {
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    result &= ~static_cast<LRESULT>(DLGC_WANTTAB);
    if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
      result &= ~static_cast<LRESULT>(DLGC_WANTMESSAGE);
  }
  return result;
}

void RegisterClasses() {
  static const bool registered = [] {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = DefWindowProcW;  // replaced per window once it is tied to its MainWindow
    form.hInstance = Instance();
    form.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(kIconResource));
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    WNDCLASSEXW sheet = form;
    sheet.hIcon = nullptr;
    sheet.lpszClassName = kTabSheetClass;
    if (RegisterClassExW(&form) == 0 || RegisterClassExW(&sheet) == 0)
      throw std::runtime_error("Cannot register the window classes");
    return true;
  }();
  (void)registered;
}

}  // namespace

std::string ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const std::wstring file(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  const std::size_t start = file.find_last_of(L"\\/") + 1;
  const std::size_t dot = file.find_last_of(L'.');
  return Utf8(file.substr(start, dot == std::wstring::npos || dot < start ? std::wstring::npos : dot - start));
}

MainWindow::MainWindow() : MainWindow(usb::CreateSystemPipePlatform(), nullptr, ops::TheSystemEnvironment()) {}

MainWindow::MainWindow(usb::PipePlatform& platform, const ops::ProcessEnvironment& environment)
    : MainWindow(nullptr, &platform, environment) {}

MainWindow::MainWindow(std::unique_ptr<usb::PipePlatform> ownedPlatform, usb::PipePlatform* platform,
                       const ops::ProcessEnvironment& environment)
    : presenter_(*this, std::move(ownedPlatform), platform, environment) {
  const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                     ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  RegisterClasses();
  CreateForm();
  dpi_ = DpiOf(form_);
  CreateFonts();
  SendMessageW(form_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  CreateMenuBar();
  SizeToClientArea();
  CreateControls();
}

int MainWindow::Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }

void MainWindow::CreateFonts() {
  windowFont_ = CreateFace(ui::kWindowFont, dpi_);
  boldButtonFont_ = CreateFace(ui::kBoldButtonFont, dpi_);
}

MainWindow::~MainWindow() {
  if (form_ != nullptr) {
    SetWindowLongPtrW(form_, GWLP_USERDATA, 0);
    DestroyWindow(form_);
  }
  if (tooltips_ != nullptr) DestroyWindow(tooltips_);
  DeleteObject(windowFont_);
  DeleteObject(boldButtonFont_);
  if (pictureBitmap_ != nullptr) DeleteObject(pictureBitmap_);
}

void MainWindow::CreateForm() {
  // A single border with the system menu, minimise and close: no sizing
  // border, no maximise box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  form_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, Wide(ui::kWindowCaption).c_str(), style, ui::kWindowLeft,
                          ui::kWindowTop, ui::kClientWidth, ui::kClientHeight, nullptr, nullptr, Instance(), nullptr);
  if (form_ == nullptr) throw std::runtime_error("Cannot create the main window");
  // Files dropped on the window come as WM_DROPFILES.
  DragAcceptFiles(form_, TRUE);
  SetWindowLongPtrW(form_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(form_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::FormProc));
  // The place of the layout, in the pixels of the monitor's DPI.
  const UINT dpi = DpiOf(form_);
  if (dpi != USER_DEFAULT_SCREEN_DPI) {
    SetWindowPos(form_, nullptr, MulDiv(ui::kWindowLeft, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                 MulDiv(ui::kWindowTop, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainWindow::CreateMenuBar() {
  menu_ = CreateMenu();
  std::map<std::string_view, HMENU> menus{{ui::kMenuBar, menu_}};
  for (std::size_t row = 0; row < std::size(ui::kMenuItems); ++row) {
    const ui::MenuItem& item = ui::kMenuItems[row];
    HMENU parent = menus.at(item.parent);
    const std::wstring text = Wide(ui::MenuTextWithAccessKey(item));
    const bool opensMenu = std::any_of(std::begin(ui::kMenuItems), std::end(ui::kMenuItems),
                                       [&](const ui::MenuItem& child) { return child.parent == item.name; });
    if (item.separator) {
      AppendMenuW(parent, MF_SEPARATOR, kFirstMenuId + row, nullptr);
    } else if (opensMenu) {
      HMENU popup = CreatePopupMenu();
      menus[item.name] = popup;
      AppendMenuW(parent, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
    } else {
      AppendMenuW(parent, MF_STRING | (item.enabledAtStart ? MF_ENABLED : MF_GRAYED), kFirstMenuId + row, text.c_str());
    }
  }
  SetMenu(form_, menu_);
}

void MainWindow::SizeToClientArea() {
  // The client area keeps its size below the menu bar, however high the bar:
  // the frame that the system's metrics give, then mended by what the client
  // area turned out to be (the bar's height follows the monitor's DPI).
  const int width = Scaled(ui::kClientWidth);
  const int height = Scaled(ui::kClientHeight);
  RECT frame{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(form_, GWL_EXSTYLE));
  AdjustWindowRectEx(&frame, style, TRUE, exStyle);
  SetWindowPos(form_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(form_, &client);
  if (client.bottom != height || client.right != width) {
    SetWindowPos(form_, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainWindow::CreateControls() {
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_, nullptr, Instance(), nullptr);
  for (std::size_t row = 0; row < std::size(ui::kControls); ++row) {
    const ui::Control& control = ui::kControls[row];
    HWND window = CreateControl(row);
    if (window == nullptr) throw std::runtime_error("Cannot create the control " + std::string(control.name));
    controls_[row] = window;
    if (!control.hint.empty()) AddTooltip(window, control.hint);
  }
  ShowTabSheet(static_cast<int>(ui::FindControl(ui::kShownTabSheet)->tabOrder));
}

namespace {

// The window class and styles of a control of the layout table.
struct WindowKind {
  const wchar_t* windowClass;
  DWORD style;
  DWORD exStyle;
};

WindowKind WindowKindOf(ui::Kind kind, DWORD tabStop) {
  const wchar_t* windowClass = WC_BUTTONW;
  DWORD style = WS_CHILD | WS_VISIBLE | tabStop;
  DWORD exStyle = 0;

  switch (kind) {
    case ui::Kind::kTabControl:
      windowClass = WC_TABCONTROLW;
      style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
      exStyle = WS_EX_CONTROLPARENT;
      break;
    case ui::Kind::kTabSheet:
      windowClass = kTabSheetClass;
      style = WS_CHILD | WS_CLIPSIBLINGS;  // shown by ShowTabSheet
      exStyle = WS_EX_CONTROLPARENT;
      break;
    case ui::Kind::kStatusBar:
      windowClass = STATUSCLASSNAMEW;
      // Placed by the layout, not by the bar's own alignment and height.
      style |= CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;
      break;
    case ui::Kind::kPushButton: style |= BS_PUSHBUTTON; break;
    case ui::Kind::kBitButton: style |= BS_OWNERDRAW; break;
    case ui::Kind::kRadioGroup:
      style |= BS_GROUPBOX;
      style &= ~static_cast<DWORD>(WS_TABSTOP);  // its items are the stops
      exStyle = WS_EX_CONTROLPARENT;
      break;
    case ui::Kind::kDropDownList:
      windowClass = WC_COMBOBOXW;
      style |= CBS_DROPDOWNLIST | WS_VSCROLL;
      break;
    case ui::Kind::kCheckBox: style |= BS_AUTOCHECKBOX; break;
    case ui::Kind::kLabel:
      windowClass = WC_STATICW;
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case ui::Kind::kMemo:
      windowClass = WC_EDITW;
      // No ES_AUTOHSCROLL: lines wrap at the box's width.
      style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case ui::Kind::kProgressBar:
      windowClass = PROGRESS_CLASSW;
      style = (style & ~static_cast<DWORD>(WS_TABSTOP)) | PBS_SMOOTH;  // never takes focus
      break;
    case ui::Kind::kImage:
      windowClass = WC_STATICW;
      style |= SS_BITMAP;
      break;
  }
  return {windowClass, style, exStyle};
}

}  // namespace

HWND MainWindow::CreateControl(std::size_t row) {
  const ui::Control& control = ui::kControls[row];
  HWND parent = control.parent == ui::kWindowName ? form_ : Find(control.parent);
  const std::wstring caption = Wide(control.caption);
  const DWORD tabStop = control.tabOrder == ui::kNoTabStop ? 0 : WS_TABSTOP;
  const auto id = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ControlId(row)));
  if (control.kind == ui::Kind::kTabSheet) {
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    std::wstring text = caption;
    tab.pszText = text.data();
    SendMessageW(parent, TCM_INSERTITEMW, static_cast<WPARAM>(control.tabOrder), reinterpret_cast<LPARAM>(&tab));
  }
  const WindowKind kind = WindowKindOf(control.kind, tabStop);

  // Placed by PlaceControl, at the window's DPI.
  HWND window = CreateWindowExW(kind.exStyle, kind.windowClass, caption.c_str(), kind.style, 0, 0, 0, 0, parent, id,
                                Instance(), nullptr);
  if (window == nullptr) return nullptr;
  SetUpControl(control, window);
  PlaceControl(row, window);
  return window;
}

void MainWindow::SetUpControl(const ui::Control& control, HWND window) {
  switch (control.kind) {
    case ui::Kind::kTabControl: break;
    case ui::Kind::kTabSheet:
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::TabSheetProc));
      break;
    case ui::Kind::kStatusBar: {
      int rightEdges[] = {-1};  // the one panel reaches to the bar's right end
      SendMessageW(window, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(rightEdges));
      break;
    }
    case ui::Kind::kRadioGroup:
      for (std::size_t item = 0; item < std::size(ui::kStorageItems); ++item) {
        const DWORD first = item == 0 ? WS_GROUP | WS_TABSTOP : 0;
        storageItems_[item] = CreateWindowExW(
            0, WC_BUTTONW, Wide(ui::kStorageItems[item]).c_str(), WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | first, 0,
            0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kFirstRadioId + item)), Instance(), nullptr);
      }
      SendMessageW(storageItems_[ui::kStorageSelectedAtStart], BM_SETCHECK, BST_CHECKED, 0);
      break;
    case ui::Kind::kDropDownList:
      if (!control.firstItem.empty())
        SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(control.firstItem).c_str()));
      for (int bank = 0; bank < ui::kSramBankItems; ++bank)
        SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(bank).c_str()));
      SendMessageW(window, CB_SETCURSEL, 0, 0);
      break;
    case ui::Kind::kCheckBox:
      SendMessageW(window, BM_SETCHECK, control.checkedAtStart ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ui::Kind::kMemo:
      SendMessageW(window, EM_SETLIMITTEXT, 0, 0);  // no limit below the system's
      SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_WNDPROC));
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LogProc));
      break;
    case ui::Kind::kProgressBar:
      SendMessageW(window, PBM_SETRANGE32, 0, 100);
      SendMessageW(window, PBM_SETPOS, 0, 0);
      break;
    case ui::Kind::kPushButton:
    case ui::Kind::kBitButton:
    case ui::Kind::kLabel:
    case ui::Kind::kImage: break;
  }
}

void MainWindow::PlaceControl(std::size_t row, HWND window) {
  const ui::Control& control = ui::kControls[row];
  HWND parent = GetParent(window);
  int left = Scaled(control.left);
  int top = Scaled(control.top);
  int width = Scaled(control.width);
  int height = Scaled(control.height);
  HFONT font = windowFont_;

  switch (control.kind) {
    case ui::Kind::kTabSheet: {
      // A page fills the tab control's display area, below the tabs.
      RECT area{};
      GetClientRect(parent, &area);
      TabCtrl_AdjustRect(parent, FALSE, &area);
      left = area.left;
      top = area.top;
      width = area.right - area.left;
      height = area.bottom - area.top;
      break;
    }
    case ui::Kind::kStatusBar:
    case ui::Kind::kProgressBar:
    case ui::Kind::kImage: font = nullptr; break;  // the status bar: the system's status bar font
    case ui::Kind::kBitButton: font = boldButtonFont_; break;
    case ui::Kind::kDropDownList:  // dropped down: eight items
      height = Scaled(control.height + 8 * ui::kSramBankItemHeight);
      break;
    case ui::Kind::kTabControl:
    case ui::Kind::kPushButton:
    case ui::Kind::kRadioGroup:
    case ui::Kind::kCheckBox:
    case ui::Kind::kLabel:
    case ui::Kind::kMemo: break;
  }
  if (font != nullptr) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (control.fit != ui::Fit::kFixed) {
    const SIZE text = TextSize(parent, font, Wide(control.caption));
    // A check box's text starts after the box (13 pixels) and a gap of 4.
    const int needed = control.kind == ui::Kind::kCheckBox ? text.cx + Scaled(13 + 4) : text.cx;
    width = control.fit == ui::Fit::kText ? needed : std::max(width, needed);
    if (control.fit == ui::Fit::kText) height = text.cy;
  }
  SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  switch (control.kind) {
    case ui::Kind::kRadioGroup:
      for (std::size_t item = 0; item < std::size(ui::kStorageItems); ++item) {
        SendMessageW(storageItems_[item], WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), TRUE);
        SetWindowPos(storageItems_[item], nullptr, Scaled(8), Scaled(15 + 16 * static_cast<int>(item)),
                     Scaled(control.width - 16), Scaled(16), SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case ui::Kind::kDropDownList: SetItemHeights(window, control); break;
    case ui::Kind::kImage: SetPicture(window); break;
    case ui::Kind::kTabControl:
    case ui::Kind::kTabSheet:
    case ui::Kind::kStatusBar:
    case ui::Kind::kPushButton:
    case ui::Kind::kBitButton:
    case ui::Kind::kCheckBox:
    case ui::Kind::kLabel:
    case ui::Kind::kMemo:
    case ui::Kind::kProgressBar: break;
  }
}

void MainWindow::SetItemHeights(HWND window, const ui::Control& control) const {
  // The items of the open list at the layout's height. A list left to
  // itself takes the height of its font's characters, which is the layout's
  // only in the font the layout was made for; and Wine's combo box passes
  // CB_SETITEMHEIGHT on to its list only when it owner-draws the items, so
  // the list is told directly as well.
  const int itemHeight = Scaled(ui::kSramBankItemHeight);
  SendMessageW(window, CB_SETITEMHEIGHT, 0, itemHeight);
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof parts;
  if (GetComboBoxInfo(window, &parts) != FALSE && parts.hwndList != nullptr)
    SendMessageW(parts.hwndList, LB_SETITEMHEIGHT, 0, itemHeight);
  // The closed box's height follows the height of its selection field.
  SendMessageW(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scaled(control.height) - Scaled(6));
}

void MainWindow::SetPicture(HWND window) {
  // The picture at the window's DPI, stretched from the 96-DPI artwork.
  const auto loaded = static_cast<HBITMAP>(
      LoadImageW(Instance(), MAKEINTRESOURCEW(kPictureResource), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  HBITMAP picture = loaded;
  BITMAP size{};
  if (loaded != nullptr && dpi_ != USER_DEFAULT_SCREEN_DPI && GetObjectW(loaded, sizeof size, &size) != 0) {
    picture = static_cast<HBITMAP>(
        CopyImage(loaded, IMAGE_BITMAP, Scaled(size.bmWidth), Scaled(size.bmHeight), LR_COPYDELETEORG));
  }
  const auto old =
      reinterpret_cast<HBITMAP>(SendMessageW(window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
  if (old != nullptr && old != picture) DeleteObject(old);
  pictureBitmap_ = picture;
}

void MainWindow::ChangeDpi(UINT dpi, const RECT* suggested) {
  if (dpi == 0 || dpi == dpi_) return;
  dpi_ = dpi;
  const HFONT oldWindowFont = windowFont_;
  const HFONT oldBoldButtonFont = boldButtonFont_;
  CreateFonts();
  SendMessageW(form_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  if (suggested != nullptr) {
    SetWindowPos(form_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SizeToClientArea();
  // Parents before their children, as the table lists them: a page takes
  // its place from its tab control's new size.
  for (std::size_t row = 0; row < std::size(ui::kControls); ++row) PlaceControl(row, controls_[row]);
  DeleteObject(oldWindowFont);
  DeleteObject(oldBoldButtonFont);
  RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE | RDW_FRAME);
}

void MainWindow::AddTooltip(HWND control, std::string_view hint) {
  std::wstring text = Wide(hint);
  TOOLINFOW tool{};
  // The size that the classic common controls (version 5) accept.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::ShowTabSheet(int index) {
  SendMessageW(controls_[ui::RowOf(ui::kTabs)], TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  for (const ui::Control& control : ui::kControls) {
    if (control.kind != ui::Kind::kTabSheet) continue;
    ShowWindow(Find(control.name), control.tabOrder == index ? SW_SHOW : SW_HIDE);
  }
}

void MainWindow::Show() {
  ShowWindow(form_, SW_SHOW);
  UpdateWindow(form_);
}

void MainWindow::RunMessageLoop() {
  MSG message;
  while (!quitSeen_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      quitSeen_ = true;
      break;
    }
    Dispatch(message);
  }
}

HWND MainWindow::Find(std::string_view name) const {
  if (const ui::Control* control = ui::FindControl(name))
    return controls_[static_cast<std::size_t>(control - std::begin(ui::kControls))];
  for (std::size_t item = 0; item < std::size(ui::kStorageItems); ++item)
    if (ui::kStorageItems[item] == name) return storageItems_[item];
  return nullptr;
}

UINT MainWindow::MenuId(std::string_view name) const {
  const ui::MenuItem* item = ui::FindMenuItem(name);
  return item == nullptr ? 0 : kFirstMenuId + static_cast<UINT>(item - std::begin(ui::kMenuItems));
}

// --- Messages.

LRESULT CALLBACK MainWindow::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // An exception that leaves a handler is shown, and the program goes on.
  try {
    return form->HandleFormMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    form->ShowMessageBox(ProgramName(), error.what(), MB_OK | MB_ICONERROR);
  } catch (...) {
    form->ShowMessageBox(ProgramName(), "", MB_OK | MB_ICONERROR);
  }
  return 0;
}

// The pages pass their children's notifications on to the window.
LRESULT CALLBACK MainWindow::TabSheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // A read-only edit would take the button face; the log keeps the window
  // colour of a text box.
  if (message == WM_CTLCOLORSTATIC && form != nullptr &&
      reinterpret_cast<HWND>(lParam) == form->controls_[ui::RowOf(ui::kLog)]) {
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  if (form != nullptr && form->form_ != nullptr &&
      (message == WM_COMMAND || message == WM_DRAWITEM || message == WM_NOTIFY))
    return FormProc(form->form_, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MainWindow::HandleFormMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HandleCommand(LOWORD(wParam), HIWORD(wParam))) return 0;
      break;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const std::size_t row = item.CtlID - kFirstControlId;
      if (item.CtlType == ODT_BUTTON && row < std::size(ui::kControls)) {
        DrawBitButton(item, boldButtonFont_, FromRgb(ui::kControls[row].textRgb));
        return TRUE;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
      if (header.hwndFrom == controls_[ui::RowOf(ui::kTabs)] && header.code == TCN_SELCHANGE) {
        ShowTabSheet(static_cast<int>(SendMessageW(header.hwndFrom, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    }
    case WM_ACTIVATE:
      // As a dialog does: the focus leaves with the window and comes back to
      // the same control, not to the window itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focused = GetFocus();
        if (focused != nullptr && IsChild(form_, focused)) focusWhenActivated_ = focused;
      } else if (focusWhenActivated_ != nullptr && IsWindow(focusWhenActivated_) &&
                 IsWindowEnabled(focusWhenActivated_)) {
        SetFocus(focusWhenActivated_);
        return 0;
      }
      break;
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI, or its scale changed: the layout,
      // its fonts and the frame at the new one, where Windows suggests.
      ChangeDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_TIMER:
      if (wParam == kFrameTimer) {
        presenter_.OnFrameTimer();
        return 0;
      }
      break;
    case WM_DROPFILES: HandleDrop(reinterpret_cast<HDROP>(wParam)); return 0;
    case WM_CLOSE:
      // While an operation runs the close waits for it: the window closes
      // once the outermost operation has ended.
      if (presenter_.MayClose()) DestroyWindow(form_);
      return 0;
    case WM_QUERYENDSESSION:
      // Logging off or shutting down while an operation runs would leave the
      // flash half-written: the window asks to wait (the reason shows, set
      // while busy), and lets the session end once it is idle.
      return presenter_.MayEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      // The user ended the session all the same: the operation stops as a
      // cancel stops it, and the window closes once it has.
      if (wParam != FALSE) presenter_.EndSession();
      return 0;
    case WM_DESTROY:
      form_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(form_, message, wParam, lParam);
}

bool MainWindow::HandleCommand(UINT id, UINT code) {
  // Enter: IsDialogMessage sends IDOK, as the window has no default button.
  // It presses the focused push button, as a dialog's Enter does.
  if (id == IDOK) {
    HWND focused = GetFocus();
    const UINT focusedId = focused != nullptr && IsChild(form_, focused) && IsWindowEnabled(focused)
                               ? static_cast<UINT>(GetDlgCtrlID(focused))
                               : 0;
    const std::size_t row = focusedId - kFirstControlId;
    if (focusedId < kFirstControlId || row >= std::size(ui::kControls)) return true;
    const ui::Kind kind = ui::kControls[row].kind;
    if (kind == ui::Kind::kPushButton || kind == ui::Kind::kBitButton) return HandleCommand(focusedId, BN_CLICKED);
    return true;
  }
  std::string_view name;
  if (id >= kFirstMenuId && id - kFirstMenuId < std::size(ui::kMenuItems)) {
    name = ui::kMenuItems[id - kFirstMenuId].name;
  } else if (id >= kFirstControlId && id - kFirstControlId < std::size(ui::kControls) && code == BN_CLICKED) {
    name = ui::kControls[id - kFirstControlId].name;
  }
  // Each button, and each menu item that stands for a button, runs its
  // command by its name in the layout table, whatever the button's state.
  return presenter_.Activate(name);
}

int MainWindow::ShowMessageBox(std::string_view caption, std::string_view text, UINT type) {
  return MessageBoxW(form_, Wide(text).c_str(), Wide(caption).c_str(), type);
}

void MainWindow::TakeCommandLine(const wchar_t* commandLine) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
  if (arguments == nullptr) return;
  const std::optional<std::wstring> game = count > 1 ? std::optional<std::wstring>(arguments[1]) : std::nullopt;
  LocalFree(static_cast<HLOCAL>(arguments));
  if (game) presenter_.OpenGivenGame(Utf8(*game));
}

void MainWindow::HandleDrop(HDROP drop) {
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  std::wstring path(length + 1, L'\0');
  const UINT copied = length > 0 ? DragQueryFileW(drop, 0, path.data(), length + 1) : 0;
  DragFinish(drop);
  if (copied == 0) return;
  path.resize(copied);
  presenter_.OpenGivenGame(Utf8(path));
}

}  // namespace quorvel::win32
