// The shipped quorvel-cli end to end: its libusb backend reaches the
// emulated USB cartridge that quorvel-virtual-cartridge plugs in for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "testing/temp_folder.h"

namespace quorvel::cli_test {
namespace {

namespace fs = std::filesystem;

class CliEmulatedTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-cli-emulated"};
  const fs::path& dir = temp.path();

  // quorvel-cli with args, with the emulated cartridge plugged in.
  ChildResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> words{"--window", QUORVEL_CLI, "--"};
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

}  // namespace
}  // namespace quorvel::cli_test
