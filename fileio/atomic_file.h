// Files that appear under their name whole or not at all: the bytes go to a
// temporary file beside the target (a short hidden name in the same folder,
// so that any name that fits there fits as the target), which is flushed,
// synced to the disk and closed, and only then renamed to the target's name. A write that fails
// anywhere on the way removes the temporary file and leaves whatever stood
// under the target's name as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

namespace quorvel::fileio {

// What Commit does when a file already has the target's name.
enum class Replace {
  kExisting,  // the new file takes its place (the rename replaces it, a symbolic link itself rather than its target)
  kNever,     // the commit fails with errc::file_exists and both files stay as they are; nothing that has
              // the name (a symbolic link, even a dangling one, a FIFO, a device) is written through
};

// How many syncs to the disk the files written so far have taken, for the
// tests that check each commit syncs its file and its folder.
struct SyncCount {
  std::uint64_t files = 0;    // a file's bytes, before its rename
  std::uint64_t folders = 0;  // a folder, after a rename in it (not on Windows, whose move writes through)
};
SyncCount SyncsDone();

// One file being written. Create it, write to stream(), then Commit; a file
// destroyed without a successful Commit removes its temporary file.
class AtomicFile {
 public:
  // Creates the temporary file beside utf8Path (same folder, so that the
  // rename never crosses file systems): ".quorvel-" with a random tag and
  // ".part". When it cannot be created, ok() is false and error() says why
  // (the folder is missing, read-only, a file instead of a folder...; the
  // target is a folder). Under Replace::kExisting, a target that exists and
  // is neither a file nor a folder (a device such as /dev/stdout, a FIFO) cannot
  // be replaced and is written in place, as it comes; temporaryPath() is then
  // empty. Under Replace::kNever a name that anything has, by any kind of entry,
  // fails at once with errc::file_exists, and the commit never replaces.
  explicit AtomicFile(std::string utf8Path, Replace replace = Replace::kExisting);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return stream_ != nullptr; }
  // The open temporary file, for writing in binary mode; null when !ok().
  // Stays owned by this object.
  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporaryPath_; }
  // Why the creation or the commit failed; empty until one did.
  std::error_code error() const { return error_; }

  // Writes bytes to the temporary file; false (and error() set) when not all
  // of them went. Writing through stream() directly is as good.
  bool Write(std::span<const std::uint8_t> bytes);

  // Flushes, syncs and closes the temporary file, then renames it to the
  // target's name. True when the whole file is in place under that name.
  // On failure (a write error that shows only on flush or close, a full
  // disk or the file-size limit, the target taken under Replace::kNever) the
  // temporary file is removed and error() says why. The file replaces nothing
  // when either this call or the constructor says Replace::kNever. Called once.
  bool Commit(Replace replace = Replace::kExisting);

  // The first half of Commit alone: flushes, syncs and closes the temporary
  // file, which keeps its temporary name until Commit renames it. For files
  // that go together (the outputs of one conversion): each is completed
  // before any takes its name. On failure the temporary file is removed and
  // error() says why. Called at most once, before Commit.
  bool Complete();

  // Gives the file up: the temporary file is closed and removed now.
  void Abandon();

 private:
  std::string path_;
  Replace replace_;
  std::string temporaryPath_;
  std::FILE* stream_ = nullptr;
  std::error_code error_;
  bool completed_ = false;  // Complete succeeded; the rename is still to come
};

// Whether a file can be made in the folder: a temporary file is created in
// it, as AtomicFile makes one, and removed at once. Nothing else in the
// folder is looked at. Empty when it can; else why not.
std::error_code ProbeFolder(const std::string& utf8Folder);

// The whole of bytes as the file utf8Path, through an AtomicFile. On failure
// error (when given) says why.
bool WriteWholeFile(const std::string& utf8Path, std::span<const std::uint8_t> bytes,
                    Replace replace = Replace::kExisting, std::error_code* error = nullptr);

}  // namespace quorvel::fileio
