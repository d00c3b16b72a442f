// flash, saves backup and restore, blank-check and erase --check run in
// process against the simulated cartridge, whose record shows what reached
// the wire: the refusals touch nothing, a stopped command says which step
// was cut short, and the memory holds what each command promised.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/checksums.h"
#include "cli/cli.h"
#include "fileio/file_io.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An iNES image: the header with bytes 4-6 as given, a trainer when flags 6
// bit 2 asks for one, then PRG and CHR ROM whose bytes differ from bank to
// bank.
Bytes Game(std::uint8_t prgBanks, std::uint8_t chrBanks, std::uint8_t flags6) {
  Bytes image{'N', 'E', 'S', 0x1A, prgBanks, chrBanks, flags6};
  image.resize(16, 0);
  if (flags6 & 0x04) image.resize(16 + 512, 0xEE);
  const Bytes data = testing::BlockPattern(prgBanks * 16384u + chrBanks * 8192u, 7);
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

std::string ChecksumLines(const char* what, const Bytes& bytes) {
  Checksums checksums;
  checksums.Update(bytes);
  return std::string(what) + " CRC32: " + checksums.crc32.Hex() + "\n" + what + " SHA-1: " + checksums.sha1.Hex() +
         "\n";
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Public, so that a table's cases can arm the cartridge and the clock.
class CartCommandsTest : public ::testing::Test {
 public:
  testing::SimulatedCartridge sim;
  testing::TempFolder temp{"quorvel-cli-cart"};
  volatile std::sig_atomic_t interrupted = 0;
  std::function<void()> onSleep;

  RunResult RunWords(const std::vector<std::string>& words) {
    CliContext context;
    context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
    context.interrupted = &interrupted;
    context.sleepOneSecond = [this] {
      if (onSleep) onSleep();
    };
    context.timeOfDay = [] { return std::string("12:34:56"); };
    // Files of the test's own folder rather than std::tmpfile, whose names
    // other test programs running beside this one may take under Wine.
    context.out = fileio::OpenFile(temp.PathOf("out.txt"), "w+b");
    context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
    const int status = RunCli(words, context);
    return {status, testing::DrainStream(context.out), testing::DrainStream(context.err)};
  }

  std::string Put(const std::string& name, const Bytes& bytes) { return temp.WriteFile(name, bytes); }

  // Starts the next run from a fresh cartridge, no interrupt and no hooks.
  void Reset() {
    sim = testing::SimulatedCartridge();
    interrupted = 0;
    onSleep = nullptr;
  }

  // The command bytes that went out, in order, leaving out the address and
  // echo commands: the order of erases, writes and reads.
  std::vector<std::uint8_t> Commands() const {
    std::vector<std::uint8_t> commands;
    for (const Bytes& bytes : sim.OutTransfers())
      if (bytes.size() == 1 && bytes[0] != cmdSetAddress) commands.push_back(bytes[0]);
    return commands;
  }
  int Count(std::uint8_t command) const {
    const std::vector<std::uint8_t> commands = Commands();
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
  }
  void ExpectUntouched() const {
    EXPECT_TRUE(sim.openedNames.empty());
    EXPECT_TRUE(sim.transfers.empty());
    EXPECT_EQ(sim.model.prgErases + sim.model.chrErases + sim.model.sramErases, 0);
  }
};

TEST_F(CartCommandsTest, FlashRefusesBeforeTheCartridgeIsOpened) {
  Bytes notInes = Game(2, 1, 0x00);
  notInes[0] = 'M';
  Bytes truncated = Game(8, 16, 0x40);
  truncated.pop_back();
  const struct Case {
    const char* name;
    Bytes image;
    std::string reason;
  } cases[] = {
      {"mapper 2", Game(8, 0, 0x20), "mapper 2 is not supported; flash takes mappers 0, 1 and 4"},
      {"CHR RAM", Game(8, 0, 0x40), "the image has no CHR ROM (its board uses CHR RAM), nothing to put in CHR flash"},
      {"not iNES", notInes, "not an iNES image (it does not start with \"NES\" and 0x1A)"},
      {"truncated", truncated, "the file is shorter than its header says (262159 bytes of 262160 bytes)"},
      {"NROM of 64 KiB", Game(4, 1, 0x00),
       "mapper 0 takes one or two 16 KiB PRG banks and one 8 KiB CHR bank; the image has 65536 bytes of PRG ROM and "
       "8192 bytes of CHR ROM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("game.nes", c.image);
    const RunResult r = RunWords({"flash", path});
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cannot flash " + path + ": " + c.reason + "\n");
    ExpectUntouched();
  }
  const RunResult missing = RunWords({"flash", temp.PathOf("none.nes")});
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_EQ(missing.err, "Error: cannot read file " + temp.PathOf("none.nes") + "\n");
  ExpectUntouched();
}

TEST_F(CartCommandsTest, FlashReadsBothBackThenErasesWritesAndVerifiesEachInTurn) {
  // Mapper 4 with a trainer, whose bytes go nowhere.
  const Bytes game = Game(8, 16, 0x44);
  const Bytes prg = Slice(game, 16 + 512, 131072);
  const Bytes chr = Slice(game, 16 + 512 + 131072, 131072);
  sim.model.prg.assign(kFlashSize, 0x00);  // an older game: the erase must come first
  sim.model.chr.assign(kFlashSize, 0x00);
  const RunResult r = RunWords({"flash", Put("game.nes", game)});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(Slice(sim.model.prg, 0, prg.size()), prg);
  EXPECT_EQ(Slice(sim.model.chr, 0, chr.size()), chr);
  EXPECT_EQ(sim.model.prg[prg.size()], 0xFF);  // erased past the game
  // Each flash read back twice where the game goes, before anything is
  // erased; then erase PRG, write PRG, erase CHR, write CHR, and the two
  // read-backs.
  std::vector<std::uint8_t> expected(128, cmdReadPrg);
  expected.insert(expected.end(), 128, cmdReadChr);
  expected.push_back(cmdErasePrg);
  expected.insert(expected.end(), 64, cmdWritePrg);
  expected.push_back(cmdEraseChr);
  expected.insert(expected.end(), 64, cmdWriteChr);
  expected.insert(expected.end(), 64, cmdReadPrg);
  expected.insert(expected.end(), 64, cmdReadChr);
  EXPECT_EQ(Commands(), expected);

  const auto nonZero = [](const Bytes& bytes) {
    return std::to_string(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
  };
  const std::vector<std::string> lines = {
      "Step: check PRG\n",  "PRG must be erased: " + nonZero(prg) + " bytes hold other data\n",
      "Step: check CHR\n",  "CHR must be erased: " + nonZero(chr) + " bytes hold other data\n",
      "Step: erase PRG\n",  "Step: write PRG\n",
      "Step: erase CHR\n",  "Step: write CHR\n",
      "Step: verify PRG\n", "Step: verify CHR\n"};
  for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_TRUE(r.out.ends_with("Verify: OK\n\n" + ChecksumLines("PRG", prg) + ChecksumLines("CHR", chr) + "\n"))
      << r.out;
}

// What each flash holds where the game goes decides whether it is erased and
// which blocks are sent. A game of 2 PRG blocks and 1 CHR block over blocks
// set up per case.
TEST_F(CartCommandsTest, FlashErasesOnlyAFlashThatCannotTakeTheGameAsItStands) {
  const Bytes game = Game(1, 1, 0x01);  // NROM: laid out as 128 KiB each
  Bytes prg(131072), chr(131072);
  for (int slot = 0; slot < 8; ++slot) std::copy_n(game.begin() + 16, 16384, prg.begin() + slot * 16384);
  for (int slot = 0; slot < 16; ++slot) std::copy_n(game.begin() + 16 + 16384, 8192, chr.begin() + slot * 8192);
  const auto clearedBits = [](Bytes bytes, std::size_t from, std::size_t size) {
    for (std::size_t i = from; i < from + size; ++i) bytes[i] |= 0x01;  // the game then only clears bit 0 there
    return bytes;
  };
  const struct Case {
    const char* name;
    Bytes prgHeld;  // the first 128 KiB; erased flash past them
    Bytes chrHeld;
    std::vector<std::string> args;
    int prgErases;
    int prgBlocksWritten;
    int chrErases;
    int chrBlocksWritten;
    std::string prgLine;
    std::string chrLine;
  } cases[] = {
      {"blank",
       Bytes(131072, 0xFF),
       Bytes(131072, 0xFF),
       {},
       0,
       64,
       0,
       64,
       "PRG is blank where the game goes: no erase needed",
       "CHR is blank where the game goes: no erase needed"},
      {"the same game",
       prg,
       chr,
       {},
       0,
       0,
       0,
       0,
       "PRG holds this game already: nothing to write",
       "CHR holds this game already: nothing to write"},
      {"bits to clear in one block",
       clearedBits(prg, 5 * 2048 + 100, 300),
       chr,
       {},
       0,
       1,
       0,
       0,
       "PRG needs no erase: the " +
           std::to_string(std::count_if(prg.begin() + 5 * 2048 + 100, prg.begin() + 5 * 2048 + 400,
                                        [](std::uint8_t b) { return (b & 1) == 0; })) +
           " bytes that differ only need bits cleared",
       "CHR holds this game already: nothing to write"},
      {"one byte wants a bit set",
       prg,
       [&] {
         Bytes held = chr;
         held[70000] = 0x00;
         return held;
       }(),
       {},
       0,
       0,
       1,
       64,
       "PRG holds this game already: nothing to write",
       "CHR must be erased: 1 bytes hold other data"},
      {"--erase",
       prg,
       chr,
       {"--erase"},
       1,
       64,
       1,
       64,
       "PRG is to be erased: --erase asks for it",
       "CHR is to be erased: --erase asks for it"},
  };
  const std::string path = Put("nrom.nes", game);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = testing::SimulatedCartridge();
    std::copy(c.prgHeld.begin(), c.prgHeld.end(), sim.model.prg.begin());
    std::copy(c.chrHeld.begin(), c.chrHeld.end(), sim.model.chr.begin());
    std::vector<std::string> words{"flash"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.push_back(path);
    const RunResult r = RunWords(words);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(sim.model.prgErases, c.prgErases);
    EXPECT_EQ(sim.model.chrErases, c.chrErases);
    EXPECT_EQ(Count(cmdWritePrg), c.prgBlocksWritten);
    EXPECT_EQ(Count(cmdWriteChr), c.chrBlocksWritten);
    EXPECT_EQ(Slice(sim.model.prg, 0, prg.size()), prg);
    EXPECT_EQ(Slice(sim.model.chr, 0, chr.size()), chr);
    EXPECT_NE(r.out.find(c.prgLine + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.chrLine + "\n"), std::string::npos) << r.out;
    // Every block is compared whatever was sent; --erase reads nothing before.
    EXPECT_EQ(Count(cmdReadPrg), c.args.empty() ? 3 * 64 : 64);
    EXPECT_NE(r.out.find("Step: verify CHR\nVerify: OK\n"), std::string::npos) << r.out;
  }
}

TEST_F(CartCommandsTest, FlashWritesOnlyTheBlocksThatDifferEachFromItsAddress) {
  const Bytes game = Game(1, 1, 0x01);
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("nrom.nes", game)}).status, kExitOk);
  const Bytes expected = Slice(sim.model.prg, 0, 131072);
  // Blocks 3 and 4 and block 9 of PRG hold 0xFF in one byte each: the game
  // needs only bits cleared there.
  for (const std::size_t at : {3 * 2048 + 7, 4 * 2048, 9 * 2048 + 2047}) sim.model.prg[at] = 0xFF;
  sim.transfers.clear();
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("nrom.nes", game)}).status, kExitOk);
  // After the checks' reads: the address of block 3, blocks 3 and 4, the
  // address of block 9, block 9.
  const std::vector<Bytes> out = sim.OutTransfers();
  const auto lastRead = std::find(out.rbegin(), out.rend(), Bytes{cmdReadChr});
  std::vector<Bytes> writes;
  std::copy_if(lastRead.base(), out.end(), std::back_inserter(writes), [](const Bytes& b) { return b.size() > 1; });
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(Slice(writes[0], 0, 4), (Bytes{0x00, 0x18, 0x00, 0x00}));
  EXPECT_EQ(writes[1], Slice(expected, 3 * 2048, 2048));
  EXPECT_EQ(writes[2], Slice(expected, 4 * 2048, 2048));
  EXPECT_EQ(Slice(writes[3], 0, 4), (Bytes{0x00, 0x48, 0x00, 0x00}));
  EXPECT_EQ(writes[4], Slice(expected, 9 * 2048, 2048));
  EXPECT_EQ(Count(cmdWritePrg), 3);
  EXPECT_EQ(Count(cmdWriteChr), 0);
}

TEST_F(CartCommandsTest, FlashLaysOutNromAndSkipsTheCheckWhenAsked) {
  const Bytes game = Game(1, 1, 0x01);
  const RunResult r = RunWords({"flash", "--no-verify", Put("nrom.nes", game)});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  Bytes prg;
  for (int slot = 0; slot < 8; ++slot) {
    const Bytes bank = Slice(game, 16, 16384);
    prg.insert(prg.end(), bank.begin(), bank.end());
  }
  Bytes chr;
  for (int slot = 0; slot < 16; ++slot) {
    const Bytes bank = Slice(game, 16 + 16384, 8192);
    chr.insert(chr.end(), bank.begin(), bank.end());
  }
  EXPECT_EQ(Slice(sim.model.prg, 0, prg.size()), prg);
  EXPECT_EQ(Slice(sim.model.chr, 0, chr.size()), chr);
  // Only the two reads of each flash before it is written.
  EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 2 * 64 + 2 * 64);
  EXPECT_NE(r.out.find("laid out for MMC3"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(ChecksumLines("PRG", prg) + ChecksumLines("CHR", chr) + "\n")) << r.out;
}

TEST_F(CartCommandsTest, FlashThatStopsNamesTheStepAndWhatEachFlashHolds) {
  constexpr const char* kNotice = "Interrupted: stopping after the current step (Ctrl-C again to quit at once).\n";
  struct Case {
    const char* name;
    // Arms the stop on the cartridge or the clock.
    std::function<void(CartCommandsTest&)> arm;
    int status;
    std::string err;
    int chrErases;
    bool written;  // any block sent to either flash
    std::string states;
  } cases[] = {
      // A Ctrl-C in the PRG erase's wait: nothing is written, CHR is never erased.
      {"interrupt in erase PRG",
       [](CartCommandsTest& t) {
         t.sim.model.prg.assign(kFlashSize, 0x00);
         t.sim.model.chr.assign(kFlashSize, 0x00);
         t.onSleep = [&t] { t.interrupted = 1; };
       },
       kExitInterrupted, std::string(kNotice) + "Interrupted during: erase PRG\n", 0, false,
       "PRG may be partly erased: its erase was cut short\nCHR is as it was: nothing was erased or written\n"},
      // A Ctrl-C as the last PRG block goes out: that write is complete, and
      // CHR, which needs an erase, is not erased.
      {"interrupt with the last PRG block",
       [](CartCommandsTest& t) {
         t.sim.model.chr.assign(kFlashSize, 0x00);
         t.sim.onTransfer = [&t](int) {
           if (t.sim.model.pendingCommand == cmdWritePrg && t.sim.model.address == 0x1F800) t.interrupted = 1;
         };
       },
       kExitInterrupted, "Interrupted before: erase CHR\n", 0, true,
       "PRG holds the game, not read back\nCHR is as it was: nothing was erased or written\n"},
      // A Ctrl-C as the first CHR block goes out: the next block's pump sees
      // it, the write stops after that block, and no read-back runs.
      {"interrupt in write CHR",
       [](CartCommandsTest& t) {
         t.sim.model.chr.assign(kFlashSize, 0x00);
         t.sim.onTransfer = [&t](int) {
           if (t.sim.model.pendingCommand == cmdWriteChr) t.interrupted = 1;
         };
       },
       kExitInterrupted, std::string(kNotice) + "Interrupted during: write CHR\n", 1, true,
       "PRG holds the game, not read back\nCHR is partly written: 4096 of 131072 bytes\n"},
      // The cartridge stops answering while CHR is read back: nothing has
      // been erased or written yet.
      {"transfer fails in check CHR",
       [](CartCommandsTest& t) {
         t.sim.model.prg.assign(kFlashSize, 0x00);
         t.sim.onTransfer = [&t](int number) {
           if (t.sim.model.pendingCommand == cmdReadChr && !t.sim.failAfterTransfers) t.sim.failAfterTransfers = number;
         };
       },
       kExitFailed, "Error: stopped during: check CHR\n", 0, false,
       "PRG is as it was: nothing was erased or written\nCHR is as it was: nothing was erased or written\n"},
      // A PRG byte that changes between the two reads of the check.
      {"unsteady PRG",
       [](CartCommandsTest& t) {
         t.sim.model.prg.assign(kFlashSize, 0x00);
         auto reads = std::make_shared<int>(0);
         t.sim.onTransfer = [&t, reads](int) {
           if (t.sim.model.pendingCommand == cmdReadPrg && t.sim.model.address == 0x4000 && ++*reads == 2)
             t.sim.model.prg[0x4010] = 0x40;
         };
       },
       kExitFailed, "Error: stopped during: check PRG\n", 0, false,
       "Error: PRG reads back differently each time: 1 bytes changed from one read to the next\n\n"
       "PRG is as it was: nothing was erased or written\nCHR is as it was: nothing was erased or written\n"},
      // CHR reads back one changed byte, in its second block, after it was
      // written.
      {"mismatch in verify CHR",
       [](CartCommandsTest& t) {
         auto written = std::make_shared<bool>(false);
         t.sim.onTransfer = [&t, written](int) {
           if (t.sim.model.pendingCommand == cmdWriteChr) *written = true;
           if (*written && t.sim.model.pendingCommand == cmdReadChr && t.sim.model.address == 0x800)
             t.sim.model.chr[0x805] = 0;
         };
       },
       kExitFailed, "Error: stopped during: verify CHR\n", 0, true,
       "Verify failed at address 0x805\n\nPRG holds the game, read back and compared\n"
       "CHR does not read back as the game\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartCommandsTest& rig = *this;
    rig.sim = testing::SimulatedCartridge();
    rig.interrupted = 0;
    rig.onSleep = nullptr;
    c.arm(rig);
    const RunResult r = RunWords({"flash", Put("game.nes", Game(8, 16, 0x10))});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sim.model.chrErases, c.chrErases);
    EXPECT_EQ(Count(cmdWritePrg) + Count(cmdWriteChr) > 0, c.written);
    EXPECT_EQ(r.out.find("CRC32"), std::string::npos);  // no checksums for a game not put on in full
    EXPECT_TRUE(r.out.ends_with(c.states + "\n")) << r.out;
    if (c.status == kExitInterrupted) {
      EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 2 * 64 + 2 * 64);  // the checks' reads, no read-back
      EXPECT_LE(Count(cmdWriteChr), 2);
    }
  }
}

TEST_F(CartCommandsTest, SavesRestoreRefusesAFileOfAnotherSize) {
  const struct Case {
    std::vector<std::string> options;
    std::size_t size;
    std::string holds;
    std::string takes;
  } cases[] = {
      {{}, 262143, "262143", "262144 (32 SRAM banks of 8192 bytes)"},
      {{}, 262145, "more than 262144", "262144 (32 SRAM banks of 8192 bytes)"},
      {{}, 8192, "8192", "262144 (32 SRAM banks of 8192 bytes)"},
      {{"--bank", "4"}, 262144, "more than 8192", "8192 (one SRAM bank)"},
      {{"--bank", "4"}, 0, "0", "8192 (one SRAM bank)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = Put("saves.srm", Bytes(c.size, 0x5A));
    std::vector<std::string> words{"saves", "restore"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.push_back(path);
    const RunResult r = RunWords(words);
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(r.err, "Error: " + path + " holds " + c.holds + " bytes; saves restore takes " + c.takes + "\n");
    ExpectUntouched();
  }
}

TEST_F(CartCommandsTest, SavesRoundTripBankByBank) {
  const Bytes saves = testing::BlockPattern(262144, 11);
  const RunResult restored = RunWords({"saves", "restore", Put("in.srm", saves)});
  EXPECT_EQ(restored.status, kExitOk) << restored.err;
  EXPECT_EQ(sim.model.sram, saves);
  EXPECT_EQ(sim.model.sramErases, 0);  // each write fills its bank
  EXPECT_EQ(Count(cmdWriteSram), 128);
  EXPECT_EQ(Count(cmdReadSram), 128);  // every bank read back
  EXPECT_NE(restored.out.find("Restored 32 banks from " + temp.PathOf("in.srm") + ", each verified.\n"),
            std::string::npos);

  const std::string out = temp.PathOf("out.srm");
  const RunResult backup = RunWords({"saves", "backup", "-o", out});
  EXPECT_EQ(backup.status, kExitOk) << backup.err;
  EXPECT_EQ(testing::ReadFileBytes(out), saves);
  Checksums checksums;
  checksums.Update(saves);
  EXPECT_TRUE(backup.out.ends_with("Saves file: " + out + "\n32 banks, 262144 bytes.\nCRC32: " + checksums.crc32.Hex() +
                                   "\nSHA-1: " + checksums.sha1.Hex() + "\n\n"))
      << backup.out;

  // One bank: only that bank changes, and only it is read.
  const Bytes bank = testing::BlockPattern(8192, 99);
  EXPECT_EQ(RunWords({"saves", "restore", "--bank", "30", Put("bank.srm", bank)}).status, kExitOk);
  EXPECT_EQ(Slice(sim.model.sram, 30 * 8192, 8192), bank);
  EXPECT_EQ(Slice(sim.model.sram, 29 * 8192, 8192), Slice(saves, 29 * 8192, 8192));
  EXPECT_EQ(Slice(sim.model.sram, 31 * 8192, 8192), Slice(saves, 31 * 8192, 8192));
  EXPECT_EQ(RunWords({"saves", "backup", "--bank", "30", "-o", out}).status, kExitOk);
  EXPECT_EQ(testing::ReadFileBytes(out), bank);
}

TEST_F(CartCommandsTest, SavesThatDoNotCompleteLeaveNoBackupAndNameTheBank) {
  // Each bank takes the address (2 transfers) and four blocks (8): bank 2's
  // second block is transfer 24-25.
  sim.failAfterTransfers = 24;
  const std::string out = temp.PathOf("out.srm");
  const RunResult backup = RunWords({"saves", "backup", "-o", out});
  EXPECT_EQ(backup.status, kExitFailed);
  EXPECT_EQ(backup.err, "Error: stopped during: read SRAM bank 2\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  sim = testing::SimulatedCartridge();
  sim.onTransfer = [this](int) {
    if (sim.model.pendingCommand == cmdReadSram && sim.model.address == 5 * 8192) sim.model.sram[5 * 8192] ^= 1;
  };
  const RunResult restore = RunWords({"saves", "restore", Put("in.srm", Bytes(262144, 0x33))});
  EXPECT_EQ(restore.status, kExitFailed);
  EXPECT_EQ(restore.err, "Error: stopped during: verify SRAM bank 5\n");
  EXPECT_EQ(Count(cmdWriteSram), 6 * 4);  // nothing after the bank that failed
}

TEST_F(CartCommandsTest, AnInterruptCountsOnlyWhenItStopsTheBackup) {
  const Bytes saves = testing::BlockPattern(262144, 5);
  const struct Case {
    const char* name;
    std::uint32_t address;  // the interrupt comes as the block at this address is read
    int status;
    bool written;
  } cases[] = {
      // The last block of the last bank: every bank is in, and the file goes in place.
      {"after the last step", 31 * 8192 + 3 * 2048, kExitOk, true},
      {"in the last bank", 31 * 8192 + 2048, kExitInterrupted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    sim.model.sram = saves;
    sim.onTransfer = [this, &c](int) {
      if (sim.model.pendingCommand == cmdReadSram && sim.model.address == c.address) interrupted = 1;
    };
    const std::string out = temp.PathOf(std::string(c.name) + ".srm");
    const RunResult r = RunWords({"saves", "backup", "-o", out, "--json"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(std::filesystem::exists(out), c.written);
    if (c.written) {
      EXPECT_EQ(testing::ReadFileBytes(out), saves);
    }
    const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_EQ(report.at("outcome").at("result") == "done", c.written) << r.out;
    EXPECT_EQ(report.at("error").is_null(), c.written) << r.out;
  }
}

#ifndef _WIN32
// Files of this process may grow to at most limit bytes while it lives: a
// write past it fails (EFBIG) as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// A dump or backup that does not fit on the disk leaves the file that had
// its name as it was, and nothing beside it.
TEST_F(CartCommandsTest, AFullDiskLeavesTheOldFileUntouched) {
  const Bytes old = testing::BlockPattern(3000, 1);
  const std::string keep = temp.PathOf("keep.srm");
  const std::string reason = std::make_error_code(std::errc::file_too_large).message();
  const struct Case {
    std::vector<std::string> words;
    std::string line;  // logged, and the error's text
  } cases[] = {
      {{"read", "sram", "-o", keep}, "Error: cannot write file " + keep},
      {{"saves", "backup", "--bank", "2", "-o", keep}, "Error: cannot write file " + keep + ": " + reason},
      {{"saves", "backup", "-o", keep}, "Error: cannot write file " + keep + ": " + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    Put("keep.srm", old);
    RunResult r;
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    {
      const FileSizeLimit limit(5000);  // the log and the report are smaller
      r = RunWords(words);
    }
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(testing::ReadFileBytes(keep), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "keep.srm", "out.txt"}));
    EXPECT_NE(r.err.find("\n" + c.line + "\n"), std::string::npos) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_EQ(report.at("error").at("kind"), "dump-unwritable");
    EXPECT_EQ(report.at("error").at("text"), c.line);
  }
}

// Standard output on a full disk, behind a buffer that takes the whole
// backup: only the flush can fail, and that failure is the backup's. (glibc
// ignores a buffer size given without a buffer, so the buffer is real.)
TEST_F(CartCommandsTest, ABackupToAFullStandardOutputIsNotReportedAsWritten) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::vector<char> buffer(65536);
  ASSERT_EQ(std::setvbuf(full, buffer.data(), _IOFBF, buffer.size()), 0);
  CliContext context;
  context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
  context.out = full;
  context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
  const std::vector<std::string> words{"saves", "backup", "--bank", "0", "-o", "-"};
  const int status = RunCli(words, context);
  std::fclose(full);
  const std::string err = testing::DrainStream(context.err);
  EXPECT_EQ(status, kExitFailed);
  EXPECT_NE(err.find("\nError: cannot write file -\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Saves file: -"), std::string::npos) << err;
  EXPECT_EQ(err.find("CRC32"), std::string::npos) << err;
}
#endif

TEST_F(CartCommandsTest, BlankCheckSucceedsOnlyForABlankStorage) {
  EXPECT_EQ(RunWords({"blank-check", "prg"}).status, kExitOk);
  sim.model.prg[0x123456] = 0x7F;
  const RunResult notBlank = RunWords({"blank-check", "prg"});
  EXPECT_EQ(notBlank.status, kExitFailed);
  EXPECT_EQ(notBlank.out, "PRG is not blank: 1 bytes are not 0xFF, the first at address 0x123456.\n\n");
  // SRAM holds zeros until an erase; erase --check reads the bank it erased.
  EXPECT_EQ(RunWords({"blank-check", "sram", "--bank", "9"}).status, kExitFailed);
  const RunResult erased = RunWords({"erase", "sram", "--bank", "9", "--check"});
  EXPECT_EQ(erased.status, kExitOk) << erased.out;
  EXPECT_TRUE(erased.out.ends_with("SRAM Erasing is done.\n\nSRAM is blank.\n\n")) << erased.out;
  EXPECT_EQ(RunWords({"blank-check", "sram", "--bank", "8"}).status, kExitFailed);

  // An erase that did not take: the check says so and fails the command.
  sim.onTransfer = [this](int) {
    if (sim.model.pendingCommand == cmdReadChr) sim.model.chr[kFlashSize - 1] = 0;
  };
  EXPECT_EQ(RunWords({"erase", "chr", "--check"}).status, kExitFailed);
  EXPECT_EQ(RunWords({"blank-check", "sram", "-o", "x"}).status, kExitUsage);
}

// Whether text holds line as a line of its own.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(CartCommandsTest, AFailureSaysTheSameInPlainTextAndInJson) {
  const std::string missing = temp.PathOf("missing.bin");
  const std::string big = Put("big.srm", Bytes(8193, 0x00));
  const std::string game = Put("game.nes", Game(2, 1, 0x10));
  const std::string dump = temp.PathOf("dump.bin");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<void(CartCommandsTest&)> arm;
    int status;
    std::string kind;
    std::string text;  // also a line of the plain output
  } cases[] = {
      {"no cartridge",
       {"read", "chr", "-o", dump},
       [](CartCommandsTest& t) { t.sim.devicePaths.clear(); },
       kExitFailed,
       "not-found",
       "Quorvel is not found!"},
      {"unreadable file",
       {"write", "prg", missing},
       [](CartCommandsTest&) {},
       kExitFailed,
       "refused",
       "Error: cannot read file " + missing},
      {"unreadable game",
       {"flash", missing},
       [](CartCommandsTest&) {},
       kExitFailed,
       "file-unreadable",
       "Error: cannot read file " + missing},
      {"file too large",
       {"write", "sram", big},
       [](CartCommandsTest&) {},
       kExitFailed,
       "refused",
       "Error: " + big + " is larger than the storage (8192 bytes)."},
      // Transfers 0-1 set the address; the third block goes at 6-7.
      {"unplugged mid-read",
       {"read", "chr", "-o", dump},
       [](CartCommandsTest& t) { t.sim.vanishAfterTransfers = 6; },
       kExitFailed,
       "device-gone",
       "Error: the cartridge stopped answering."},
      {"unplugged mid-flash",
       {"flash", game},
       [](CartCommandsTest& t) { t.sim.vanishAfterTransfers = 20; },
       kExitFailed,
       "device-gone",
       "Error: the cartridge stopped answering."},
      {"interrupted read",
       {"read", "chr", "-o", dump},
       [](CartCommandsTest& t) {
         t.sim.onTransfer = [&t](int n) {
           if (n == 8) t.interrupted = 1;
         };
       },
       kExitInterrupted,
       "interrupted",
       "Interrupted during: read"},
      {"interrupted verify",
       {"verify", "chr", Put("ff.bin", Bytes(65536, 0xFF))},
       [](CartCommandsTest& t) {
         t.sim.onTransfer = [&t](int n) {
           if (n == 8) t.interrupted = 1;
         };
       },
       kExitInterrupted,
       "interrupted",
       "Verify cancelled after 10240 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arm(*this);
    const RunResult plain = RunWords(c.words);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_TRUE(HasLine(plain.out, c.text) || HasLine(plain.err, c.text)) << plain.out << plain.err;

    Reset();
    c.arm(*this);
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    const RunResult json = RunWords(words);
    EXPECT_EQ(json.status, c.status);
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ(report.at("exit_status"), c.status);
    EXPECT_EQ(report.at("error").at("kind"), c.kind) << json.out;
    EXPECT_EQ(report.at("error").at("text"), c.text) << json.out;
    EXPECT_NE(report.at("outcome").at("result"), "done");
    EXPECT_TRUE(HasLine(json.err, c.text)) << json.err;  // the log, moved to standard error
  }
}

}  // namespace
}  // namespace quorvel::cli
