// flash, saves backup and restore, blank-check and erase --check run in
// process against the simulated cartridge, whose record shows what reached
// the wire: the refusals touch nothing, a stopped command says which step
// was cut short, and the memory holds what each command promised.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "convert/checksums.h"
#include "convert/ines_header.h"
#include "fileio/file_io.h"
#include "ops/cart_operations.h"
#include "ops/save_vault.h"
#include "testing/fake_environment.h"
#include "testing/file_size_limit.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {

using link::cmdEchoFetch;
using link::cmdEchoLoad;
using link::cmdEraseChr;
using link::cmdErasePrg;
using link::cmdReadChr;
using link::cmdReadPrg;
using link::cmdReadSram;
using link::cmdSetAddress;
using link::cmdWriteChr;
using link::cmdWritePrg;
using link::cmdWriteSram;
using link::kFlashSize;
using ops::kBusyLine;
using ops::kOutOfStepLine;
using ops::kVaultOffLine;
namespace {

using Bytes = std::vector<std::uint8_t>;
using convert::Checksums;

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

std::string ChecksumOf(const Bytes& bytes) {
  Checksums checksums;
  checksums.Update(bytes);
  return checksums.crc32.Hex();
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
  // The data folder is the test's own: the vault, the records and the DATs
  // kept go there.
  testing::FakeEnvironment environment{temp.path().string()};
  volatile std::sig_atomic_t interrupted = 0;
  std::function<void()> onSleep;

  // The run's environment over the simulated cartridge, the fixture's
  // interrupt flag and data folder, and its onSleep hook.
  Environment ContextOfTheFixture() {
    Environment context;
    context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
    context.interrupted = &interrupted;
    context.process = &environment;
    environment.onSleep = [this] {
      if (onSleep) onSleep();
    };
    return context;
  }

  RunResult RunWords(const std::vector<std::string>& words) {
    Environment context = ContextOfTheFixture();
    // Files of the test's own folder rather than std::tmpfile, whose names
    // other test programs running beside this one may take under Wine.
    context.out = fileio::OpenFile(temp.PathOf("out.txt"), "w+b");
    context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
    const int status = RunCli(words, context);
    return {status, testing::DrainStream(context.out), testing::DrainStream(context.err)};
  }

  std::string Put(const std::string& name, const Bytes& bytes) { return temp.WriteFile(name, bytes); }
  std::string Vault() const { return *environment.VaultFolder(); }
  std::string Flashed() const { return *environment.FlashRecordFolder(); }

  // The records of the flashes so far are gone, as for a cartridge flashed
  // on another machine: dump and identify go by the data alone.
  void ForgetFlashes() { std::filesystem::remove_all(Flashed()); }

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
      {"no PRG", Game(0, 1, 0x40), "the image has no PRG ROM, nothing to put in PRG flash"},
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
  // The echo first; each flash read back twice where the game goes, before
  // anything is erased; then erase PRG, write PRG, erase CHR, write CHR, and
  // the two read-backs.
  std::vector<std::uint8_t> expected{cmdEchoLoad, cmdEchoFetch};
  expected.insert(expected.end(), 128, cmdReadPrg);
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
    Bytes prgHeld;  // from the flash's start; erased flash past them
    Bytes chrHeld;
    std::vector<std::string> args;
    int prgErases;
    int prgBlocksWritten;
    int chrErases;
    int chrBlocksWritten;
    std::string prgLine;
    std::string chrLine;
    // PRG blocks read: twice where the game goes and the rest once while no
    // erase is due, then the read-back; --erase reads nothing before.
    int prgReads = 3 * 64 + (4096 - 64);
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
      // What lies past the game is not blank: another game's end, which a
      // dump would take for this one's.
      {"the same game, another's end past it",
       [&] {
         Bytes held = prg;
         held.resize(262144, 0x5A);
         return held;
       }(),
       chr,
       {},
       1,
       64,
       0,
       0,
       "PRG must be erased: past the game it is not blank, from address 0x20000",
       "CHR holds this game already: nothing to write",
       2 * 64 + 1 + 64},
      {"bits to clear, one byte far past the game",
       clearedBits(prg, 0, 2048),
       [&] {
         Bytes held = chr;
         held.resize(8 * 1024 * 1024 - 2048, 0xFF);
         held.push_back(0x00);
         held.resize(8 * 1024 * 1024, 0xFF);
         return held;
       }(),
       {},
       0,
       1,
       1,
       64,
       "PRG needs no erase: the " +
           std::to_string(std::count_if(prg.begin(), prg.begin() + 2048, [](std::uint8_t b) { return (b & 1) == 0; })) +
           " bytes that differ only need bits cleared",
       "CHR must be erased: past the game it is not blank, from address 0x7ff800"},
      {"--erase",
       prg,
       chr,
       {"--erase"},
       1,
       64,
       1,
       64,
       "PRG is to be erased: --erase asks for it",
       "CHR is to be erased: --erase asks for it",
       64},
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
    // Every block is compared whatever was sent.
    EXPECT_EQ(Count(cmdReadPrg), c.prgReads);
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
  // The two reads of where the game goes in each flash, then the rest of
  // each once, as it needs no erase, before it is written.
  EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 2 * (2 * 64 + (4096 - 64)));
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
      // The cartridge cannot be opened for the CHR erase (refused, or gone):
      // its erase never reached it, so CHR is as it was.
      {"access denied for erase CHR",
       [](CartCommandsTest& t) {
         t.sim.model.chr.assign(kFlashSize, 0x00);
         t.sim.onTransfer = [&t](int) {
           if (t.sim.model.pendingCommand == cmdWritePrg)
             t.sim.failOpen[std::string(testing::kSimulatedCartPath) + "\\PIPE00"] = usb::IoStatus::kAccessDenied;
         };
       },
       kExitFailed, "Error: stopped during: erase CHR\n", 0, true,
       "PRG holds the game, not read back\nCHR is as it was: nothing was erased or written\n"},
      {"unplugged before erase CHR",
       [](CartCommandsTest& t) {
         t.sim.model.chr.assign(kFlashSize, 0x00);
         t.sim.onTransfer = [&t](int) {
           if (t.sim.model.pendingCommand == cmdWritePrg) t.sim.devices.clear();
         };
       },
       kExitFailed, "Error: stopped during: erase CHR\n", 0, true,
       "PRG holds the game, not read back\nCHR is as it was: nothing was erased or written\n"},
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
      // ... or while the rest of a blank PRG is read: nothing may be skipped
      // on the strength of that read.
      {"transfer fails past the game in check PRG",
       [](CartCommandsTest& t) {
         t.sim.onTransfer = [&t](int number) {
           if (t.sim.model.pendingCommand == cmdReadPrg && t.sim.model.address >= 0x100000 && !t.sim.failAfterTransfers)
             t.sim.failAfterTransfers = number;
         };
       },
       kExitFailed, "Error: stopped during: check PRG\n", 0, false,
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
      // The checks' reads (and the rest of a blank PRG, which needs no
      // erase), no read-back.
      const int pastPrg = sim.model.prgErases == 0 && r.out.find("PRG is blank") != std::string::npos ? 4096 - 64 : 0;
      EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 2 * 64 + 2 * 64 + pastPrg);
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
  const Bytes before = sim.model.sram;
  const RunResult restored = RunWords({"saves", "restore", Put("in.srm", saves)});
  EXPECT_EQ(restored.status, kExitOk) << restored.err;
  EXPECT_EQ(sim.model.sram, saves);
  EXPECT_EQ(sim.model.sramErases, 0);  // each write fills its bank
  EXPECT_EQ(Count(cmdWriteSram), 128);
  EXPECT_EQ(Count(cmdReadSram), 256);  // every bank kept in the vault first, and every bank read back
  EXPECT_EQ(
      testing::ReadFileBytes((std::filesystem::path(Vault()) / "SIM0001 2026-12-24 17-07-55 all banks.srm").string()),
      before);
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

// The vault as the commands see it: restore keeps what it changes, a vault
// file goes back where its name says, and saves vault lists it all.
TEST_F(CartCommandsTest, SavesVaultListsWhatRestoreKeptAndRestoresABankFile) {
  const Bytes saves = testing::BlockPattern(262144, 11);
  sim.model.sram = saves;
  const Bytes bank = testing::BlockPattern(8192, 42);
  const std::string vault = Vault();
  ASSERT_EQ(RunWords({"saves", "restore", "--bank", "9", Put("bank.srm", bank)}).status, kExitOk);
  const auto inVault = [&](const std::string& name) { return (std::filesystem::path(vault) / name).string(); };
  const std::string kept = inVault("SIM0001 2026-12-24 17-07-55 bank 9.srm");
  EXPECT_EQ(testing::ReadFileBytes(kept), Slice(saves, 9 * 8192, 8192));

  // A "bank 9" file of the vault goes back to bank 9 without --bank; --bank
  // sends it elsewhere.
  const RunResult back = RunWords({"saves", "restore", kept});
  EXPECT_EQ(back.status, kExitOk) << back.err;
  EXPECT_EQ(Slice(sim.model.sram, 9 * 8192, 8192), Slice(saves, 9 * 8192, 8192));
  EXPECT_NE(back.out.find("Saves kept: " + inVault("SIM0001 2026-12-24 17-07-55 bank 9 (2).srm") + "\n"),
            std::string::npos)
      << back.out;
  ASSERT_EQ(RunWords({"saves", "restore", "--bank", "2", kept}).status, kExitOk);
  EXPECT_EQ(Slice(sim.model.sram, 2 * 8192, 8192), Slice(saves, 9 * 8192, 8192));

  // --no-vault keeps nothing more, and says so.
  const RunResult unkept = RunWords({"saves", "restore", "--no-vault", "--bank", "2", Put("b2.srm", bank)});
  EXPECT_EQ(unkept.status, kExitOk) << unkept.err;
  EXPECT_NE(unkept.out.find(std::string(kVaultOffLine) + "\n"), std::string::npos) << unkept.out;

  const RunResult list = RunWords({"saves", "vault"});
  EXPECT_EQ(list.status, kExitOk) << list.err;
  const auto line = [&](const std::string& what, const Bytes& bytes, const std::string& name) {
    return "SIM0001  2026-12-24 17-07-55  " + what + "  8192 bytes  CRC32 " + ChecksumOf(bytes) + "  " + inVault(name) +
           "\n";
  };
  // One second for all: the later copy first, then by name.
  EXPECT_EQ(list.out, "Save vault: " + vault + "\n" +
                          line("bank 9", bank, "SIM0001 2026-12-24 17-07-55 bank 9 (2).srm") +
                          line("bank 2", Slice(saves, 2 * 8192, 8192), "SIM0001 2026-12-24 17-07-55 bank 2.srm") +
                          line("bank 9", Slice(saves, 9 * 8192, 8192), "SIM0001 2026-12-24 17-07-55 bank 9.srm") +
                          "3 files, 24576 bytes.\n");

  const RunResult json = RunWords({"saves", "vault", "--json"});
  EXPECT_EQ(json.status, kExitOk) << json.err;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report.at("vault"), vault);
  ASSERT_EQ(report.at("files").size(), 3u);
  EXPECT_EQ(report.at("files")[2], (nlohmann::json{{"path", kept},
                                                   {"serial", "SIM0001"},
                                                   {"date_time", "2026-12-24 17-07-55"},
                                                   {"bank", 9},
                                                   {"size", 8192},
                                                   {"crc32", ChecksumOf(Slice(saves, 9 * 8192, 8192))}}));
}

// A cartridge whose serial number holds a character no file name may hold:
// its files spelled it with '_' before, and spell it %XX now. Both kinds are
// listed and restored, and the flash record of the former name still counts
// until a flash keeps it under the new one.
TEST_F(CartCommandsTest, FilesOfTheFormerSpellingOfASerialAreStillFound) {
  sim.cartSerial = "QV:01";
  sim.devices = {sim.CartDevice()};
  const Bytes saves = testing::BlockPattern(262144, 5);
  sim.model.sram = saves;
  const std::string vault = Vault();
  const auto inVault = [&](const std::string& name) { return (std::filesystem::path(vault) / name).string(); };
  std::filesystem::create_directory(vault);
  const Bytes former = testing::BlockPattern(8192, 71);
  Put(std::filesystem::path(vault).filename().string() + "/QV_01 2026-01-01 00-00-00 bank 3.srm", former);
  const std::string formerFile = inVault("QV_01 2026-01-01 00-00-00 bank 3.srm");

  // What is kept now takes the new spelling; the former file stays.
  ASSERT_EQ(RunWords({"erase", "sram", "--bank", "4"}).status, kExitOk);
  const std::string newFile = inVault("QV%3A01 2026-12-24 17-07-55 bank 4.srm");
  EXPECT_EQ(testing::ReadFileBytes(newFile), Slice(saves, 4 * 8192, 8192));

  const RunResult list = RunWords({"saves", "vault"});
  EXPECT_EQ(list.status, kExitOk) << list.err;
  EXPECT_EQ(list.out, "Save vault: " + vault + "\n" + "QV%3A01  2026-12-24 17-07-55  bank 4  8192 bytes  CRC32 " +
                          ChecksumOf(Slice(saves, 4 * 8192, 8192)) + "  " + newFile + "\n" +
                          "QV_01  2026-01-01 00-00-00  bank 3  8192 bytes  CRC32 " + ChecksumOf(former) + "  " +
                          formerFile + "\n2 files, 16384 bytes.\n");

  // Each goes back to the bank its name says.
  ASSERT_EQ(RunWords({"saves", "restore", formerFile}).status, kExitOk);
  EXPECT_EQ(Slice(sim.model.sram, 3 * 8192, 8192), former);
  ASSERT_EQ(RunWords({"saves", "restore", newFile}).status, kExitOk);
  EXPECT_EQ(Slice(sim.model.sram, 4 * 8192, 8192), Slice(saves, 4 * 8192, 8192));

  // A record of the former name: identify gives the game as it was flashed.
  const Bytes game = Game(8, 2, 0x12);
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", game)}).status, kExitOk);
  const std::string record = temp.PathOf("flashed/QV%3A01.record");
  ASSERT_TRUE(std::filesystem::is_regular_file(record));
  std::filesystem::rename(record, temp.PathOf("flashed/QV_01.record"));
  const RunResult identified = RunWords({"identify"});
  EXPECT_EQ(identified.status, kExitOk) << identified.err;
  EXPECT_NE(identified.out.find("\nHeader: as flashed on 2026-12-24\n"), std::string::npos) << identified.out;
  // The next flash keeps its record under the new name, which then wins.
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", game)}).status, kExitOk);
  EXPECT_TRUE(std::filesystem::is_regular_file(record));
  Put("flashed/QV_01.record", Bytes(300, 0x00));
  EXPECT_NE(RunWords({"identify"}).out.find("\nHeader: as flashed on 2026-12-24\n"), std::string::npos);
}

// A file of a vault name that cannot be a vault file is listed as such, with
// no CRC32: a part of it would pass for the whole, and a link or a FIFO is
// not read at all.
TEST_F(CartCommandsTest, SavesVaultListsWhatCannotBeAVaultFileWithoutItsCrc) {
  const std::string vault = Vault();
  std::filesystem::create_directory(vault);
  const Bytes all = testing::BlockPattern(262144, 3);
  Put("vault/A 2026-01-01 00-00-01 all banks.srm", all);
  Put("vault/A 2026-01-01 00-00-02 all banks.srm", testing::BlockPattern(262144 + 1, 3));
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/zero", std::filesystem::path(Vault()) / "A 2026-01-01 00-00-03 bank 1.srm");
#endif
  const auto inVault = [&](const std::string& name) { return (std::filesystem::path(vault) / name).string(); };
  std::string expected = "Save vault: " + vault + "\n";
#ifndef _WIN32
  expected += "A  2026-01-01 00-00-03  bank 1  0 bytes  not a vault file: not a regular file  " +
              inVault("A 2026-01-01 00-00-03 bank 1.srm") + "\n";
#endif
  expected += "A  2026-01-01 00-00-02  all banks  262145 bytes  not a vault file: larger than 32 SRAM banks  " +
              inVault("A 2026-01-01 00-00-02 all banks.srm") + "\n";
  expected += "A  2026-01-01 00-00-01  all banks  262144 bytes  CRC32 " + ChecksumOf(all) + "  " +
              inVault("A 2026-01-01 00-00-01 all banks.srm") + "\n";
#ifndef _WIN32
  expected += "3 files, 524289 bytes.\n";
#else
  expected += "2 files, 524289 bytes.\n";
#endif
  const RunResult list = RunWords({"saves", "vault"});
  EXPECT_EQ(list.status, kExitOk) << list.err;
  EXPECT_EQ(list.out, expected);

  const nlohmann::json report = nlohmann::json::parse(RunWords({"saves", "vault", "--json"}).out);
  const nlohmann::json& files = report.at("files");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[files.size() - 2].at("crc32"), nullptr);
  EXPECT_EQ(files[files.size() - 2].at("unfit"), "larger than 32 SRAM banks");
  EXPECT_EQ(files.back().at("crc32"), ChecksumOf(all));
  EXPECT_FALSE(files.back().contains("unfit"));
}

TEST_F(CartCommandsTest, SavesThatDoNotCompleteLeaveNoBackupAndNameTheBank) {
  // The echo first takes transfers 0-3, then each bank the address (2
  // transfers) and four blocks (8): bank 2's second block is transfer 28-29.
  sim.failAfterTransfers = 28;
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
using testing::FileSizeLimit;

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
// dump: only a flush can fail, and that failure is the command's; nothing is
// counted as written that did not get through. (glibc ignores a buffer size
// given without a buffer, so the buffer is real.)
TEST_F(CartCommandsTest, ADumpToAFullStandardOutputIsNotReportedAsWritten) {
  const struct {
    std::vector<std::string> words;
    std::string failedLines;  // what the log says of the write
    const char* neverSaid;    // a line only a written dump has
  } cases[] = {
      {{"saves", "backup", "--bank", "0", "-o", "-"}, "\nError: cannot write file -\n", "Saves file: -"},
      {{"read", "sram", "-o", "-"}, "\nError: cannot write file -\nRead size 0 is done.\n", "CRC32"},
      {{"read", "prg", "-o", "-"}, "\nError: cannot write file -\nRead size 0 is done.\n", "CRC32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    std::vector<char> buffer(65536);
    ASSERT_EQ(std::setvbuf(full, buffer.data(), _IOFBF, buffer.size()), 0);
    Reset();
    Environment context;
    context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
    context.out = full;
    context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
    const int status = RunCli(c.words, context);
    std::fclose(full);
    const std::string err = testing::DrainStream(context.err);
    EXPECT_EQ(status, kExitFailed);
    EXPECT_NE(err.find(c.failedLines), std::string::npos) << err;
    EXPECT_EQ(err.find(c.neverSaid), std::string::npos) << err;
    EXPECT_EQ(err.find("CRC32"), std::string::npos) << err;
  }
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

// The game the dump writes: its header, and its PRG and CHR.
struct Dumped {
  std::optional<convert::InesHeader> header;
  Bytes prg;
  Bytes chr;
};
Dumped ReadDump(const std::string& path) {
  const Bytes file = testing::ReadFileBytes(path);
  Dumped dumped;
  dumped.header = convert::ParseInesHeader(file);
  if (!dumped.header || file.size() != 16 + dumped.header->prgRomSize + dumped.header->chrRomSize) return dumped;
  dumped.prg = Slice(file, 16, dumped.header->prgRomSize);
  dumped.chr = Slice(file, 16 + dumped.header->prgRomSize, dumped.header->chrRomSize);
  return dumped;
}

// The image as a dump gives it back with the flash's record: without the
// trainer, which never reaches the cartridge.
Bytes WithoutTrainer(Bytes image) {
  if ((image[6] & 0x04) == 0) return image;
  image[6] &= 0xFB;
  image.erase(image.begin() + 16, image.begin() + 16 + 512);
  return image;
}

// Every game flash takes comes back out as it was flashed, header and all,
// from the record the flash kept, read only as far as the game goes. Without
// the record (a cartridge flashed on another machine) it comes back as
// mapper 4 with the battery, of the size flash gave it: the image's own
// ROMs, or the NROM layout whose PRG is 16 KiB when its banks repeat and
// 128 KiB when not. Flashing that dump gives the same dump again.
TEST_F(CartCommandsTest, DumpGivesBackWhatFlashPutThere) {
  // The pattern repeats every 512 KiB: one byte makes the second half its own.
  Bytes large = Game(64, 8, 0x40);
  large[16 + 786432] ^= 0xFF;
  const struct Case {
    const char* name;
    Bytes game;
    std::size_t prgSize, chrSize;  // without the record
    const char* prgSizeText;
    bool nromLayout;
    int prgBlocks, chrBlocks;  // what flash put in each, in blocks
  } cases[] = {
      {"mapper 4", Game(16, 16, 0x40), 262144, 131072, "256 KiB", false, 128, 64},
      {"mapper 4 of 1 MiB", large, 1048576, 65536, "1 MiB", false, 512, 32},
      {"mapper 4 with a trainer and a battery", Game(2, 1, 0x46), 32768, 8192, "32 KiB", false, 16, 4},
      {"mapper 4, vertical", Game(2, 1, 0x41), 32768, 8192, "32 KiB", false, 16, 4},
      {"mapper 1", Game(8, 2, 0x12), 131072, 16384, "128 KiB", false, 64, 8},
      {"NROM of one bank", Game(1, 1, 0x00), 16384, 8192, "16 KiB", true, 64, 64},
      {"NROM of two banks", Game(2, 1, 0x01), 131072, 8192, "128 KiB", true, 64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = testing::SimulatedCartridge();
    ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", c.game)}).status, kExitOk);
    sim.transfers.clear();  // the flash's own read-backs are not the dump's
    const std::string asFlashed = temp.PathOf("as-flashed.nes");
    const RunResult recorded = RunWords({"dump", "--json", asFlashed});
    EXPECT_EQ(recorded.status, kExitOk) << recorded.err;
    EXPECT_EQ(testing::ReadFileBytes(asFlashed), WithoutTrainer(c.game));
    EXPECT_NE(recorded.err.find("\nHeader: as flashed on 2026-12-24\nPRG: "), std::string::npos) << recorded.err;
    EXPECT_EQ(Count(cmdReadPrg), c.prgBlocks);
    EXPECT_EQ(Count(cmdReadChr), c.chrBlocks);
    const nlohmann::json report = nlohmann::json::parse(recorded.out);
    EXPECT_EQ(report.at("size_from"), "record");
    EXPECT_EQ(report.at("flashed_on"), "2026-12-24");

    ForgetFlashes();
    sim.transfers.clear();
    const Bytes prgFlash = sim.model.prg;
    const Bytes chrFlash = sim.model.chr;
    const std::string out = temp.PathOf("out.nes");
    const RunResult r = RunWords({"dump", out});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    const Dumped dumped = ReadDump(out);
    ASSERT_TRUE(dumped.header);
    EXPECT_EQ(dumped.header->mapper, 4);
    EXPECT_TRUE(dumped.header->battery);
    EXPECT_EQ(dumped.prg, Slice(prgFlash, 0, c.prgSize));
    EXPECT_EQ(dumped.chr, Slice(chrFlash, 0, c.chrSize));
    EXPECT_EQ(Count(cmdReadPrg), 4096);  // both flashes read whole, nothing else
    EXPECT_EQ(Count(cmdReadChr), 4096);
    EXPECT_NE(r.out.find("\nHeader: mapper 4 assumed (no record of this flash)\nPRG: " + std::to_string(c.prgSize) +
                         " bytes (" + c.prgSizeText + ")\n" + ChecksumLines("PRG", dumped.prg)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Game file: " + out + " (iNES, mapper 4, battery, "), std::string::npos) << r.out;

    sim = testing::SimulatedCartridge();
    ASSERT_EQ(RunWords({"flash", "--no-verify", out}).status, kExitOk);
    // The NROM layout's copies are not flashed again: the board reads the
    // same through its masked bank numbers, and a dump gives the same file.
    if (!c.nromLayout) {
      EXPECT_EQ(sim.model.prg, prgFlash);
      EXPECT_EQ(sim.model.chr, chrFlash);
    }
    const std::string again = temp.PathOf("again.nes");
    ASSERT_EQ(RunWords({"dump", again}).status, kExitOk);
    EXPECT_EQ(testing::ReadFileBytes(again), testing::ReadFileBytes(out));
    ForgetFlashes();
  }
}

// The record counts only while the flashes hold what it says, and only as
// the record it was written: otherwise the game is found from the data. A
// flash that cannot keep its record is still done, and says so.
TEST_F(CartCommandsTest, ARecordCountsOnlyWhileTheFlashesHoldItsGame) {
  const Bytes game = Game(8, 2, 0x12);
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", game)}).status, kExitOk);
  sim.transfers.clear();
  const RunResult identified = RunWords({"identify"});
  EXPECT_EQ(identified.status, kExitOk) << identified.err;
  EXPECT_NE(identified.out.find("\nHeader: as flashed on 2026-12-24\nPRG: 131072 bytes (128 KiB)\n" +
                                ChecksumLines("PRG", Slice(game, 16, 131072)) + "CHR: 16384 bytes (16 KiB)\n"),
            std::string::npos)
      << identified.out;
  EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 64 + 8);

  const std::string record = (std::filesystem::path(Flashed()) / "SIM0001.record").string();
  ASSERT_TRUE(std::filesystem::is_regular_file(record));
  const Bytes kept = testing::ReadFileBytes(record);
  const struct Case {
    const char* name;
    std::function<void(CartCommandsTest&)> change;
  } cases[] = {
      {"a CHR byte changed since", [](CartCommandsTest& t) { t.sim.model.chr[16383] ^= 0x01; }},
      {"the record is garbage", [&](CartCommandsTest& t) { t.Put("flashed/SIM0001.record", Bytes(300, 0x00)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes chr = sim.model.chr;
    c.change(*this);
    const std::string out = temp.PathOf("back.nes");
    const RunResult r = RunWords({"dump", "--json", out});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.err.find("\nHeader: mapper 4 assumed (no record of this flash)\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadDump(out).header->mapper, 4);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("size_from"), "data");
    sim.model.chr = chr;
    Put("flashed/SIM0001.record", kept);
  }

  // A file where the folder of records goes.
  ForgetFlashes();
  Put("flashed", Bytes{1});
  const RunResult unkept = RunWords({"flash", "--no-verify", Put("game.nes", game)});
  EXPECT_EQ(unkept.status, kExitOk) << unkept.err;
  EXPECT_NE(unkept.out.find("\nWarning: no record of this flash was kept (" + Flashed() + ": "), std::string::npos)
      << unkept.out;
  std::filesystem::remove(Flashed());
}

// A smaller game over a larger one that begins with it: what flash leaves
// past the smaller one would be the rest of the larger, so it erases first,
// and the dump finds the smaller game's size.
TEST_F(CartCommandsTest, AGameFlashedOverALargerOneComesBackAtItsOwnSize) {
  const Bytes large = Game(16, 16, 0x40);
  Bytes small{'N', 'E', 'S', 0x1A, 8, 8, 0x40};
  small.resize(16, 0);
  const Bytes prg = Slice(large, 16, 131072);
  const Bytes chr = Slice(large, 16 + 262144, 65536);
  small.insert(small.end(), prg.begin(), prg.end());
  small.insert(small.end(), chr.begin(), chr.end());
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("large.nes", large)}).status, kExitOk);
  const RunResult over = RunWords({"flash", "--no-verify", Put("small.nes", small)});
  ASSERT_EQ(over.status, kExitOk) << over.err;
  EXPECT_NE(over.out.find("PRG must be erased: past the game it is not blank, from address 0x20000\n"),
            std::string::npos)
      << over.out;
  EXPECT_NE(over.out.find("CHR must be erased: past the game it is not blank, from address 0x10000\n"),
            std::string::npos)
      << over.out;
  EXPECT_EQ(sim.model.prgErases, 1);
  EXPECT_EQ(sim.model.chrErases, 1);

  // Found from the data alone, without the flash's record.
  ForgetFlashes();
  const std::string out = temp.PathOf("back.nes");
  ASSERT_EQ(RunWords({"dump", out}).status, kExitOk);
  const Dumped dumped = ReadDump(out);
  EXPECT_EQ(dumped.prg, prg);
  EXPECT_EQ(dumped.chr, chr);
}

TEST_F(CartCommandsTest, DumpWithSavesWritesTheBankBesideTheGameAndReplacesNoSave) {
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", Game(2, 1, 0x40))}).status, kExitOk);
  const Bytes bank = testing::BlockPattern(8192, 42);
  std::copy(bank.begin(), bank.end(), sim.model.sram.begin() + 7 * 8192);
  const std::string out = temp.PathOf("zelda.nes");
  const RunResult r = RunWords({"dump", "--saves", "--bank", "7", "--json", out});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("zelda.sav")), bank);
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report.at("file"), out);
  EXPECT_EQ(report.at("save_file"), temp.PathOf("zelda.sav"));
  EXPECT_EQ(report.at("prg_size"), 32768);
  EXPECT_EQ(report.at("chr_size"), 8192);
  EXPECT_EQ(report.at("size_from"), "record");
  EXPECT_EQ(report.at("checksums").size(), 3u);

  // A second dump finds the save there and stops before the cartridge is
  // opened: the file may hold play the cartridge's bank does not.
  sim = testing::SimulatedCartridge();
  const Bytes before = testing::ReadFileBytes(out);
  const RunResult again = RunWords({"dump", "--saves", "--bank", "7", out});
  EXPECT_EQ(again.status, kExitFailed);
  EXPECT_EQ(again.err, "Error: " + temp.PathOf("zelda.sav") + " exists; dump never replaces a save file\n");
  ExpectUntouched();
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("zelda.sav")), bank);
  EXPECT_EQ(testing::ReadFileBytes(out), before);
}

TEST_F(CartCommandsTest, DumpThatCannotFinishLeavesNoFile) {
  const std::string out = temp.PathOf("game.nes");
  const RunResult blank = RunWords({"dump", out});
  EXPECT_EQ(blank.status, kExitFailed);
  EXPECT_NE(blank.out.find("Error: the PRG flash is blank: there is no game to dump.\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
  const nlohmann::json report = nlohmann::json::parse(RunWords({"dump", "--json", out}).out);
  EXPECT_EQ(report.at("outcome").at("result"), "refused");
  EXPECT_EQ(report.at("error").at("kind"), "blank");

  // Unplugged in the CHR read, after a game was there: no file, nothing half.
  sim.model.prg.assign(kFlashSize, 0x12);
  sim.onTransfer = [this](int) {
    if (sim.model.pendingCommand == cmdReadChr && sim.model.address >= 4 * 1024 * 1024 && !sim.Unplugged())
      sim.Unplug();
  };
  const RunResult cut = RunWords({"dump", "--saves", out});
  EXPECT_EQ(cut.status, kExitFailed);
  EXPECT_EQ(cut.err, "Error: stopped during: read CHR\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(temp.PathOf("game.sav")));
  for (const auto& entry : std::filesystem::directory_iterator(temp.PathOf("")))
    EXPECT_TRUE(entry.path().filename() == "out.txt" || entry.path().filename() == "err.txt") << entry.path();

#ifndef _WIN32
  // A disk that fills up: the error names the file, the outcome agrees.
  sim = testing::SimulatedCartridge();
  sim.model.prg.assign(kFlashSize, 0x12);
  const RunResult full = RunWords({"dump", "--json", "/dev/full"});
  EXPECT_EQ(full.status, kExitFailed);
  EXPECT_TRUE(full.err.find("Error: cannot write file /dev/full: ") != std::string::npos) << full.err;
  const nlohmann::json fullReport = nlohmann::json::parse(full.out);
  EXPECT_EQ(fullReport.at("outcome").at("failure"), "dump-unwritable");
#endif

  // A folder that cannot take the file stops the dump before the cartridge.
  sim = testing::SimulatedCartridge();
  const RunResult nowhere = RunWords({"dump", temp.PathOf("missing/game.nes")});
  EXPECT_EQ(nowhere.status, kExitFailed);
  EXPECT_TRUE(nowhere.err.starts_with("Error: cannot create " + temp.PathOf("missing/game.nes") + ": ")) << nowhere.err;
  ExpectUntouched();
}

#ifndef _WIN32
// A disk that fills up while dump --saves writes: neither the game nor its
// save is left, so the same dump may be run again.
TEST_F(CartCommandsTest, ADumpWithSavesOnAFullDiskLeavesNeitherFile) {
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", Game(2, 1, 0x40))}).status, kExitOk);
  const std::string out = temp.PathOf("back.nes");
  RunResult full;
  {
    const testing::FileSizeLimit limit(20000);  // the save's 8192 bytes fit, the game's 40976 do not
    full = RunWords({"dump", "--saves", out});
  }
  EXPECT_EQ(full.status, kExitFailed);
  EXPECT_NE(full.out.find("Error: cannot write file " + out + ": "), std::string::npos) << full.out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "flashed", "game.nes", "out.txt"}));

  const RunResult again = RunWords({"dump", "--saves", out});
  EXPECT_EQ(again.status, kExitOk) << again.err;
  EXPECT_EQ(testing::ReadFileBytes(temp.PathOf("back.sav")).size(), 8192u);
  EXPECT_EQ(ReadDump(out).prg, Slice(Game(2, 1, 0x40), 16, 32768));
}
#endif

// A DAT of one game whose rom entry has the attributes given.
std::string DatOf(const std::string& game, const std::string& attributes) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile><header><name>Test</name></header>\n"
         "<game name=\"Other (World)\"><rom name=\"o.nes\" size=\"24576\" crc=\"12345678\"/></game>\n"
         "<game name=\"" +
         game + "\"><rom name=\"g.nes\" " + attributes + "/></game>\n</datafile>\n";
}

std::string RomAttributes(const Bytes& data, const std::string& extra = "") {
  Checksums checksums;
  checksums.Update(data);
  return "size=\"" + std::to_string(data.size()) + "\" crc=\"" + checksums.crc32.Hex() + "\" sha1=\"" +
         checksums.sha1.Hex() + "\" " + extra;
}

// identify's verdict for each kind of DAT entry, the sizes it gives the game
// (a DAT entry whose size the data cannot tell wins over the data), and how
// much of the flashes it reads to tell.
TEST_F(CartCommandsTest, IdentifyNamesTheGameAndSaysWhatTheDatHolds) {
  const Bytes mmc3 = Game(4, 2, 0x40);
  const Bytes mmc3Data = Slice(mmc3, 16, 65536 + 16384);
  const Bytes nrom = Game(2, 1, 0x00);
  const Bytes nromData = Slice(nrom, 16, 32768 + 8192);
  // A game whose PRG ends in 32 KiB of 0xFF: the data alone gives it 32 KiB.
  Bytes padded = Game(4, 1, 0x40);
  std::fill(padded.begin() + 16 + 32768, padded.begin() + 16 + 65536, 0xFF);
  const Bytes paddedData = Slice(padded, 16, 65536 + 8192);
  Bytes otherSha1 = Bytes(mmc3Data);
  otherSha1[0] ^= 1;
  Checksums other;
  other.Update(otherSha1);
  Checksums real;
  real.Update(mmc3Data);

  const struct Case {
    const char* name;
    Bytes game;
    std::string dat;
    std::string gameLine;
    std::string verdict;
    std::size_t prgSize, chrSize;
  } cases[] = {
      {"matches", mmc3, DatOf("Some Game (USA)", RomAttributes(mmc3Data)), "Game: Some Game (USA): matches the DAT",
       "matches", 65536, 16384},
      {"a bad dump", mmc3, DatOf("Some Game (USA)", RomAttributes(mmc3Data, "status=\"baddump\"")),
       "Game: Some Game (USA): matches the DAT, which marks it as a bad dump", "bad-dump", 65536, 16384},
      {"the CRC32 but another SHA-1", mmc3,
       DatOf("Some Game (USA)", "size=\"81920\" crc=\"" + real.crc32.Hex() + "\" sha1=\"" + other.sha1.Hex() + "\""),
       "Game: Some Game (USA)? differs from the DAT's checksums", "differs", 65536, 16384},
      {"not in the DAT", mmc3, DatOf("Some Game (USA)", RomAttributes(otherSha1)), "Game: not in the DAT", "not-in-dat",
       65536, 16384},
      {"an NROM game in its MMC3 layout", nrom, DatOf("Tiny (World)", RomAttributes(nromData)),
       "Game: Tiny (World) (an NROM game, in the MMC3 layout that flash gives it): matches the DAT", "matches", 131072,
       8192},
      {"the DAT's size", padded, DatOf("Padded (USA)", RomAttributes(paddedData)),
       "Game: Padded (USA): matches the DAT", "matches", 65536, 8192},
      // U+009B is the one-character CSI, which XML allows where it refuses
      // ESC. (XmlLite, under Wine at least, reads a newline in an attribute
      // as a space.)
      {"a name that would print lines and clear the screen", mmc3,
       DatOf("A&#10;Verify: OK&#10;&#155;2J", RomAttributes(mmc3Data)),
#ifdef _WIN32
       "Game: A Verify: OK \\xc2\\x9b2J: matches the DAT",
#else
       "Game: A\\nVerify: OK\\n\\xc2\\x9b2J: matches the DAT",
#endif
       "matches", 65536, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim = testing::SimulatedCartridge();
    ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", c.game)}).status, kExitOk);
    ForgetFlashes();        // the game is found from the DAT and the data
    sim.transfers.clear();  // the flash's own read-backs are not identify's
    const std::string dat =
        temp.WriteFile("games.dat", std::span(reinterpret_cast<const std::uint8_t*>(c.dat.data()), c.dat.size()));
    const RunResult r = RunWords({"identify", "--dat", dat});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    // A game the DAT names takes the starts its sizes need (128 KiB here,
    // for the NROM layout); any other the whole flashes.
    const bool named = c.verdict == "matches" || c.verdict == "bad-dump";
    EXPECT_EQ(Count(cmdReadPrg), named ? 64 : 4096);
    EXPECT_EQ(Count(cmdReadChr), named ? 64 : 4096);
    EXPECT_EQ(r.out.find("Step: read the rest of PRG\n") != std::string::npos, !named) << r.out;
    EXPECT_NE(r.out.find("\nDAT: " + dat + "\n" + c.gameLine + "\n"), std::string::npos) << r.out;
    const Bytes prg = Slice(sim.model.prg, 0, c.prgSize);
    const Bytes chr = Slice(sim.model.chr, 0, c.chrSize);
    EXPECT_NE(r.out.find("PRG: " + std::to_string(c.prgSize) + " bytes (" + std::to_string(c.prgSize / 1024) +
                         " KiB)\n" + ChecksumLines("PRG", prg)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(ChecksumLines("CHR", chr)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nVerify: OK"), std::string::npos);

    const RunResult json = RunWords({"identify", "--json", "--dat", dat});
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report.at("dat").at("verdict"), c.verdict);
    // The sizes come from the DAT only where an entry names the game.
    EXPECT_EQ(report.at("size_from"), named ? "dat" : "data");
    EXPECT_EQ(report.at("prg_size"), c.prgSize);
    EXPECT_EQ(report.at("chr_size"), c.chrSize);

    // dump takes the same sizes from the same DAT.
    const std::string out = temp.PathOf("out.nes");
    ASSERT_EQ(RunWords({"dump", "--dat", dat, out}).status, kExitOk);
    const Dumped dumped = ReadDump(out);
    EXPECT_EQ(dumped.prg, prg);
    EXPECT_EQ(dumped.chr, chr);
  }
}

// With the flash's record the DAT is asked about the game as its file holds
// it: an NROM game is named as itself, not as its MMC3 layout, and the
// record's game is read no further, even where the DAT knows larger games.
TEST_F(CartCommandsTest, IdentifyWithARecordAsksTheDatAboutTheGameAsFlashed) {
  const Bytes nrom = Game(2, 1, 0x01);
  const std::string datText = DatOf("Tiny (World)", RomAttributes(Slice(nrom, 16, 32768 + 8192)));
  const std::string dat =
      temp.WriteFile("games.dat", std::span(reinterpret_cast<const std::uint8_t*>(datText.data()), datText.size()));
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("tiny.nes", nrom)}).status, kExitOk);
  sim.transfers.clear();
  const RunResult r = RunWords({"identify", "--dat", dat});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("\nDAT: " + dat +
                       "\nGame: Tiny (World): matches the DAT\nHeader: as flashed on 2026-12-24\n"
                       "PRG: 32768 bytes (32 KiB)\n" +
                       ChecksumLines("PRG", Slice(nrom, 16, 32768)) + "CHR: 8192 bytes (8 KiB)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(cmdReadPrg) + Count(cmdReadChr), 64 + 64);  // the layout's 128 KiB of each
}

TEST_F(CartCommandsTest, IdentifyReadsTheDatsKeptInTheDataFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the test makes a symbolic link and a FIFO";
#else
  const Bytes game = Game(2, 1, 0x40);
  ASSERT_EQ(RunWords({"flash", "--no-verify", Put("game.nes", game)}).status, kExitOk);
  const std::string dats = *environment.DatFolder();
  const RunResult none = RunWords({"identify"});
  EXPECT_EQ(none.status, kExitOk);
  EXPECT_NE(none.out.find("DAT: none (keep one in " + dats + " to name the game)\n"), std::string::npos) << none.out;

  std::filesystem::create_directories(dats);
  const std::string dat = DatOf("Kept (Europe)", RomAttributes(Slice(game, 16, 32768 + 8192)));
  std::ofstream(dats + "/a.dat", std::ios::binary) << dat;
  std::ofstream(dats + "/b.dat", std::ios::binary) << "<datafile><game";
  // Neither a link nor a FIFO is a DAT of the folder: neither is read (the
  // FIFO's open would wait for ever), nor warned of.
  std::filesystem::create_symlink(dats + "/b.dat", dats + "/c.dat");
  ASSERT_EQ(mkfifo((dats + "/d.dat").c_str(), 0600), 0);
  const RunResult kept = RunWords({"identify"});
  EXPECT_EQ(kept.status, kExitOk) << kept.err;
  EXPECT_NE(kept.out.find("DAT: " + dats + "/a.dat\nGame: Kept (Europe): matches the DAT\n"), std::string::npos)
      << kept.out;
  // The broken one is passed over with a word; --dat wins over the folder.
  EXPECT_TRUE(kept.err.starts_with("Warning: " + dats + "/b.dat is not a DAT file: ")) << kept.err;
  EXPECT_TRUE(kept.err.ends_with(" (passed over)\n")) << kept.err;
  EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
  const RunResult given = RunWords({"identify", "--dat", dats + "/b.dat"});
  EXPECT_EQ(given.status, kExitFailed);
#endif
}

// Detect is the echo itself: one load and one fetch of its pattern, whatever
// an earlier run may have left, and "Quorvel is not found!" for any echo that
// does not come back right, never the out-of-step refusal.
TEST_F(CartCommandsTest, DetectIsOneEchoThatSaysPresentOrNotFound) {
  struct Case {
    const char* name;
    std::function<void(testing::SimulatedCartridge&)> arrange;
    int status;
    std::string line;
    std::string failure;
  } cases[] = {
      {"answers", [](testing::SimulatedCartridge&) {}, kExitOk, "Quorvel is present!", "none"},
      {"changes a byte of the echo", [](testing::SimulatedCartridge& s) { s.corruptEchoByte = 5; }, kExitFailed,
       "Quorvel is not found!", "no-echo"},
      {"left waiting for a block by an earlier run",
       [](testing::SimulatedCartridge& s) { s.model.pendingCommand = cmdWriteSram; }, kExitFailed,
       "Quorvel is not found!", "no-echo"},
      {"not attached", [](testing::SimulatedCartridge& s) { s.devices.clear(); }, kExitFailed, "Quorvel is not found!",
       "not-found"},
      {"held by another program", [](testing::SimulatedCartridge& s) { s.heldByAnotherProgram = true; }, kExitFailed,
       std::string(kBusyLine), "in-use"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ""));
      Reset();
      c.arrange(sim);
      const RunResult r =
          RunWords(json ? std::vector<std::string>{"detect", "--json"} : std::vector<std::string>{"detect"});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(json ? r.err : r.out, c.line + "\n\n");
      if (json) {
        const nlohmann::json report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report.at("outcome").at("failure"), c.failure);
        if (c.status != kExitOk) {
          EXPECT_EQ(report.at("error").at("kind"), c.failure);
        }
      } else {
        EXPECT_EQ(r.err, "");
      }
      const std::vector<Bytes> out = sim.OutTransfers();
      if (out.empty()) continue;  // not attached, or held
      ASSERT_EQ(out.size(), 3u);
      EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
      EXPECT_EQ(out[2], Bytes{cmdEchoFetch});
    }
  }
}

// Every other command that talks to the cartridge begins with the echo: a
// cartridge that an earlier run left waiting for a payload is refused before
// anything else reaches it, and one that another program holds is named as
// such. Each case runs with --json, whose error kind must say the same.
TEST_F(CartCommandsTest, EveryCartridgeCommandBeginsWithTheEchoAndStopsOutOfStepOrInUse) {
  const std::string image = Put("image.bin", Bytes(8192, 0x5A));
  const std::string game = Put("game.nes", Game(2, 1, 0x00));
  const std::string saves = Put("saves.srm", Bytes(8192, 0x11));
  const std::vector<std::vector<std::string>> commands = {
      {"read", "sram", "-o", temp.PathOf("dump.srm")},
      {"erase", "sram"},
      {"write", "sram", image},
      {"verify", "sram", image},
      {"flash", game},
      {"saves", "backup", "--bank", "3", "-o", temp.PathOf("backup.srm")},
      {"saves", "restore", "--bank", "3", saves},
      {"blank-check", "sram"},
      {"dump", temp.PathOf("dumped.nes")},
      {"identify"},
  };
  struct Condition {
    const char* name;
    std::function<void(testing::SimulatedCartridge&)> arrange;
    std::string line;
    std::string kind;
  } conditions[] = {
      {"left waiting for a block by an earlier run",
       [](testing::SimulatedCartridge& s) { s.model.pendingCommand = cmdWriteSram; }, std::string(kOutOfStepLine),
       "out-of-step"},
      {"held by another program", [](testing::SimulatedCartridge& s) { s.heldByAnotherProgram = true; },
       std::string(kBusyLine), "in-use"},
  };
  for (const std::vector<std::string>& command : commands) {
    for (const Condition& condition : conditions) {
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : "") + ", " + condition.name);
      sim = testing::SimulatedCartridge();
      condition.arrange(sim);
      const testing::CartridgeModel before = sim.model;
      std::vector<std::string> words = command;
      words.push_back("--json");
      const RunResult r = RunWords(words);
      EXPECT_EQ(r.status, kExitFailed);
      EXPECT_NE(r.err.find(condition.line + "\n"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("\"kind\":\"" + condition.kind + "\""), std::string::npos) << r.out;
      // Nothing but the echo reached the cartridge, and nothing changed.
      const std::vector<Bytes> out = sim.OutTransfers();
      EXPECT_LE(out.size(), 3u);
      if (!out.empty()) {
        EXPECT_EQ(out[0], Bytes{cmdEchoLoad});
      }
      EXPECT_EQ(sim.model.sram, before.sram);
      EXPECT_EQ(sim.model.prgErases + sim.model.sramErases, 0);
    }
  }
  // In step, the same commands begin with the echo and go on.
  sim = testing::SimulatedCartridge();
  EXPECT_EQ(RunWords({"read", "sram", "-o", temp.PathOf("dump.srm")}).status, kExitOk);
  ASSERT_GE(sim.OutTransfers().size(), 4u);
  EXPECT_EQ(sim.OutTransfers()[0], Bytes{cmdEchoLoad});
  EXPECT_EQ(sim.OutTransfers()[3], Bytes{cmdSetAddress});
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
       [](CartCommandsTest& t) { t.sim.devices.clear(); },
       kExitFailed,
       "not-found",
       "Quorvel is not found!"},
      {"unreadable file",
       {"write", "prg", missing},
       [](CartCommandsTest&) {},
       kExitFailed,
       "file-unreadable",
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
       "file-too-large",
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
           if (n == 12) t.interrupted = 1;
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

// A --json report that cannot be written (standard output on a full disk)
// fails a run that did its work, and leaves an interrupted run's status the
// interrupt's: the script must see the Ctrl-C, not a write error.
TEST_F(CartCommandsTest, AReportThatCannotBeWrittenFailsTheRunUnlessItWasInterrupted) {
  const struct {
    const char* name;
    bool interrupt;
    int status;
  } cases[] = {{"done", false, kExitFailed}, {"interrupted in the erase wait", true, kExitInterrupted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
    Reset();
    if (c.interrupt) onSleep = [this] { interrupted = 1; };
    Environment context = ContextOfTheFixture();
    context.out = full;
    context.err = fileio::OpenFile(temp.PathOf("err.txt"), "w+b");
    const std::vector<std::string> words{"erase", "sram", "--json"};
    const int status = RunCli(words, context);
    std::fclose(full);
    const std::string err = testing::DrainStream(context.err);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find("quorvel-cli: cannot write standard output\n"), std::string::npos) << err;
  }
}

// One fault has one kind in every command that can meet it, both as the
// outcome's failure and as the error's kind, and it refuses the command.
TEST_F(CartCommandsTest, OneFaultHasOneKindInEveryCommand) {
  const std::string missing = temp.PathOf("missing.nes");
  const std::string text = Put("text.nes", Bytes(64, 'x'));
  const std::string stub = Put("stub.nes", Bytes{'N', 'E', 'S', 0x1A, 2, 1});
  const std::string big = Put("big.srm", Bytes(8193, 0x00));
  const std::string game = Put("game.nes", Game(2, 1, 0x40));
  const std::string mapper2 = Put("mapper2.nes", Game(2, 1, 0x20));
  const std::string noDat = temp.PathOf("missing.dat");
  const struct {
    const char* fault;
    std::string kind;
    std::vector<std::vector<std::string>> commands;
  } faults[] = {
      {"a file that cannot be read",
       "file-unreadable",
       {{"write", "prg", missing},
        {"verify", "chr", missing},
        {"flash", missing},
        {"info", missing},
        {"saves", "restore", missing},
        {"nes2bin", missing},
        {"nrom2mmc3", missing}}},
      {"no iNES image", "not-ines", {{"flash", text}, {"info", text}, {"nes2bin", text}, {"nrom2mmc3", text}}},
      {"shorter than the iNES header",
       "not-ines",
       {{"flash", stub}, {"info", stub}, {"nes2bin", stub}, {"nrom2mmc3", stub}}},
      {"larger than the storage", "file-too-large", {{"write", "sram", big}, {"verify", "sram", big}}},
      {"a refusal of the command's own",
       "refused",
       {{"flash", mapper2}, {"nrom2mmc3", game}, {"saves", "restore", big}}},
      {"a DAT that cannot be read",
       "dat",
       {{"info", "--dat", noDat, game}, {"flash", "--dat", noDat, game}, {"identify", "--dat", noDat}}},
  };
  for (const auto& fault : faults) {
    for (const std::vector<std::string>& command : fault.commands) {
      SCOPED_TRACE(std::string(fault.fault) + ": " + command[0] + " " + command[1]);
      Reset();
      std::vector<std::string> words = command;
      words.push_back("--json");
      const RunResult r = RunWords(words);
      EXPECT_EQ(r.status, kExitFailed);
      const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_FALSE(report.is_discarded()) << r.out;
      EXPECT_EQ(report.at("outcome").at("result"), "refused") << r.out;
      EXPECT_EQ(report.at("outcome").at("failure"), fault.kind) << r.out;
      EXPECT_EQ(report.at("error").at("kind"), fault.kind) << r.out;
      EXPECT_EQ(Count(cmdWritePrg) + Count(cmdWriteChr) + Count(cmdWriteSram), 0);
    }
  }
}

}  // namespace
}  // namespace quorvel::cli
