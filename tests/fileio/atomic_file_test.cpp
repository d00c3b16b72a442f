// The whole-or-nothing write: the target holds the old file or the whole new
// one, never a part, and no temporary file is left behind on any path.
#include "fileio/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_io.h"
#include "testing/temp_folder.h"

namespace quorvel::fileio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The names in the folder, so that a temporary file left behind shows.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, CommitPutsTheWholeFileInPlaceAndReplacesOnlyWhenAsked) {
  const Bytes old(100, 0x11);
  const Bytes fresh = testing::BlockPattern(5000);
  const struct Case {
    const char* name;
    bool oldThere;
    Replace replace;
    bool committed;
    std::errc error;
  } cases[] = {
      {"new name", false, Replace::kExisting, true, {}},
      {"new name, never replace", false, Replace::kNever, true, {}},
      {"replaces the old file", true, Replace::kExisting, true, {}},
      {"keeps the old file", true, Replace::kNever, false, std::errc::file_exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp("quorvel-atomic");
    const std::string path = temp.PathOf("target.bin");
    if (c.oldThere) temp.WriteFile("target.bin", old);
    std::error_code error;
    EXPECT_EQ(WriteWholeFile(path, fresh, c.replace, &error), c.committed);
    EXPECT_EQ(error, c.committed ? std::error_code() : std::make_error_code(c.error));
    EXPECT_EQ(testing::ReadFileBytes(path), c.committed ? fresh : old);
    EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"target.bin"});
  }
}

TEST(AtomicFile, NothingAppearsUntilTheCommitAndNothingStaysWhenItIsGivenUp) {
  testing::TempFolder temp("quorvel-atomic-abandon");
  const std::string path = temp.PathOf("dump.bin");
  temp.WriteFile("dump.bin", Bytes{1, 2, 3});
  {
    AtomicFile file(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.Write(Bytes(4096, 0xAA)));
    // Half-way: the name still holds the old file, the bytes are elsewhere.
    EXPECT_EQ(testing::ReadFileBytes(path), (Bytes{1, 2, 3}));
    EXPECT_TRUE(FileExists(file.temporaryPath()));
  }  // destroyed without a commit, as a failed or interrupted write is
  EXPECT_EQ(testing::ReadFileBytes(path), (Bytes{1, 2, 3}));
  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"dump.bin"});

  AtomicFile given(path);
  ASSERT_TRUE(given.Write(Bytes(10, 0)));
  given.Abandon();
  EXPECT_FALSE(given.Commit());
  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"dump.bin"});
}

TEST(AtomicFile, ACompletedFileKeepsItsTemporaryNameUntilTheCommit) {
  testing::TempFolder temp("quorvel-atomic-complete");
  const std::string path = temp.PathOf("prg.bin");
  temp.WriteFile("prg.bin", Bytes{1, 2, 3});
  const Bytes fresh = testing::BlockPattern(3000);
  {
    AtomicFile file(path);
    ASSERT_TRUE(file.Write(fresh));
    ASSERT_TRUE(file.Complete());
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_EQ(testing::ReadFileBytes(file.temporaryPath()), fresh);
    EXPECT_EQ(testing::ReadFileBytes(path), (Bytes{1, 2, 3}));
  }  // given up after all: the old file stays, the completed one goes
  EXPECT_EQ(testing::ReadFileBytes(path), (Bytes{1, 2, 3}));
  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"prg.bin"});

  AtomicFile file(path);
  ASSERT_TRUE(file.Write(fresh));
  ASSERT_TRUE(file.Complete());
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(testing::ReadFileBytes(path), fresh);
  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"prg.bin"});
}

TEST(AtomicFile, ATargetThatCannotBeWrittenSaysWhy) {
  testing::TempFolder temp("quorvel-atomic-errors");
  std::filesystem::create_directory(temp.path() / "folder");
  const struct {
    std::string path;
    std::errc error;
  } cases[] = {
      {temp.PathOf("missing/x.bin"), std::errc::no_such_file_or_directory},
      {temp.PathOf("folder"), std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AtomicFile file(c.path);
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(file.error(), std::make_error_code(c.error));
    EXPECT_FALSE(file.Write(Bytes{1}));
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{"folder"});
}

#ifndef _WIN32
TEST(AtomicFile, ADeviceIsWrittenInPlaceAndAFullOneFailsTheCommit) {
  // /dev/full takes every write into its buffer and fails the flush: the
  // failure must show at the commit, and the device must stay a device.
  AtomicFile full("/dev/full");
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full.temporaryPath().empty());
  full.Write(Bytes(100, 0x55));
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(full.error(), std::make_error_code(std::errc::no_space_on_device));
  EXPECT_FALSE(std::filesystem::is_regular_file("/dev/full"));

  AtomicFile null("/dev/null");
  ASSERT_TRUE(null.Write(Bytes(100, 0x55)));
  EXPECT_TRUE(null.Commit());
  EXPECT_FALSE(std::filesystem::is_regular_file("/dev/null"));
}
#endif

}  // namespace
}  // namespace quorvel::fileio
