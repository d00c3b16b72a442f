// The save vault as the operations use it: every way SRAM is changed keeps
// the bank as it was first, once, and a vault that fails stops the change.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "ops/save_vault.h"
#include "ops_fixture.h"

namespace quorvel::ops {

using link::cmdEraseSram;
using link::cmdReadSram;
using link::cmdWriteSram;
using link::kSramBankSize;
using link::Storage;
namespace {

namespace fs = std::filesystem;

constexpr int kBank = 5;
const std::string kStamp = "2026-12-24 17-07-55";
const std::string kBankFile = "SIM0001 " + kStamp + " bank 5.srm";

// A cartridge whose SRAM holds a pattern, SRAM bank 5 selected, and a vault
// in the test's folder.
class VaultTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-vault"};
  testing::FakeEnvironment environment;  // its date stamp names the files
  std::unique_ptr<OpsRig> rig;
  std::unique_ptr<SaveVault> vault;
  std::string vaultFolder;
  Bytes before;

  void SetUp() override {
    environment.dateTimeStamp = [] { return kStamp; };
    Fresh();
  }
  // A new cartridge, window double and vault for each case of a table.
  void Fresh() {
    static int number = 0;
    rig = std::make_unique<OpsRig>();
    vaultFolder = temp.PathOf("vault " + std::to_string(++number));
    vault = std::make_unique<SaveVault>(vaultFolder, environment);
    rig->sim.model.sram = testing::BlockPattern(rig->sim.model.sram.size(), 3);
    before = Bank();
    rig->request.storage = Storage::kSram;
    rig->request.sramBank = kBank;
    rig->ops.SetVault(vault.get());
    // As after a good echo: the wire then holds only what the vault and the
    // change send (the echo first has tests of its own).
    rig->link.MarkInStep();
  }
  Bytes Bank() const {
    const auto start = rig->sim.model.sram.begin() + kBank * kSramBankSize;
    return Bytes(start, start + kSramBankSize);
  }
  Lines VaultFiles() const {
    Lines names;
    if (!fs::exists(vaultFolder)) return names;
    for (const auto& entry : fs::directory_iterator(vaultFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  Bytes VaultFile(const std::string& name) const {
    return testing::ReadFileBytes((fs::path(vaultFolder) / name).string());
  }
  int CommandCount(std::uint8_t command) const {
    int count = 0;
    for (const auto& bytes : rig->sim.OutTransfers())
      if (bytes.size() == 1 && bytes[0] == command) ++count;
    return count;
  }
};

const Bytes kImage = testing::BlockPattern(kSramBankSize, 77);

// Each way the operations change an SRAM bank.
struct Change {
  const char* name;
  std::function<Outcome(OpsRig&, const testing::TempFolder&)> run;
  // The log, with KEPT standing for the "Saves kept:" line and IMAGE for the
  // image's path.
  Lines log;
  bool erases;
};

std::vector<Change> Changes() {
  const auto writeFile = [](bool erase) {
    return [erase](OpsRig& rig, const testing::TempFolder& temp) {
      rig.request.eraseOnWriting = erase;
      rig.host.openAnswers.push_back(temp.WriteFile("image.srm", kImage));
      return rig.ops.WriteFile(rig.request).outcome;
    };
  };
  return {
      {"erase",
       [](OpsRig& rig, const testing::TempFolder&) { return rig.ops.Erase(rig.request); },
       {"KEPT", "Erasing...", "SRAM Erasing is done.", ""},
       true},
      {"write with its erase",
       writeFile(true),
       {"Open file: IMAGE", "Time is 12:34:56", "KEPT", "Erasing...", "SRAM Erasing is done.", "", "Writing...",
        "Write size 8192 is done.", "Time is 12:34:56", ""},
       true},
      {"write without erase",
       writeFile(false),
       {"Open file: IMAGE", "Time is 12:34:56", "KEPT", "Writing...", "Write size 8192 is done.", "Time is 12:34:56",
        ""},
       false},
      {"write of bytes in hand",
       [](OpsRig& rig, const testing::TempFolder&) {
         rig.request.eraseOnWriting = false;
         return rig.ops.WriteImage(rig.request, kImage, "IMAGE");
       },
       {"Time is 12:34:56", "KEPT", "Writing...", "Write size 8192 is done.", "Time is 12:34:56", ""},
       false},
      {"restore: the bank kept first, then written",
       [](OpsRig& rig, const testing::TempFolder&) {
         rig.request.eraseOnWriting = true;
         const Outcome kept = rig.ops.KeepSaves(kBank);
         if (!kept.done()) return kept;
         return rig.ops.WriteImage(rig.request, kImage, "IMAGE");
       },
       {"KEPT", "", "Time is 12:34:56", "Erasing...", "SRAM Erasing is done.", "", "Writing...",
        "Write size 8192 is done.", "Time is 12:34:56", ""},
       true},
  };
}

bool Writes(const Change& change) { return std::string_view(change.name) != "erase"; }

Lines Expected(const Change& change, const std::string& kept, const std::string& image) {
  Lines lines = change.log;
  for (std::string& line : lines) {
    if (line == "KEPT") line = kept;
    if (const std::size_t at = line.find("IMAGE"); at != std::string::npos) line.replace(at, 5, image);
  }
  return lines;
}

TEST_F(VaultTest, EveryChangeOfABankKeepsItOnceBeforeAnythingIsErasedOrWritten) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.name);
    Fresh();
    // The bank as the cartridge held it when the first erase or write came.
    std::optional<Bytes> atChange;
    rig->sim.onTransfer = [&](int) {
      const std::optional<std::uint8_t> pending = rig->sim.model.pendingCommand;
      if (!atChange && (pending == cmdEraseSram || pending == cmdWriteSram)) atChange = Bank();
    };

    const Outcome outcome = change.run(*rig, temp);
    EXPECT_TRUE(outcome.done());
    const std::string kept = std::string(kSavesKeptPrefix) + (fs::path(vaultFolder) / kBankFile).string();
    EXPECT_EQ(rig->host.log, Expected(change, kept, temp.PathOf("image.srm")));
    // One file, holding the bank as it was before the change.
    ASSERT_EQ(VaultFiles(), Lines{kBankFile});
    EXPECT_EQ(VaultFile(kBankFile), before);
    ASSERT_TRUE(atChange.has_value());
    EXPECT_EQ(*atChange, before);
    EXPECT_EQ(rig->sim.model.sramErases, change.erases ? 1 : 0);
    EXPECT_EQ(Bank(), Writes(change) ? kImage : Bytes(kSramBankSize, 0xFF));
  }
}

TEST_F(VaultTest, AVaultThatCannotTakeAFileStopsTheChangeBeforeAnythingIsSent) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.name);
    Fresh();
    // A file where the vault's folder would be made.
    const std::string blocked = temp.WriteFile("blocked", Bytes{1});
    SaveVault unwritable(blocked + "/vault", environment);
    rig->ops.SetVault(&unwritable);

    const Outcome outcome = change.run(*rig, temp);
    EXPECT_EQ(outcome.result, Result::kFailed);
    EXPECT_EQ(outcome.failure, Failure::kVaultUnwritable);
    EXPECT_TRUE(rig->sim.transfers.empty());
    EXPECT_EQ(Bank(), before);
    EXPECT_EQ(rig->sim.model.sramErases, 0);
    const Lines& log = rig->host.log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with("Error: cannot keep the saves in " + blocked + "/vault: "))
        << log[log.size() - 2];
    EXPECT_TRUE(log[log.size() - 2].ends_with(", so nothing was changed."));
    EXPECT_EQ(log.back(), "");
    EXPECT_FALSE(rig->host.busy);
  }
}

TEST_F(VaultTest, ABankThatCannotBeReadIsNeitherErasedNorWritten) {
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.name);
    Fresh();
    // The address goes out (2 transfers); the first block read fails.
    rig->sim.failAfterTransfers = 3;

    const Outcome outcome = change.run(*rig, temp);
    EXPECT_EQ(outcome.failure, Failure::kVaultReadFailed);
    EXPECT_EQ(CommandCount(cmdEraseSram) + CommandCount(cmdWriteSram), 0);
    EXPECT_EQ(Bank(), before);
    EXPECT_EQ(VaultFiles(), Lines{});
    const Lines& log = rig->host.log;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Lines(log.end() - 3, log.end()),
              (Lines{std::string(kTransferErrorLine), std::string(kVaultReadFailedLine), ""}));
  }
}

TEST_F(VaultTest, TurnedOffItSaysSoAndReadsNothing) {
  vault->on = false;
  EXPECT_TRUE(rig->ops.Erase(rig->request).done());
  EXPECT_EQ(rig->host.log, (Lines{std::string(kVaultOffLine), "Erasing...", "SRAM Erasing is done.", ""}));
  EXPECT_EQ(CommandCount(cmdReadSram), 0);
  EXPECT_EQ(VaultFiles(), Lines{});
}

TEST_F(VaultTest, FlashChangesAndReadsKeepNothing) {
  rig->request.storage = Storage::kPrg;
  EXPECT_TRUE(rig->ops.Erase(rig->request).done());
  EXPECT_TRUE(rig->ops.WriteImage(rig->request, testing::BlockPattern(4096), "prg.bin").done());
  rig->request.storage = Storage::kSram;
  Bytes bank(kSramBankSize);
  EXPECT_TRUE(rig->ops.ReadInto(rig->request, bank).done());
  EXPECT_EQ(VaultFiles(), Lines{});
}

TEST_F(VaultTest, EachOperationKeepsANewFileAndRestoreKeepsAllBanksInOne) {
  CartOperations& ops = rig->ops;
  EXPECT_TRUE(ops.Erase(rig->request).done());
  EXPECT_TRUE(ops.Erase(rig->request).done());  // the same second: a name of its own
  const Bytes all = rig->sim.model.sram;
  EXPECT_TRUE(ops.KeepSaves(std::nullopt).done());
  // Held until forgotten: the writes that follow keep nothing more.
  EXPECT_TRUE(ops.WriteImage(rig->request, kImage, "IMAGE").done());
  ops.ForgetKeptSaves();
  const std::string second = "SIM0001 " + kStamp + " bank 5 (2).srm";
  const std::string allBanks = "SIM0001 " + kStamp + " all banks.srm";
  EXPECT_EQ(VaultFiles(), (Lines{allBanks, second, kBankFile}));
  EXPECT_EQ(VaultFile(kBankFile), before);
  EXPECT_EQ(VaultFile(second), Bytes(kSramBankSize, 0xFF));
  EXPECT_EQ(VaultFile(allBanks), all);
  // Forgotten: the next change keeps again.
  EXPECT_TRUE(ops.Erase(rig->request).done());
  EXPECT_EQ(VaultFiles().size(), 4u);
}

}  // namespace
}  // namespace quorvel::ops
