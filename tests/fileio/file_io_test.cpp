// Files by UTF-8 path: a name outside any ANSI code page opens, exists, has
// its size and reads back; the bounded read stops at its limit; the read of a
// data folder's file takes a regular file only.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fileio/file_io.h"
#include "testing/temp_folder.h"

namespace quorvel::fileio {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileIo, AUtf8NameOutsideTheAnsiCodePageWorksThroughout) {
  testing::TempFolder temp("quorvel-fileio");
  // Greek, CJK and an emoji: no single-byte code page holds them all.
  const std::u8string name = (temp.path() / PathOf("Ωμέγα 游戏 🎮.bin")).u8string();
  const std::string path(name.begin(), name.end());
  const Bytes bytes = {1, 2, 3, 4, 5};
  {
    const File file(OpenFile(path, "wb"));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
  }
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(FileSize(path), bytes.size());
  EXPECT_EQ(ReadFileUpTo(path, 100), bytes);
  // A new file must not replace one of that name.
  EXPECT_EQ(CreateNewFile(path), nullptr);
}

TEST(FileIo, TheBoundedReadStopsAtItsLimitAndFailsOnWhatCannotBeRead) {
  testing::TempFolder temp("quorvel-fileio-limit");
  const std::string path = temp.WriteFile("ten.bin", Bytes(10, 0x42));
  const struct {
    std::size_t limit;
    std::size_t got;
  } cases[] = {{0, 0}, {3, 3}, {10, 10}, {11, 10}, {1 << 20, 10}};
  for (const auto& c : cases) EXPECT_EQ(ReadFileUpTo(path, c.limit), Bytes(c.got, 0x42)) << c.limit;

  EXPECT_EQ(ReadFileUpTo(temp.PathOf("missing.bin"), 10), std::nullopt);
  EXPECT_FALSE(FileExists(temp.PathOf("missing.bin")));
  EXPECT_EQ(FileSize(temp.PathOf("missing.bin")), std::nullopt);
#ifndef _WIN32
  EXPECT_EQ(ReadFileUpTo(temp.path().string(), 10), std::nullopt);  // a folder opens, but its read fails
#endif
}

TEST(FileIo, TheRegularFileReadTakesARegularFileWithinItsLimitAndNothingElse) {
  testing::TempFolder temp("quorvel-fileio-regular");
  const Bytes ten = testing::BlockPattern(10);
  const std::string path = temp.WriteFile("ten.bin", ten);
  std::filesystem::create_directory(temp.path() / "folder");
#ifndef _WIN32
  std::filesystem::create_symlink(path, temp.path() / "link.bin");
  ASSERT_EQ(mkfifo(temp.PathOf("fifo").c_str(), 0600), 0);  // nobody writes: an open that waits never returns
#endif
  const struct Case {
    std::string path;
    std::size_t limit;
    std::errc error;  // {} for a read
  } cases[] = {
      {path, 10, {}},
      {path, 1 << 20, {}},
      {path, 9, std::errc::file_too_large},
      {temp.PathOf("missing.bin"), 10, std::errc::no_such_file_or_directory},
#ifndef _WIN32
      {temp.PathOf("folder"), 10, std::errc::not_supported},
      {temp.PathOf("link.bin"), 10, std::errc::too_many_symbolic_link_levels},
      {temp.PathOf("fifo"), 10, std::errc::not_supported},
      {"/dev/zero", 10, std::errc::not_supported},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ", limit " + std::to_string(c.limit));
    std::error_code error = std::make_error_code(std::errc::io_error);
    const std::optional<Bytes> bytes = ReadRegularFile(c.path, c.limit, error);
    // Compared as a condition: Windows gives its own codes for the same.
    EXPECT_TRUE(c.error == std::errc{} ? !error : error == c.error) << error.message();
    EXPECT_EQ(bytes, c.error == std::errc{} ? std::optional(ten) : std::nullopt);
  }
  std::error_code error;
  EXPECT_EQ(ReadRegularFile(temp.WriteFile("empty.bin", Bytes{}), 0, error), Bytes{});
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace quorvel::fileio
