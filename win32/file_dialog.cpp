/*
 * Converts text between UTF-8 and UTF-16, measuring first and then filling, and runs the modal
 * file dialogs. The answer of standIn and that of the system's dialog meet in one optional, so
 * that fileName changes only on a confirmed choice.
 */
#include "win32/file_dialog.h"

#include <commdlg.h>

#include <vector>

namespace quorvel::win32 {

std::wstring Wide(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text returns before it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

bool FileDialog::Execute(HWND owner) {
  std::optional<std::wstring> chosen;
  if (standIn) {
    chosen = standIn(fileName);
  } else {
    // Room for a long path (\\?\ form) and its terminating zero.
    std::vector<wchar_t> buffer(32768, L'\0');
    // At most 32767 characters are copied, so the last element stays zero and ends even a name
    // that was cut.
    fileName.copy(buffer.data(), buffer.size() - 1);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    const BOOL confirmed = kind_ == Kind::kSave ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (confirmed) chosen.emplace(buffer.data());
  }
  if (!chosen) return false;
  fileName = *chosen;
  return true;
}

}  // namespace quorvel::win32
