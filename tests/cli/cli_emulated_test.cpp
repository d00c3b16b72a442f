// The shipped quorvel-cli end to end: its libusb backend reaches the
// emulated USB cartridge that quorvel-virtual-cartridge plugs in for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "testing/temp_folder.h"

namespace quorvel::cli_test {
namespace {

namespace fs = std::filesystem;

class CliEmulatedTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-cli-emulated"};
  const fs::path& dir = temp.path();

  // quorvel-cli with args, with the emulated cartridge plugged in; its
  // memory kept in the folder "cart" from one run to the next when asked.
  ChildResult Run(const std::vector<std::string>& args, bool keep = false) const {
    std::vector<std::string> words{"--window", QUORVEL_CLI, "--"};
    if (keep) {
      fs::create_directories(dir / "cart");
      words.insert(words.begin(), {"--keep", (dir / "cart").string()});
    }
    words.insert(words.end(), args.begin(), args.end());
    // Under umockdev's preload library a sanitizer runtime must not insist
    // on coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    return RunChild(QUORVEL_VIRTUAL_CARTRIDGE, words, {{"ASAN_OPTIONS", options}}, dir);
  }
};

TEST_F(CliEmulatedTest, DetectFindsTheCartridge) {
  const ChildResult r = Run({"detect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Quorvel is present!\n\n");
}

TEST_F(CliEmulatedTest, ReadsAnSramBankWithItsChecksums) {
  const ChildResult r = Run({"read", "sram", "--bank", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The emulated SRAM starts out all zero.
  EXPECT_NE(r.out.find("Save file: Dump SRAM Bank 7.srm\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read size 8192 is done.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nCRC32: d8f49994\nSHA-1: 0631457264ff7f8d5fb1edc2c0211992a67c73e6\n\n")) << r.out;
  EXPECT_EQ(fs::file_size(dir / "Dump SRAM Bank 7.srm"), 8192u);
}

TEST_F(CliEmulatedTest, WritesAndVerifiesAnSramBank) {
  std::string image(5000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(dir / "save.srm", std::ios::binary) << image;
  const ChildResult r = Run({"write", "sram", "--bank", "3", "--verify", "save.srm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SRAM Erasing is done.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Write size 6144 is done.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nVerify: OK\n\n")) << r.out;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Bytes that differ from bank to bank, every value present.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 13) * 29 + seed);
  return bytes;
}

// Two erase waits of the real length: this one takes a minute and a half.
TEST_F(CliEmulatedTest, FlashesAnMmc3GameThatReadsBackAsTheImage) {
  const std::string prg = Pattern(131072, 1);
  const std::string chr = Pattern(131072, 2);
  std::ofstream(dir / "game.nes", std::ios::binary) << std::string("NES\x1A\x08\x10\x40", 7) << std::string(9, '\0')
                                                    << prg << chr;
  const ChildResult flashed = Run({"flash", "game.nes"}, true);
  EXPECT_EQ(flashed.status, 0) << flashed.err;
  EXPECT_NE(flashed.out.find("Write size 131072 is done.\n"), std::string::npos) << flashed.out;
  EXPECT_NE(flashed.out.find("Step: verify CHR\nVerify: OK\n"), std::string::npos) << flashed.out;

  // Another run, another program: the cartridge's own memory, read back whole.
  for (const auto& [storage, image] : {std::pair{"prg", &prg}, std::pair{"chr", &chr}}) {
    SCOPED_TRACE(storage);
    const std::string file = std::string(storage) + ".bin";
    const ChildResult read = Run({"read", storage, "-o", file}, true);
    EXPECT_EQ(read.status, 0) << read.err;
    const std::string dump = Bytes(dir / file);
    ASSERT_EQ(dump.size(), 8388608u);
    EXPECT_TRUE(dump.compare(0, image->size(), *image) == 0);
    EXPECT_EQ(dump.find_first_not_of('\xFF', image->size()), std::string::npos);
  }
}

TEST_F(CliEmulatedTest, SavesBackupReturnsWhatRestoreWrote) {
  const std::string saves = Pattern(262144, 3);
  std::ofstream(dir / "in.srm", std::ios::binary) << saves;
  const ChildResult restored = Run({"saves", "restore", "in.srm"}, true);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("Restored 32 banks from in.srm, each verified.\n"), std::string::npos) << restored.out;

  const ChildResult backup = Run({"saves", "backup"}, true);
  EXPECT_EQ(backup.status, 0) << backup.err;
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("Saves ")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backup.out.find("Saves file: " + backups[0].filename().string() + "\n"), std::string::npos) << backup.out;
  EXPECT_TRUE(Bytes(backups[0]) == saves);
}

}  // namespace
}  // namespace quorvel::cli_test
