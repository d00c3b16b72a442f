// A game built with cc65 (tests/cli/nes/screen.s) goes through flash and dump
// on the simulated cartridge, and its dump is the game: the same PRG and CHR
// byte for byte, and, where fceux is installed, the same screen in the
// emulator as the original, with every bank's marker where the game puts it.
// A dump cut to half its PRG shows another screen, so the comparison can
// tell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "convert/game_dump.h"
#include "convert/ines_header.h"
#include "fileio/file_io.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Screen = std::vector<std::vector<int>>;  // NES palette indices, 240 rows of 256

class DumpBootTest : public ::testing::Test {
 protected:
  testing::SimulatedCartridge sim;
  testing::TempFolder temp{"quorvel-dump-boot"};
  testing::FakeEnvironment environment{temp.path().string()};

  int Run(const std::vector<std::string>& words) {
    Environment context;
    context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
    context.process = &environment;
    context.out = fileio::OpenFile(temp.PathOf("out.txt"), "w+b");
    context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
    const int status = RunCli(words, context);
    log_ = testing::DrainStream(context.out) + testing::DrainStream(context.err);
    return status;
  }
  const std::string& log() const { return log_; }

  // The screen of the game in fceux after two seconds; empty when the
  // emulator did not write one.
  Screen ScreenOf(const std::string& game) const {
    const std::string out = game + ".screen";
    const std::string command = "HOME='" + temp.PathOf("fceux-home") + "' QUORVEL_SCREEN_OUT='" + out +
                                "' timeout 60 '" QUORVEL_XVFB_RUN "' -a '" QUORVEL_FCEUX
                                "' --no-config 1 --sound 0 --loadlua '" QUORVEL_SCREEN_LUA "' '" +
                                game + "' >/dev/null 2>&1";
    std::system(command.c_str());
    Screen screen;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream row(line);
      std::vector<int> pixels;
      for (std::string hex; row >> hex;) pixels.push_back(std::stoi(hex, nullptr, 16));
      screen.push_back(std::move(pixels));
    }
    return screen;
  }

 private:
  std::string log_;
};

TEST_F(DumpBootTest, ADumpOfAFlashedGameIsTheGameAndBootsToTheSameScreen) {
  const Bytes game = testing::ReadFileBytes(QUORVEL_TEST_NES);
  ASSERT_EQ(game.size(), 16u + 65536 + 16384);
  ASSERT_EQ(Run({"flash", QUORVEL_TEST_NES}), kExitOk) << log();
  // With the record of the flash: the game file itself.
  const std::string asFlashed = temp.PathOf("as-flashed.nes");
  ASSERT_EQ(Run({"dump", asFlashed}), kExitOk) << log();
  EXPECT_EQ(testing::ReadFileBytes(asFlashed), game);

  // Without it (dumped on another machine), the board's header: the rest of
  // the test is about that one.
  std::filesystem::remove_all(*environment.FlashRecordFolder());
  const std::string dumped = temp.PathOf("dumped.nes");
  ASSERT_EQ(Run({"dump", dumped}), kExitOk) << log();

  const Bytes dump = testing::ReadFileBytes(dumped);
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(dump);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->mapper, 4);
  EXPECT_TRUE(header->battery);
  // Past the header, byte for byte the game.
  EXPECT_TRUE(std::equal(game.begin() + 16, game.end(), dump.begin() + 16, dump.end()));

  if (std::string(QUORVEL_FCEUX).empty() || std::string(QUORVEL_XVFB_RUN).empty())
    GTEST_SKIP() << "fceux or xvfb-run is not installed: the dump was compared byte for byte only";
  const Screen original = ScreenOf(QUORVEL_TEST_NES);
  ASSERT_EQ(original.size(), 240u) << "fceux gave no screen";
  ASSERT_EQ(original[84].size(), 256u);
  // Row 10 of tiles shows banks 0 to 5's markers in every other column from
  // 4, each in its colour: red, green, blue, green, blue, red.
  const int colours[] = {0x16, 0x2A, 0x12, 0x2A, 0x12, 0x16};
  for (int bank = 0; bank < 6; ++bank) EXPECT_EQ(original[84][36 + 16 * bank], colours[bank]) << "bank " << bank;
  EXPECT_EQ(ScreenOf(dumped), original);

  // Half the PRG: the fixed bank is another, and the screen says so.
  const Bytes prg(dump.begin() + 16, dump.begin() + 16 + 32768);
  const Bytes chr(dump.begin() + 16 + 65536, dump.end());
  const Bytes cut = convert::Mmc3InesImage(prg, chr, true);
  const std::string cutPath = temp.WriteFile("cut.nes", cut);
  EXPECT_NE(ScreenOf(cutPath), original);
}

}  // namespace
}  // namespace quorvel::cli
