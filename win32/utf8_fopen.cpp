// The file routines of the core open files with fopen and take paths as
// UTF-8, while the C runtime's fopen reads a path in the ANSI code page: a
// name outside that code page would not be found. The window program links
// with --wrap=fopen, which sends every fopen call to this function; it opens
// a UTF-8 path through the wide-character API.
#include <windows.h>

#include <cstdio>
#include <string>

extern "C" std::FILE* __real_fopen(const char* path, const char* mode);

namespace {

// The path as UTF-16; false when it is not valid UTF-8.
bool FromUtf8(const char* text, std::wstring& wide) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
  wide.pop_back();  // the terminating zero
  return true;
}

}  // namespace

extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  std::wstring widePath;
  std::wstring wideMode;
  // A path that is not UTF-8 can only be meant in the ANSI code page.
  if (path == nullptr || mode == nullptr || !FromUtf8(path, widePath) || !FromUtf8(mode, wideMode))
    return __real_fopen(path, mode);
  return _wfopen(widePath.c_str(), wideMode.c_str());
}
