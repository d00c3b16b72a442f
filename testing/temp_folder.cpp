/*
 * Makes uniquely named folders that are deleted with their object, and provides the byte and
 * stream helpers used with them.
 */
#include "testing/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#include "link/commands.h"

namespace quorvel::testing {

TempFolder::TempFolder(std::string_view prefix) {
  // Tells apart folders made within one clock tick, also from several threads.
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          (std::string(prefix) + "-" + std::to_string(stamp) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // With an error code the removal reports failure without throwing; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::WriteFile(const std::string& name, std::span<const std::uint8_t> bytes) const {
  std::string file = PathOf(name);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string DrainStream(std::FILE* file) {
  // A stream just written to must be repositioned before it is read.
  std::rewind(file);
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// The division comes first, so 13 is added per whole block, on top of 7 per byte. With seed 0 the
// first block starts 0, 7, 14, and the sum wraps at 256.
std::vector<std::uint8_t> BlockPattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / link::kBlockSize * 13 + seed) & 0xFF);
  return bytes;
}

}  // namespace quorvel::testing
