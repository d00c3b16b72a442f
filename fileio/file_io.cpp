#include "fileio/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quorvel::fileio {

#ifdef _WIN32
std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8Of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

namespace {
UINT consoleCodePageAtStart = 0;
void RestoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePageAtStart); }
}  // namespace

void UseUtf8Console() {
  consoleCodePageAtStart = GetConsoleOutputCP();  // 0 without a console
  if (consoleCodePageAtStart == 0) return;
  if (consoleCodePageAtStart != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(&RestoreConsoleCodePage);
  for (std::FILE* stream : {stdout, stderr}) {
    DWORD mode = 0;
    // GetConsoleMode fails on a handle that is no console, which is how a redirected stream is
    // told apart and left as it is.
    if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode)) continue;
    _setmode(_fileno(stream), _O_BINARY);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
  }
}
#endif

std::filesystem::path PathOf(const std::string& utf8Path) {
  // The char8_t string marks the bytes as UTF-8; a plain string would be read in the native narrow
  // encoding, which on Windows may be another.
  return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
#ifdef _WIN32
  const std::wstring path = WideOf(utf8Path);
  if (path.empty()) {
    // WideOf leaves no errno for a path it cannot convert, and AtomicFile reads errno after a null
    // result, so it is set by hand.
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(path.c_str(), WideOf(mode).c_str());
#else
  return std::fopen(utf8Path.c_str(), mode);
#endif
}

bool FileExists(const std::string& utf8Path) {
  std::error_code error;
  return std::filesystem::exists(PathOf(utf8Path), error);
}

std::optional<std::uintmax_t> FileSize(const std::string& utf8Path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(PathOf(utf8Path), error);
  if (error) return std::nullopt;
  return size;
}

std::FILE* CreateNewFile(const std::string& utf8Path) {
#ifdef _WIN32
  const std::wstring path = WideOf(utf8Path);
  if (path.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  // O_EXCL makes the check and the creation one step. The EEXIST it gives for a taken name is what
  // sends AtomicFile on to another random tag.
  const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

std::optional<std::vector<std::uint8_t>> ReadFileUpTo(const std::string& utf8Path, std::size_t limit) {
  const File file(OpenFile(utf8Path, "rb"));
  if (!file) return std::nullopt;

  // The size the file system gives sizes the first allocation, so that a
  // regular file is read in one go without the copies of a growing buffer;
  // the read itself goes to the file's end, whatever its size is by then.
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uintmax_t>(FileSize(utf8Path).value_or(0), limit)));
  std::size_t filled = 0;
  // With no known size and a limit of 100000, the buffer starts at 0, grows to 65536, then to
  // 100000 rather than 131072. A limit of 0 ends the loop at once with no bytes.
  for (;;) {
    filled += std::fread(bytes.data() + filled, 1, bytes.size() - filled, file.get());
    if (filled < bytes.size() || bytes.size() == limit) break;  // the end, an error, or the limit
    // Full: a file with no size to go by (a pipe, a device) or one that grew.
    const int next = std::fgetc(file.get());
    // A 10-byte file of known size, under the limit, fills its buffer exactly; this one-byte probe
    // then finds the end without growing it.
    if (next == EOF) break;
    bytes.resize(std::min(limit, std::max<std::size_t>(bytes.size() * 2, 65536)));
    bytes[filled++] = static_cast<std::uint8_t>(next);
  }
  bytes.resize(filled);
  // A read error ends the loop just as the end of the file does, so this check keeps a partial
  // read from passing as whole.
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return bytes;
}

namespace {

// Reads until the source ends, into a buffer sized first for size bytes and
// one more (so that a file that grew since its size was taken shows), grown
// as needed but never past limit + 1 bytes. read(into, count) gives the bytes
// read, 0 at the end, or -1 (the error set) on failure. Nothing when a read
// fails or the source holds more than limit bytes.
template <typename Read>
std::optional<std::vector<std::uint8_t>> ReadAll(std::uintmax_t size, std::size_t limit, std::error_code& error,
                                                 Read read) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > limit) break;
      bytes.resize(std::min(limit + 1, std::max<std::size_t>(filled * 2, 65536)));
    }
    const long long got = read(bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

#ifdef _WIN32
namespace {

// A handle closed when it goes.
struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& utf8Path, std::size_t limit,
                                                         std::error_code& error) {
  error.clear();
  const std::wstring path = WideOf(utf8Path);
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself,
  // which the attributes then show, rather than what it points to.
  const Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.handle, &information)) {
    error = LastError();
    return std::nullopt;
  }
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = std::make_error_code((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                     ? std::errc::too_many_symbolic_link_levels
                                     : std::errc::not_supported);
    return std::nullopt;
  }
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (size > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  return ReadAll(size, limit, error, [&](std::uint8_t* into, std::size_t count) -> long long {
    DWORD got = 0;
    if (ReadFile(file.handle, into, static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20)), &got, nullptr))
      return got;
    error = LastError();
    return -1;
  });
}

#else
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& utf8Path, std::size_t limit,
                                                         std::error_code& error) {
  error.clear();
  // O_NOFOLLOW refuses a symbolic link (ELOOP); O_NONBLOCK keeps the open of
  // a FIFO from waiting for a writer that never comes.
  const int fd = open(utf8Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } const closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = std::make_error_code(std::errc::not_supported);
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  return ReadAll(static_cast<std::uintmax_t>(status.st_size), limit, error,
                 [&](std::uint8_t* into, std::size_t count) -> long long {
                   for (;;) {
                     const ssize_t got = read(fd, into, count);
                     if (got >= 0) return got;
                     if (errno != EINTR) break;
                   }
                   error = {errno, std::generic_category()};
                   return -1;
                 });
}

#endif

}  // namespace quorvel::fileio
