// quorvel-cli's flash in process, through the real libusb backend, against
// the emulated cartridge: what each flash holds where the game goes decides
// what goes out on the wire. The erase waits return at once here.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "emulated_fixture.h"
#include "fileio/data_folder.h"
#include "fileio/file_io.h"
#include "testing/fake_environment.h"

namespace quorvel::usb {
namespace {

using testing::CartridgeModel;

constexpr std::size_t kGameSize = 131072;  // PRG and CHR each

// A mapper 4 game of 128 KiB PRG and 128 KiB CHR.
Bytes GameFile(const Bytes& prg, const Bytes& chr) {
  Bytes file{'N', 'E', 'S', 0x1A, 8, 16, 0x40};
  file.resize(16, 0);
  file.insert(file.end(), prg.begin(), prg.end());
  file.insert(file.end(), chr.begin(), chr.end());
  return file;
}

class EmulatedFlashTest : public EmulatedTest {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };

  Run Flash(const std::string& gamePath) {
    // The data folder is the one the test run sets for every test.
    testing::FakeEnvironment environment(fileio::DataFolder());
    environment.timeOfDay = [] { return std::string("12:00:00"); };
    cli::Environment context;
    context.makePlatform = [] { return std::make_unique<usb::LibusbPlatform>(kShortTimeoutMs); };
    context.process = &environment;
    context.out = fileio::OpenFile(PathOf("out.txt"), "w+b");
    context.err = fileio::OpenFile(PathOf("err.txt"), "w+b");
    const std::vector<std::string> words = {"flash", gamePath};
    const int status = cli::RunCli(words, context);
    return {status, testing::DrainStream(context.out), testing::DrainStream(context.err)};
  }
};

// Bytes with bit 0 set where the game has it clear, over [from, from + size):
// what the game can be programmed over without an erase.
Bytes WithBitZeroSet(Bytes bytes, std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < from + size; ++i) bytes[i] |= 0x01;
  return bytes;
}

TEST_F(EmulatedFlashTest, ErasesOnTheWireOnlyWhereTheGameNeedsIt) {
  const Bytes prg = Pattern(kGameSize, 1);
  const Bytes chr = Pattern(kGameSize, 2);
  const Bytes other = Pattern(kGameSize, 77);
  const struct Case {
    const char* name;
    std::function<void(CartridgeModel&)> held;  // what the cartridge holds before
    int prgErases;
    int prgBlocks;
    int chrErases;
    int chrBlocks;
    const char* prgLine;
    const char* chrLine;
  } cases[] = {
      {"blank", [](CartridgeModel&) {}, 0, 64, 0, 64, "PRG is blank where the game goes: no erase needed",
       "CHR is blank where the game goes: no erase needed"},
      {"the same game",
       [&](CartridgeModel& m) {
         std::copy(prg.begin(), prg.end(), m.prg.begin());
         std::copy(chr.begin(), chr.end(), m.chr.begin());
       },
       0, 0, 0, 0, "PRG holds this game already: nothing to write", "CHR holds this game already: nothing to write"},
      {"a game that only clears bits",
       [&](CartridgeModel& m) {
         const Bytes held = WithBitZeroSet(prg, 10 * link::kBlockSize, 2 * link::kBlockSize);
         std::copy(held.begin(), held.end(), m.prg.begin());
         std::copy(chr.begin(), chr.end(), m.chr.begin());
       },
       0, 2, 0, 0, nullptr, "CHR holds this game already: nothing to write"},
      {"another game",
       [&](CartridgeModel& m) {
         std::copy(prg.begin(), prg.end(), m.prg.begin());
         std::copy(other.begin(), other.end(), m.chr.begin());
       },
       0, 0, 1, 64, "PRG holds this game already: nothing to write", nullptr},
  };
  const std::string game = WriteFile("game.nes", GameFile(prg, chr));
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cart->WithModel([&](CartridgeModel& m) {
      m = CartridgeModel();  // erased flash, every count at 0
      c.held(m);
    });
    const Run r = Flash(game);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    for (const char* line : {c.prgLine, c.chrLine}) {
      if (line != nullptr) {
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << r.out;
      }
    }
    cart->WithModel([&](CartridgeModel& m) {
      EXPECT_EQ(m.prgErases, c.prgErases);
      EXPECT_EQ(m.chrErases, c.chrErases);
      EXPECT_EQ(m.prgBlocksWritten, c.prgBlocks);
      EXPECT_EQ(m.chrBlocksWritten, c.chrBlocks);
      EXPECT_TRUE(std::equal(prg.begin(), prg.end(), m.prg.begin()));
      EXPECT_TRUE(std::equal(chr.begin(), chr.end(), m.chr.begin()));
    });
    EXPECT_EQ(cart->GetCounts().protocolErrors, 0);
  }
}

// Answers that come one byte short: the check cannot read what PRG holds,
// and the command stops with the cartridge as it was.
TEST_F(EmulatedFlashTest, AReadBackThatFailsStopsBeforeAnythingIsWritten) {
  Start();
  const Bytes older = Pattern(kGameSize, 9);
  cart->WithModel([&](CartridgeModel& m) { std::copy(older.begin(), older.end(), m.prg.begin()); });
  cart->SetShortAnswers(true);
  const Run r = Flash(WriteFile("game.nes", GameFile(Pattern(kGameSize, 1), Pattern(kGameSize, 2))));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: stopped during: check PRG\n");
  EXPECT_TRUE(
      r.out.ends_with("PRG is as it was: nothing was erased or written\n"
                      "CHR is as it was: nothing was erased or written\n\n"))
      << r.out;
  cart->WithModel([&](CartridgeModel& m) {
    EXPECT_EQ(m.prgErases + m.chrErases, 0);
    EXPECT_EQ(m.prgBlocksWritten + m.chrBlocksWritten, 0);
    EXPECT_TRUE(std::equal(older.begin(), older.end(), m.prg.begin()));
  });
}

}  // namespace
}  // namespace quorvel::usb
