// quorvel-virtual-cartridge serves a program it starts: the stand-in window
// finds the emulated cartridge and moves data through it from its own process.
// With --keep, quorvel-cli reads back in one run what it wrote in another.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/commands.h"
#include "testing/temp_folder.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

Outcome RunVirtualCartridge(const std::string& arguments) {
  // The programs run under umockdev's preload library; a sanitizer build's
  // runtime must then be told not to insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  const std::string command = "ASAN_OPTIONS='" + options + "' " + QUORVEL_VIRTUAL_CARTRIDGE + " " + arguments + " 2>&1";
  Outcome outcome;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
  const int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(VirtualCartridgeTest, ServesTheProgramItStarts) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quorvel-virtual-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const Outcome outcome =
      RunVirtualCartridge(std::string("--window ") + QUORVEL_WINDOW_STAND_IN + " -- " + dir.string());
  std::filesystem::remove_all(dir);

  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("vid_0a3c&pid_0004#QVEMU0001#"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("Quorvel is present!"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("Read size 8192 is done."), std::string::npos) << outcome.output;
}

TEST(VirtualCartridgeTest, RefusesAProgramThatIsNotThere) {
  const Outcome outcome = RunVirtualCartridge("--window /nonexistent/quorvel");
  EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("no window program found"), std::string::npos) << outcome.output;
}

using quorvel::kFlashSize;
using quorvel::kSramBankCount;
using quorvel::kSramBankSize;
using quorvel::testing::BlockPattern;
using quorvel::testing::ReadFileBytes;
using quorvel::testing::TempFolder;

// quorvel-cli under the virtual cartridge, whose memory is kept in memory/ of
// the folder; the CLI runs in the folder.
Outcome RunCliKeeping(const TempFolder& folder, const std::string& arguments) {
  return RunVirtualCartridge("--keep '" + folder.PathOf("memory") + "' --window " + QUORVEL_CLI + " -- " + arguments);
}

TEST(VirtualCartridgeTest, KeptMemoryCarriesAWriteToTheNextRun) {
  const TempFolder folder("quorvel-keep-");
  const std::vector<std::uint8_t> save = BlockPattern(kSramBankSize, 7);
  const std::string savePath = folder.WriteFile("save.srm", save);

  const Outcome written = RunCliKeeping(folder, "write sram --bank 2 '" + savePath + "'");
  ASSERT_EQ(written.exitCode, 0) << written.output;
  EXPECT_NE(written.output.find("Write size 8192 is done."), std::string::npos) << written.output;

  // The images on disk: erased flash, the SRAM with the save in bank 2 alone.
  // (Compared whole, not printed: a dump of megabytes tells nothing.)
  const std::vector<std::uint8_t> erased(kFlashSize, 0xFF);
  EXPECT_TRUE(ReadFileBytes(folder.PathOf("memory/prg.bin")) == erased) << "prg.bin is not erased flash";
  EXPECT_TRUE(ReadFileBytes(folder.PathOf("memory/chr.bin")) == erased) << "chr.bin is not erased flash";
  std::vector<std::uint8_t> sram(kSramBankSize * kSramBankCount, 0);
  std::copy(save.begin(), save.end(), sram.begin() + 2 * kSramBankSize);
  EXPECT_TRUE(ReadFileBytes(folder.PathOf("memory/sram.bin")) == sram) << "sram.bin does not hold the save in bank 2";
  EXPECT_FALSE(std::filesystem::exists(folder.PathOf("memory/sram.bin.tmp")));

  const std::string backPath = folder.PathOf("back.srm");
  const Outcome read = RunCliKeeping(folder, "read sram --bank 2 -o '" + backPath + "'");
  ASSERT_EQ(read.exitCode, 0) << read.output;
  EXPECT_TRUE(ReadFileBytes(backPath) == save) << "the bank read back differs from the save written";
}

TEST(VirtualCartridgeTest, KeptImageOfTheWrongSizeIsRefusedAndLeftAlone) {
  const TempFolder folder("quorvel-keep-");
  std::filesystem::create_directories(folder.path() / "memory");
  const std::vector<std::uint8_t> prg = BlockPattern(kFlashSize, 3);
  const std::vector<std::uint8_t> shortSram(100, 0x5A);
  folder.WriteFile("memory/prg.bin", prg);
  folder.WriteFile("memory/sram.bin", shortSram);

  const Outcome outcome = RunCliKeeping(folder, "detect");
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("sram.bin holds 100 bytes, not 262144: not loaded"), std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("Quorvel is present!"), std::string::npos) << "the program was not started";
  // Nothing is saved over the images.
  EXPECT_EQ(ReadFileBytes(folder.PathOf("memory/sram.bin")), shortSram);
  EXPECT_TRUE(ReadFileBytes(folder.PathOf("memory/prg.bin")) == prg) << "prg.bin changed";
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "memory/chr.bin"));
}

}  // namespace
