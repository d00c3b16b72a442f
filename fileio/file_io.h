// Files by UTF-8 path, the one way the core opens, reads and creates them: on
// Windows the path goes to the wide-character calls, so that a name outside
// the ANSI code page works; elsewhere it is used as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::fileio {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open file that is closed when it goes (a close whose result matters is
// done by hand: release() the pointer and std::fclose it).
using File = std::unique_ptr<std::FILE, FileCloser>;

#ifdef _WIN32
// The UTF-16 form of a UTF-8 text, for the wide-character calls; empty when
// it is not valid UTF-8.
std::wstring WideOf(const std::string& utf8);
// The UTF-8 form of a UTF-16 text from the system (a command line, a
// formatted time); a lone surrogate becomes U+FFFD.
std::string Utf8Of(std::wstring_view wide);

// Lets a console show the UTF-8 text that the program writes to it: sets the
// console's output code page to UTF-8 for the rest of the run (the one it had
// is put back at exit), and writes standard output and error, where they are
// the console, unchanged and whole: binary mode (text mode would turn each
// byte into a character of its own) and fully buffered (each write of one
// byte at a time would split a character), so every write to them must be
// flushed. A stream that is no console (a file, a pipe) gets the UTF-8 bytes
// as they are either way. Call it before anything is written.
void UseUtf8Console();
#endif

// The path for std::filesystem, read as UTF-8.
std::filesystem::path PathOf(const std::string& utf8Path);

// std::fopen by UTF-8 path; null when it fails.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// Whether anything has that name; false also when it cannot be told.
bool FileExists(const std::string& utf8Path);
// The size the file system gives; nothing for a file it has no size for (a
// device, a pipe) or one it cannot find.
std::optional<std::uintmax_t> FileSize(const std::string& utf8Path);

// Creates a new file and opens it for writing in binary mode; fails (null,
// with errno set) when anything, a symbolic link included, already has that
// name, so that nothing planted there is followed.
std::FILE* CreateNewFile(const std::string& utf8Path);

// Reads a file that anyone may have put in one of the program's data folders
// (the save vault, the DATs, the flash records): only a regular file, opened
// without following a symbolic link and without waiting on a FIFO, and only
// one of at most limit bytes, which is refused by its size before any of it
// is read. Nothing on failure, and error says why: the system's reason for a
// file that cannot be opened (too_many_symbolic_link_levels for a link),
// not_supported for a FIFO, device or folder, file_too_large for one larger
// than limit.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& utf8Path, std::size_t limit,
                                                         std::error_code& error);

// Reads the file from its start to its end, but never more than limit bytes,
// so that an endless source (/dev/zero, a FIFO that keeps writing) costs no
// more than limit. Nothing when the file cannot be opened or a read fails (a
// directory, for one, may open but cannot be read).
std::optional<std::vector<std::uint8_t>> ReadFileUpTo(const std::string& utf8Path, std::size_t limit);

}  // namespace quorvel::fileio
