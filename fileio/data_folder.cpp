#include "fileio/data_folder.h"

#include <cctype>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::fileio {

namespace {

#ifdef _WIN32
// An environment variable as UTF-8; nothing when it is unset or empty.
std::optional<std::string> Environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size - 1));
  return utf8;
}
#else
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
#endif

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> DataFolder() {
#ifdef _WIN32
  const std::optional<std::string> local = Environment(L"LOCALAPPDATA");
  if (!local) return std::nullopt;
  return WithoutTrailingSeparators(*local) + "\\Quorvel";
#else
  // A relative $XDG_DATA_HOME is to be ignored, as the base directory rules say.
  if (const std::optional<std::string> xdg = Environment("XDG_DATA_HOME"); xdg && xdg->front() == '/')
    return WithoutTrailingSeparators(*xdg) + "/quorvel";
  const std::optional<std::string> home = Environment("HOME");
  if (!home) return std::nullopt;
  return WithoutTrailingSeparators(*home) + "/.local/share/quorvel";
#endif
}

std::optional<std::string> DataSubfolder(const std::string& name) {
  const std::optional<std::string> folder = DataFolder();
  if (!folder) return std::nullopt;
#ifdef _WIN32
  std::string capitalised = name;
  if (!capitalised.empty())
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  return *folder + "\\" + capitalised;
#else
  return *folder + "/" + name;
#endif
}

}  // namespace quorvel::fileio
