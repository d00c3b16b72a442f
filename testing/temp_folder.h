// A private folder for the files a test writes, removed with the object, and
// the file helpers the tests use in it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

class TempFolder {
 public:
  // A new, empty folder under the system's temporary folder, its name
  // starting with prefix.
  explicit TempFolder(std::string_view prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }
  // Writes the bytes to the named file in the folder; returns its path.
  std::string WriteFile(const std::string& name, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Everything written to a stream the test opened (a tmpfile() that stands
// for standard output or error), from its start; closes it.
std::string DrainStream(std::FILE* file);

// Bytes that differ from block to block and from offset to offset, so that a
// block sent twice, dropped or put in the wrong place shows.
std::vector<std::uint8_t> BlockPattern(std::size_t size, std::uint8_t seed = 0);

}  // namespace quorvel::testing
