// The game work over the simulated cartridge, driven as a window drives it:
// the front end logs the stop line, and the results are read as data.
#include "ops/game_operations.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "convert/game_dump.h"
#include "ops_fixture.h"

namespace quorvel::ops {

using link::kSramBankCount;
using link::kSramBankSize;
namespace {

namespace fs = std::filesystem;

// GameOperations drives the base fixture's ops, so a test sees its effects in three places:
// sim.model for the memories, host.steps for the order of the work, and host.log for the lines.
class GameOperationsTest : public OpsTest {
 protected:
  // Built in SetUp, once the folder and the fixed clock are ready. ops gets a bare pointer to it,
  // so the fixture keeps it for the whole test.
  std::unique_ptr<SaveVault> vault;
  GameOperations game{ops};

  // A stop is asked for, as the window's Cancel asks for it, when the step
  // of that name begins: its operation sees it at its first check.
  void StopAtStep(const std::string& name) {
    // The name is captured by value because the callback outlives this call. A later call replaces
    // the callback, and an empty name matches no step, which turns the stop off again.
    host.onStep = [this, name](const std::string& step) {
      if (step == name) host.stop().Request(StopReason::kCancel);
    };
  }

  void SetUp() override {
    // A fixed clock, set before the vault is built on host.fake, keeps the tests independent of
    // the real time.
    host.fake.dateTimeStamp = [] { return std::string("2026-01-02 03-04-05"); };
    vault = std::make_unique<SaveVault>(PathOf("vault"), host.fake);
    ops.SetVault(vault.get());
    link.MarkInStep();
  }

  // A small game, 32768 bytes of PRG and 8192 of CHR. The two patterns have different seeds, so a
  // mix-up of the storages shows, and the header's sizes are taken from the images so that they
  // agree.
  static convert::FlashImages Mmc3Game() {
    convert::FlashImages images;
    images.header.mapper = 4;
    images.prg = Pattern(32768, 1);
    images.chr = Pattern(8192, 2);
    images.header.prgRomSize = images.prg.size();
    images.header.chrRomSize = images.chr.size();
    return images;
  }
  // The first size bytes of a simulated memory, which is larger than the game. The size must not
  // exceed the memory's.
  Bytes Flash(const Bytes& memory, std::size_t size) const { return Bytes(memory.begin(), memory.begin() + size); }
  // A copy, so it keeps the bank as it was when a later step overwrites it. Bank 5 covers offsets
  // 40960 to 49151.
  Bytes SramBank(int bank) const {
    const auto start = sim.model.sram.begin() + bank * kSramBankSize;
    return Bytes(start, start + kSramBankSize);
  }
  // Matches a whole line anywhere in the log, so it says nothing about order.
  bool Logged(const std::string& line) const { return std::ranges::find(host.log, line) != host.log.end(); }
};

TEST_F(GameOperationsTest, FlashPutsTheGameOnAndAFlashAgainWritesNothing) {
  const convert::FlashImages images = Mmc3Game();
  const FlashResult first = game.FlashGame(images, "game.nes", FlashOptions{});
  ASSERT_TRUE(first.done()) << first.outcome.errorLine;
  EXPECT_EQ(Flash(sim.model.prg, images.prg.size()), images.prg);
  EXPECT_EQ(Flash(sim.model.chr, images.chr.size()), images.chr);
  // Both storages are checked before either is written. There is no erase step, as both flashes
  // start blank.
  EXPECT_EQ(host.steps, (Lines{"check PRG", "check CHR", "write PRG", "write CHR", "verify PRG", "verify CHR"}));
  EXPECT_EQ(host.log.front(), "Game: game.nes, mapper 4, PRG ROM 32768 bytes, CHR ROM 8192 bytes");
  EXPECT_TRUE(first.prg.plan.blank);
  EXPECT_EQ(first.chr.state.stage, FlashStage::kVerified);
  ASSERT_EQ(first.checksums.size(), 2u);
  EXPECT_EQ(first.checksums[0].crc32, ChecksumsOf("PRG", images.prg).crc32);
  EXPECT_TRUE(Logged("PRG CRC32: " + first.checksums[0].crc32));

  // The host goes on collecting steps, so the first flash's must go before the second's are
  // compared.
  host.steps.clear();
  // With verify off, only the checks are left as steps: the flash holds the image already and no
  // block is to be sent.
  const FlashResult again = game.FlashGame(images, "game.nes", FlashOptions{.forceErase = false, .verify = false});
  ASSERT_TRUE(again.done());
  EXPECT_EQ(host.steps, (Lines{"check PRG", "check CHR"}));
  EXPECT_EQ(again.prg.plan.BlocksToWrite(), 0);
}

// A stop asked for once a step's operation has ended (a Cancel between two
// steps) lets no later step begin: nothing is written, and the log says so
// of each storage.
TEST_F(GameOperationsTest, AStopBetweenStepsWritesNothing) {
  // onIdle is not told which step has ended, so onStep notes the name for it. The stop then falls
  // after the CHR check and before the PRG write, the step that the interrupted line names.
  std::string step;
  host.onStep = [&](const std::string& name) { step = name; };
  host.onIdle = [&] {
    if (step == "check CHR") host.stop().Request(StopReason::kCancel);
  };
  const FlashResult result = game.FlashGame(Mmc3Game(), "game.nes", FlashOptions{});
  ASSERT_TRUE(result.stop);
  EXPECT_TRUE(result.stop->interrupted);
  EXPECT_EQ(result.stop->line, "Interrupted before: write PRG");
  EXPECT_EQ(result.outcome.result, Result::kCancelled);
  EXPECT_FALSE(result.done());
  EXPECT_TRUE(Logged("Interrupted before: write PRG"));
  EXPECT_EQ(result.prg.state.stage, FlashStage::kUntouched);
  EXPECT_TRUE(convert::IsBlank(sim.model.prg));
  // Counted from the end, this pins the state line to the log's closing lines, where Logged would
  // accept it anywhere.
  EXPECT_EQ(host.log[host.log.size() - 3], FlashStateLine("PRG", result.prg.state));
}

TEST_F(GameOperationsTest, BackUpHandsOverTheBanksOnlyWhenAllCame) {
  sim.model.sram = Pattern(sim.model.sram.size(), 9);
  // Two banks that are not neighbours, so that reading one run of 16384 bytes from bank 3 would
  // not give the expected file.
  const int banks[] = {3, 7};
  Bytes stored;
  // The store callback gets only a view of the saves and so copies them. It returns no failure
  // when they are stored, and the path it fills in is the one the result and the log report.
  const SavesResult result = game.BackUpSaves(banks, [&](std::span<const std::uint8_t> saves, std::string& path) {
    stored.assign(saves.begin(), saves.end());
    path = "saves.srm";
    return std::optional<SaveFailure>();
  });
  ASSERT_TRUE(result.done());
  Bytes expected = SramBank(3);
  const Bytes seven = SramBank(7);
  expected.insert(expected.end(), seven.begin(), seven.end());
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(result.path, "saves.srm");
  EXPECT_TRUE(Logged("Saves file: saves.srm"));
  EXPECT_TRUE(Logged("2 banks, 16384 bytes."));

  // A store that fails is a failure and not a stop: stop stays empty, while the callback's failure
  // and line pass through to the outcome and the end of the log.
  const SavesResult failed = game.BackUpSaves(banks, [](std::span<const std::uint8_t>, std::string& path) {
    path = "x.srm";
    return std::optional(SaveFailure{Failure::kDumpUnwritable, "Error: cannot write file x.srm: disk full", {}});
  });
  EXPECT_FALSE(failed.done());
  EXPECT_FALSE(failed.stop);
  EXPECT_EQ(failed.outcome.failure, Failure::kDumpUnwritable);
  EXPECT_EQ(host.log.back(), "Error: cannot write file x.srm: disk full");

  // Stopped during the reads: the store is never asked.
  StopAtStep("read SRAM bank 3");
  bool asked = false;
  const SavesResult stopped = game.BackUpSaves(banks, [&](std::span<const std::uint8_t>, std::string&) {
    asked = true;
    return std::optional<SaveFailure>();
  });
  EXPECT_TRUE(stopped.stop);
  EXPECT_FALSE(asked);
}

TEST_F(GameOperationsTest, RestoreKeepsTheBankInTheVaultFirst) {
  sim.model.sram = Pattern(sim.model.sram.size(), 4);
  // Taken before the restore, which overwrites the bank. The vault's file is compared with this
  // copy.
  const Bytes before = SramBank(5);
  const Bytes saves = Pattern(kSramBankSize, 50);
  const int banks[] = {5};
  const SavesResult result = game.RestoreSaves(saves, banks, "old.sav");
  ASSERT_TRUE(result.done()) << result.outcome.errorLine;
  EXPECT_EQ(SramBank(5), saves);
  // The keep must come before the write, or the vault would hold the restored bytes instead of the
  // old ones.
  EXPECT_EQ(host.steps, (Lines{"keep SRAM bank 5", "write SRAM bank 5", "verify SRAM bank 5"}));
  EXPECT_TRUE(Logged("Restored 1 bank from old.sav, each verified."));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(PathOf("vault"))) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(kept[0].string()), before);
}

// The banks a restore kept count as kept only for the restore: an SRAM
// write after it, done or stopped, keeps the bank as it then is.
TEST_F(GameOperationsTest, AWriteAfterARestoreKeepsTheBankAgain) {
  // The empty name lets the restore run to its end; the other stops it as its write begins, when
  // the bank has already been kept.
  for (const std::string stopAt : {"", "write SRAM bank 5"}) {
    SCOPED_TRACE(stopAt.empty() ? "restore done" : "restore stopped at " + stopAt);
    // Empties the vault so that the count below covers this pass alone.
    fs::remove_all(PathOf("vault"));
    StopAtStep(stopAt);
    const int banks[] = {5};
    (void)game.RestoreSaves(Pattern(kSramBankSize, 50), banks, "old.sav");
    // Read back from the model and not assumed, since the stopped restore need not leave the same
    // bytes as the finished one.
    const Bytes afterRestore = SramBank(5);
    OperationRequest request{link::Storage::kSram, 5, false, std::nullopt};
    // This must succeed in the second pass too, so the stop asked for during the restore may not
    // carry over into the next operation.
    ASSERT_TRUE(ops.WriteImage(request, Pattern(kSramBankSize, 60), "new.sav").done());
    std::error_code error;
    const std::vector<VaultEntry> kept = vault->List(error);  // newest first
    // One file from the restore and one from the write. A write that still relied on the restore's
    // copy would leave only one.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(ReadFile(kept[0].path), afterRestore);
  }
}

TEST_F(GameOperationsTest, IdentifyAndDumpGiveTheFlashedGame) {
  const convert::FlashImages images = Mmc3Game();
  ASSERT_TRUE(game.FlashGame(images, "game.nes", FlashOptions{.forceErase = false, .verify = false}).done());
  sim.model.sram = Pattern(sim.model.sram.size(), 6);

  // The first argument is left empty, so the sizes expected below, 32768 and 8192, have to come
  // from the flash itself.
  const GameResult identified = game.Identify({}, false);
  ASSERT_TRUE(identified.done());
  EXPECT_FALSE(identified.blank);
  EXPECT_EQ(identified.sizes, (convert::GameSizes{images.prg.size(), images.chr.size()}));
  EXPECT_FALSE(identified.verdict);
  ASSERT_EQ(identified.checksums.size(), 2u);
  EXPECT_EQ(identified.checksums[1].sha1, ChecksumsOf("CHR", images.chr).sha1);

  fileio::AtomicFile gameFile(PathOf("dump.nes"));
  fileio::AtomicFile saveFile(PathOf("dump.sav"));
  // The save file is filled from bank 2 alone, so the expected save is that bank's 8192 bytes.
  const GameResult dumped = game.DumpGame({}, 2, gameFile, &saveFile);
  ASSERT_TRUE(dumped.done()) << dumped.outcome.errorLine;
  EXPECT_EQ(ReadFile(PathOf("dump.nes")), convert::Mmc3InesImage(images.prg, images.chr, true));
  EXPECT_EQ(ReadFile(PathOf("dump.sav")), SramBank(2));
  EXPECT_EQ(dumped.image, ReadFile(PathOf("dump.nes")));
}

// The game file and its save take their names together or not at all: a
// save that appeared while the cartridge was read stays as it was, and a
// game that cannot take its name takes the new save back with it.
TEST_F(GameOperationsTest, TheGameAndItsSaveAppearTogetherOrNeitherDoes) {
  ASSERT_TRUE(game.FlashGame(Mmc3Game(), "game.nes", FlashOptions{.forceErase = false, .verify = false}).done());
  const Bytes theirs = Pattern(100, 3);
  const struct Case {
    const char* name;
    std::function<void()> meanwhile;  // after both files were made
    std::string failed;               // the file the error names
    bool theirSave;                   // the save there is theirs and must stay
  } cases[] = {
      {"a save appears", [&] { WriteFile("dump.sav", theirs); }, "dump.sav", true},
      {"a folder takes the game's name", [&] { fs::create_directory(PathOf("dump.nes")); }, "dump.nes", false},
  };
  // The game flashed above serves both rows, as a dump only reads the cartridge. Just the two file
  // names are cleared in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(PathOf("dump.nes"));
    fs::remove_all(PathOf("dump.sav"));
    fileio::AtomicFile gameFile(PathOf("dump.nes"));
    fileio::AtomicFile saveFile(PathOf("dump.sav"));
    // Runs once both AtomicFile objects exist, so the clash can only show when the files take
    // their names.
    c.meanwhile();
    const GameResult dumped = game.DumpGame({}, 0, gameFile, &saveFile);
    EXPECT_EQ(dumped.outcome.failure, Failure::kDumpUnwritable);
    // Only the start is compared, because the reason after the last colon may differ from system
    // to system.
    EXPECT_TRUE(dumped.outcome.errorLine.starts_with("Error: cannot write file " + PathOf(c.failed) + ": "))
        << dumped.outcome.errorLine;
    // Asks for a regular file and not for mere existence: in the second row a folder stands under
    // this name.
    EXPECT_FALSE(fs::is_regular_file(PathOf("dump.nes")));
    if (c.theirSave) {
      EXPECT_EQ(ReadFile(PathOf("dump.sav")), theirs);
    } else {
      EXPECT_FALSE(fs::exists(PathOf("dump.sav")));
    }
    // Both AtomicFile objects are still alive here, so the dump itself must have removed the
    // partial files without waiting for their destructors.
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// The same blank flash is a valid answer for Identify, which is done, but a refusal for DumpGame,
// which has nothing to write.
TEST_F(GameOperationsTest, ABlankFlashIsNoGame) {
  const GameResult identified = game.Identify({}, true);
  EXPECT_TRUE(identified.done());
  EXPECT_TRUE(identified.blank);
  EXPECT_TRUE(Logged("PRG: blank, no game on the cartridge"));

  fileio::AtomicFile gameFile(PathOf("none.nes"));
  const GameResult dumped = game.DumpGame({}, std::nullopt, gameFile, nullptr);
  EXPECT_FALSE(dumped.done());
  EXPECT_EQ(dumped.outcome.result, Result::kRefused);
  EXPECT_EQ(host.log.back(), "Error: the PRG flash is blank: there is no game to dump.");
  // Making the AtomicFile did not create the file under its final name, and the refused dump
  // leaves it that way.
  EXPECT_FALSE(fs::exists(PathOf("none.nes")));
}

// Which banks a saves file goes to, and the files that are refused before
// the cartridge is opened.
TEST_F(GameOperationsTest, ASavesFileSaysWhichBanksItFills) {
  const std::string oneBank = WriteFile("QV0001 2026-12-24 17-07-55 bank 7.srm", Pattern(kSramBankSize));
  // 32 banks of 8192 bytes, 262144 in all, the exact size a file without a bank in its name must
  // have.
  const std::string allBanks = WriteFile("all.srm", Pattern(kSramBankCount * kSramBankSize));
  const std::string shortFile = WriteFile("short.srm", Pattern(100));
  const struct {
    const char* name;
    std::string path;
    std::optional<int> bank;
    // Empty means that the row does not compare the banks; an accepted file is then expected to
    // fill all 32.
    std::vector<int> banks;
    std::string refusal;
  } cases[] = {
      {"a vault file of one bank", oneBank, std::nullopt, {7}, ""},
      {"a bank asked for wins over the name", oneBank, 2, {2}, ""},
      {"any other file fills all banks", allBanks, std::nullopt, {}, ""},
      {"all banks into one is too much",
       allBanks,
       4,
       {4},
       "Error: " + allBanks + " holds more than 8192 bytes; saves restore takes 8192 (one SRAM bank)"},
      {"too short",
       shortFile,
       std::nullopt,
       {},
       "Error: " + shortFile + " holds 100 bytes; saves restore takes 262144 (32 SRAM banks of 8192 bytes)"},
      {"absent", PathOf("absent.srm"), std::nullopt, {}, "Error: cannot read file " + PathOf("absent.srm")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs only the path and the bank asked for, no link or cartridge, so a refusal comes before
    // any transfer.
    const OpenedSaves opened = OpenSavesFile(c.path, c.bank);
    EXPECT_EQ(opened.refusal, c.refusal);
    if (!c.banks.empty()) {
      // Holds for a refused file as well: the row with all banks into one still reports bank 4.
      EXPECT_EQ(opened.banks, c.banks);
    }
    if (c.refusal.empty()) {
      // The bytes must fill the banks exactly: 8192 for one bank, 262144 for all 32.
      EXPECT_EQ(opened.saves.size(), opened.banks.size() * kSramBankSize);
    }
    if (c.banks.empty() && c.refusal.empty()) {
      EXPECT_EQ(opened.banks.size(), std::size_t{kSramBankCount});
    }
  }
}

}  // namespace
}  // namespace quorvel::ops
