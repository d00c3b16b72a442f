// The window's file dialogs, the open and the save dialog, over the common
// dialogs' wide-character API; and the text conversions between the core's
// UTF-8 and Windows' UTF-16.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// A modal file dialog that keeps the file name last chosen in it and offers
// it again at its next use. It sets nothing beyond the defaults: no title,
// no filter, no default extension, no start folder.
class FileDialog {
 public:
  enum class Kind { kOpen, kSave };
  explicit FileDialog(Kind kind) : kind_(kind) {}

  // Shows the dialog over owner with fileName preset. When the user confirms,
  // the chosen full path replaces fileName and the result is true; on cancel
  // fileName stays as it was and the result is false.
  bool Execute(HWND owner);

  Kind kind() const { return kind_; }

  // The preset, and after a confirmed Execute the chosen path.
  std::wstring fileName;

  // When set, Execute asks this in place of showing a dialog (tests and the
  // benchmark answer the dialogs with it): it is given fileName and returns
  // the chosen path, or nothing for a cancel.
  std::function<std::optional<std::wstring>(const std::wstring& fileName)> standIn;

 private:
  Kind kind_;
};

}  // namespace quorvel::win32
