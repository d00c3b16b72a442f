/*
 * Builds the path of the data folder from environment variables by joining strings, without
 * looking at the disk. DataFolder takes the first usable variable, and DataSubfolder hands its
 * result to DataSubfolderOf, which picks the name for the platform. A variable that is unset or
 * empty counts as missing, and with no usable one the callers get nothing.
 */
#include "fileio/data_folder.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::fileio {

namespace {

#ifdef _WIN32
// An environment variable as UTF-8; nothing when unset or empty.
std::optional<std::string> Variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  const std::wstring wide(value);
  // The first call has no buffer and only measures. As the wide length is passed explicitly, no
  // terminating null is counted or written.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}
#else
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // Since an empty value gives nothing, DataFolder can call front() on a result without checking
  // its length.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
#endif

// A separator already at the end is not doubled: "/home/a" and "/home/a/" both give
// "/home/a/.local". An empty folder gives the bare name.
std::string Joined(std::string folder, std::string_view name) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += kSeparator;
#else
  constexpr char kSeparator = '/';
  if (!folder.empty() && folder.back() != kSeparator) folder += kSeparator;
#endif
  return folder + std::string(name);
}

}  // namespace

std::optional<std::string> DataFolder() {
#ifdef _WIN32
  if (const std::optional<std::string> local = Variable(L"LOCALAPPDATA")) return Joined(*local, "Quorvel");
  // Spells out the usual place of LOCALAPPDATA under the profile folder.
  if (const std::optional<std::string> profile = Variable(L"USERPROFILE"))
    return Joined(Joined(Joined(*profile, "AppData"), "Local"), "Quorvel");
  return std::nullopt;
#else
  // A relative XDG_DATA_HOME is invalid and to be ignored, so that the data
  // never lands in whatever folder the program was started from.
  if (const std::optional<std::string> data = Variable("XDG_DATA_HOME"); data && data->front() == '/')
    return Joined(*data, "quorvel");
  if (const std::optional<std::string> home = Variable("HOME"))
    return Joined(Joined(Joined(*home, ".local"), "share"), "quorvel");
  return std::nullopt;
#endif
}

std::optional<std::string> DataSubfolder(std::string_view unixName, std::string_view windowsName) {
  const std::optional<std::string> data = DataFolder();
  if (!data) return std::nullopt;
  return DataSubfolderOf(*data, unixName, windowsName);
}

std::string DataSubfolderOf(const std::string& dataFolder, std::string_view unixName, std::string_view windowsName) {
#ifdef _WIN32
  (void)unixName;
  return Joined(dataFolder, windowsName);
#else
  (void)windowsName;
  return Joined(dataFolder, unixName);
#endif
}

}  // namespace quorvel::fileio
