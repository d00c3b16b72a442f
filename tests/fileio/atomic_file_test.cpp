// The whole-or-nothing write: the target holds the old file or the whole new
// one, never a part, and no temporary file is left behind on any path.
#include "fileio/atomic_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fileio/file_io.h"
#include "fileio/program_start.h"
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

TEST(AtomicFile, ANameAsLongAsTheFolderTakesIsWritten) {
  testing::TempFolder temp("quorvel-atomic-long");
  // 255 bytes, the most one name may hold: the temporary name must not be
  // longer, or no file of such a name could be written at all.
  const std::string name = std::string(251, 'n') + ".srm";
  const Bytes fresh = testing::BlockPattern(100);
  for (const Replace replace : {Replace::kExisting, Replace::kNever}) {
    const std::string path = temp.PathOf(name);
    std::filesystem::remove(path);
    std::error_code error;
    EXPECT_TRUE(WriteWholeFile(path, fresh, replace, &error)) << error.message();
    EXPECT_EQ(testing::ReadFileBytes(path), fresh);
    EXPECT_EQ(NamesIn(temp.path()), std::vector<std::string>{name});
  }
}

TEST(AtomicFile, EachCommitSyncsItsFileAndTheFolderThatHoldsIt) {
  testing::TempFolder temp("quorvel-atomic-sync");
  for (const Replace replace : {Replace::kExisting, Replace::kNever}) {
    const SyncCount before = SyncsDone();
    ASSERT_TRUE(
        WriteWholeFile(temp.PathOf(replace == Replace::kNever ? "never.bin" : "existing.bin"), Bytes(10, 1), replace));
    const SyncCount after = SyncsDone();
    EXPECT_EQ(after.files - before.files, 1u);
#ifndef _WIN32
    EXPECT_EQ(after.folders - before.folders, 1u);
#endif
  }
  // A file given up before its commit costs no sync.
  const SyncCount before = SyncsDone();
  AtomicFile abandoned(temp.PathOf("abandoned.bin"));
  ASSERT_TRUE(abandoned.Write(Bytes(10, 1)));
  abandoned.Abandon();
  EXPECT_EQ(SyncsDone().files, before.files);
}

#ifndef _WIN32
// Whatever has the name stays as it was: a file written never to replace
// one goes through no link, into no FIFO and onto no device.
TEST(AtomicFile, NeverReplaceWritesThroughNothingThatHasTheName) {
  testing::TempFolder temp("quorvel-atomic-never");
  const Bytes old = {1, 2, 3};
  const std::string elsewhere = temp.WriteFile("elsewhere.bin", old);
  int fifoReader = -1;
  const struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"a link to a file", [&](const auto& at) { std::filesystem::create_symlink(elsewhere, at); }},
      {"a link to a device", [](const auto& at) { std::filesystem::create_symlink("/dev/null", at); }},
      {"a dangling link", [&](const auto& at) { std::filesystem::create_symlink(temp.PathOf("nowhere.bin"), at); }},
      {"a FIFO",
       [&](const auto& at) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
         // A reader, so that a write into the FIFO would show rather than wait.
         fifoReader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
       }},
      {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path at = temp.path() / "target.srm";
    c.plant(at);
    const std::filesystem::file_status planted = std::filesystem::symlink_status(at);
    std::error_code error;
    EXPECT_FALSE(WriteWholeFile(at.string(), Bytes(8192, 0x55), Replace::kNever, &error));
    EXPECT_EQ(error, std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(std::filesystem::symlink_status(at).type(), planted.type());
    EXPECT_EQ(testing::ReadFileBytes(elsewhere), old);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere.bin"));
    EXPECT_EQ(NamesIn(temp.path()), (std::vector<std::string>{"elsewhere.bin", "target.srm"}));
    if (fifoReader >= 0) {
      char byte = 0;
      EXPECT_LE(read(fifoReader, &byte, 1), 0) << "the bytes went into the FIFO";
      close(std::exchange(fifoReader, -1));
    }
    std::filesystem::remove(at);
  }
}

// Past the file-size limit a write fails as on a full disk, the temporary
// file goes, and the program lives on to say so: without the signal ignored,
// the child below would die of SIGXFSZ.
TEST(AtomicFileDeathTest, AWritePastTheFileSizeLimitFailsTheCommitAndLeavesNothing) {
  testing::TempFolder temp("quorvel-atomic-limit");
  const std::string path = temp.PathOf("big.srm");
  const auto writePastTheLimit = [&] {
    IgnoreFileSizeSignal();
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    std::error_code error;
    const bool written = WriteWholeFile(path, Bytes(262144, 0x66), Replace::kNever, &error);
    const bool empty = std::filesystem::is_empty(temp.path());
    std::fprintf(stderr, "written %d, error %s, folder empty %d\n", written, error.message().c_str(), empty);
    std::_Exit(!written && error == std::errc::file_too_large && empty ? 0 : 1);
  };
  EXPECT_EXIT(writePastTheLimit(), ::testing::ExitedWithCode(0), "written 0, error File too large, folder empty 1");
}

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
