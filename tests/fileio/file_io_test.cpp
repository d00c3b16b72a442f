// Files by UTF-8 path: a name outside any ANSI code page opens, exists, has
// its size and reads back; the bounded read stops at its limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

}  // namespace
}  // namespace quorvel::fileio
