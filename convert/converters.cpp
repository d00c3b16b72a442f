#include "convert/converters.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::convert {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the file at path from its start until its end or until limit bytes
// have been read, whichever comes first. Nothing when the file cannot be
// opened or a read fails (a directory, for one, opens but cannot be read).
std::optional<std::vector<std::uint8_t>> ReadImage(const std::string& path,
                                                   std::size_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  constexpr std::size_t kChunk = 65536;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < limit) {
    const std::size_t had = bytes.size();
    const std::size_t want = std::min(kChunk, limit - had);
    bytes.resize(had + want);
    const std::size_t got = std::fread(bytes.data() + had, 1, want, file.get());
    bytes.resize(had + got);
    if (got < want) {
      if (std::ferror(file.get())) return std::nullopt;
      break;  // end of file
    }
  }
  return bytes;
}

// Creates a new file at path and opens it for writing in binary mode; fails
// when anything, a symbolic link included, already has that name, so that
// nothing planted there is followed.
std::FILE* CreateNewFile(const std::string& path) {
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

// A new, empty file beside path, named after it, and its name. Nothing when
// no such file can be created.
std::optional<std::pair<std::FILE*, std::string>> CreateTemporaryBeside(const std::string& path) {
  std::random_device random;
  constexpr int kAttempts = 32;  // names taken by other files are skipped
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x.part", static_cast<unsigned>(random()));
    std::string temporary = path + tag;
    if (std::FILE* file = CreateNewFile(temporary)) return std::pair{file, std::move(temporary)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Writes bytes to a new file beside path and then renames it to path. The
// rename replaces whatever has that name, a symbolic link included, without
// following it, and the file at path is either the old one or the whole new
// one, never a part. False when the file cannot be created, any byte cannot
// be written (an error that shows only when the buffered bytes are flushed
// on close included) or the rename fails; the temporary file is then
// removed and the old file at path is left as it was.
bool WriteOutput(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const auto temporary = CreateTemporaryBeside(path);
  if (!temporary) return false;
  const auto& [file, temporaryPath] = *temporary;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    std::filesystem::rename(temporaryPath, path, error);
    if (!error) return true;
  }
  std::filesystem::remove(temporaryPath, error);
  return false;
}

std::optional<Refusal> ConvertFile(
    const std::string& imagePath, std::size_t readLimit,
    Conversion (*convert)(std::span<const std::uint8_t>)) {
  const std::optional<std::vector<std::uint8_t>> image =
      ReadImage(imagePath, readLimit);
  if (!image) return Refusal{std::string(kCannotReadText)};

  Conversion conversion = convert(*image);
  if (auto* refusal = std::get_if<Refusal>(&conversion)) return *refusal;
  for (const Output& output : std::get<std::vector<Output>>(conversion)) {
    const std::string outputPath = imagePath + std::string(output.suffix);
    if (!WriteOutput(outputPath, output.bytes))
      return Refusal{std::string(kCannotWritePrefix) + outputPath};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> ConvertNesToBin(const std::string& imagePath) {
  return ConvertFile(imagePath, kMaxNesFileSize + 1, &NesToBin);
}

std::optional<Refusal> ExpandNromToMmc3(const std::string& imagePath) {
  return ConvertFile(imagePath, kNromBytesUsed, &NromToMmc3);
}

}  // namespace quorvel::convert
