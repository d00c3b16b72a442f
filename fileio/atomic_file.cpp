#include "fileio/atomic_file.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "fileio/file_io.h"

#ifdef __EMSCRIPTEN__
// In the page the files live in the browser's memory; those of the data
// folder (an IndexedDB mount) reach the browser's storage only when the file
// system is synced. A commit waits for that, as a commit on a disk waits for
// fsync: a kept save is stored before the change that follows it.
// clang-format off
EM_ASYNC_JS(void, FlushBrowserStorage, (), {
  await new Promise((resolve) => FS.syncfs(false, (error) => {
    if (error) console.error("Quorvel: storing the data folder failed", error);
    resolve();
  }));
});
// clang-format on
#endif

namespace quorvel::fileio {
namespace {

std::error_code LastErrno(int fallback = EIO) { return {errno != 0 ? errno : fallback, std::generic_category()}; }

std::atomic<std::uint64_t> fileSyncs{0};
std::atomic<std::uint64_t> folderSyncs{0};

// Pushes what the system holds of the file to the disk, so that a power cut
// after the rename finds the new bytes, not an empty file under the name.
bool SyncToDisk(std::FILE* stream) {
#ifdef _WIN32
  const bool synced = _commit(_fileno(stream)) == 0;
#else
  const bool synced = fsync(fileno(stream)) == 0;
#endif
  if (synced) ++fileSyncs;
  return synced;
}

#ifndef _WIN32
// The rename itself is on the disk only once its folder is; a folder that
// cannot be opened or synced (some file systems refuse) changes nothing for
// the file, which is already in place.
void SyncFolderOf(const std::string& path) {
  const std::filesystem::path folder = PathOf(path).parent_path();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) == 0) ++folderSyncs;
  close(fd);
}
#endif

// Renames from to to; under Replace::kNever fails with EEXIST when to exists,
// without a moment in which another file's name could be taken over.
std::error_code Rename(const std::string& from, const std::string& to, Replace replace) {
#ifdef _WIN32
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace == Replace::kExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(WideOf(from).c_str(), WideOf(to).c_str(), flags)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
#else
  if (replace == Replace::kExisting) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return LastErrno();
  } else {
#ifdef __linux__
    // Renamed only while the name is free, in one step. File systems without
    // hard links (FAT and exFAT, as on most memory sticks) can do this; one
    // that cannot (EINVAL) takes the hard link below.
    errno = 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolderOf(to);
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return LastErrno();
#endif
#ifdef __EMSCRIPTEN__
    // The page's file system has no hard links, and the page is its only
    // user: no other program can take the name between the look and the
    // rename.
    std::error_code statusError;
    if (std::filesystem::exists(std::filesystem::symlink_status(PathOf(to), statusError)))
      return std::make_error_code(std::errc::file_exists);
    if (std::rename(from.c_str(), to.c_str()) != 0) return LastErrno();
#else
    // A hard link fails when the name is taken, and never replaces: then the
    // temporary name goes. (A file system with neither cannot keep such a
    // file; the commit fails and says so.)
    if (link(from.c_str(), to.c_str()) != 0) return LastErrno();
    (void)unlink(from.c_str());
#endif
  }
  SyncFolderOf(to);
  return {};
#endif
}

// A name of a temporary file in the folder: short, so that it fits wherever
// the target's name does (NAME_MAX is 255 bytes), and hidden.
std::string TemporaryPathIn(const std::filesystem::path& folder, unsigned tag) {
  char name[32];
  std::snprintf(name, sizeof name, ".quorvel-%08x.part", tag);
  const std::u8string text = (folder / name).u8string();
  return std::string(text.begin(), text.end());
}

// Creates a new temporary file in the folder; null (errno set) when none
// can be, and path then empty.
std::FILE* CreateTemporaryIn(const std::filesystem::path& folder, std::string& path) {
  std::random_device random;
  constexpr int kAttempts = 32;  // names taken by other files are skipped
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = TemporaryPathIn(folder, static_cast<unsigned>(random()));
    errno = 0;
    if (std::FILE* stream = CreateNewFile(path)) return stream;
    if (errno != EEXIST) break;
  }
  path.clear();
  return nullptr;
}

}  // namespace

SyncCount SyncsDone() { return {fileSyncs.load(), folderSyncs.load()}; }

AtomicFile::AtomicFile(std::string utf8Path, Replace replace) : path_(std::move(utf8Path)), replace_(replace) {
  std::error_code statusError;
  if (replace_ == Replace::kNever &&
      std::filesystem::exists(std::filesystem::symlink_status(PathOf(path_), statusError))) {
    // Whatever has the name stays as it is, and nothing goes through it.
    error_ = std::make_error_code(std::errc::file_exists);
    return;
  }
  const std::filesystem::file_status status = std::filesystem::status(PathOf(path_), statusError);
  if (std::filesystem::is_directory(status)) {
    error_ = std::make_error_code(std::errc::is_a_directory);
    return;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    // A device or a pipe (/dev/stdout, a FIFO) cannot be replaced by a file,
    // and must not be: the bytes go to it as they come, and Commit only
    // flushes and closes it.
    errno = 0;
    stream_ = OpenFile(path_, "wb");
    if (stream_ == nullptr) error_ = LastErrno();
    return;
  }
  stream_ = CreateTemporaryIn(PathOf(path_).parent_path(), temporaryPath_);
  if (stream_ == nullptr) error_ = LastErrno();
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Write(std::span<const std::uint8_t> bytes) {
  if (stream_ == nullptr) return false;
  errno = 0;
  if (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) return true;
  if (!error_) error_ = LastErrno();
  return false;
}

bool AtomicFile::Complete() {
  if (stream_ == nullptr) {
    if (!error_) error_ = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  std::FILE* stream = std::exchange(stream_, nullptr);
  errno = 0;
  // A device written in place is only flushed: most cannot be synced
  // (/dev/null refuses), and what they do with the bytes is theirs.
  const bool inPlace = temporaryPath_.empty();
  const bool written = std::ferror(stream) == 0 && std::fflush(stream) == 0 && (inPlace || SyncToDisk(stream));
  if (!written && !error_) error_ = LastErrno();
  errno = 0;
  const bool closed = std::fclose(stream) == 0;
  if (!closed && !error_) error_ = LastErrno();
  if (written && closed && !error_) {
    completed_ = true;
    return true;
  }
  Abandon();
  return false;
}

bool AtomicFile::Commit(Replace replace) {
  if (!completed_ && !Complete()) return false;
  completed_ = false;
  // A device written in place is there already; one written in place
  // though this commit was to replace nothing was taken.
  if (temporaryPath_.empty()) {
    if (replace == Replace::kExisting) return true;
    error_ = std::make_error_code(std::errc::file_exists);
    return false;
  }
  error_ = Rename(temporaryPath_, path_, replace_ == Replace::kNever ? Replace::kNever : replace);
  if (!error_) {
    temporaryPath_.clear();
#ifdef __EMSCRIPTEN__
    FlushBrowserStorage();
#endif
    return true;
  }
  Abandon();
  return false;
}

void AtomicFile::Abandon() {
  completed_ = false;
  if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
  if (!temporaryPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(PathOf(temporaryPath_), ignored);
    temporaryPath_.clear();
  }
}

std::error_code ProbeFolder(const std::string& utf8Folder) {
  std::string path;
  std::FILE* stream = CreateTemporaryIn(PathOf(utf8Folder), path);
  if (stream == nullptr) return LastErrno();
  std::fclose(stream);
  std::error_code ignored;
  std::filesystem::remove(PathOf(path), ignored);
  return {};
}

bool WriteWholeFile(const std::string& utf8Path, std::span<const std::uint8_t> bytes, Replace replace,
                    std::error_code* error) {
  AtomicFile file(utf8Path, replace);
  const bool done = file.Write(bytes) && file.Commit(replace);
  if (!done && error != nullptr) *error = file.error();
  return done;
}

}  // namespace quorvel::fileio
