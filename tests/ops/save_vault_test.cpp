// The save vault's files: their names, the cartridge name they carry, and
// the listing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "ops/save_vault.h"
#include "testing/fake_environment.h"
#include "testing/temp_folder.h"

namespace quorvel::ops {
namespace {

// Checks how the vault names its files, how a cartridge's name is taken from its device path, and
// what the vault writes and lists on disk. The name tests are pure text work. A name joins serial,
// time stamp, one bank or all banks, and a copy number that is shown only from 2 up. The folder
// tests keep real files in a temporary folder, and the listing test supplies its own clock so that
// names and order are fixed.
TEST(SaveVaultNames, ReadBackAsWritten) {
  const struct Case {
    std::string text;
    VaultFileName name;
  } cases[] = {
      {"QV0001 2026-12-24 17-07-55 bank 5.srm", {"QV0001", "2026-12-24 17-07-55", 5, 1}},
      {"QV0001 2026-12-24 17-07-55 all banks.srm", {"QV0001", "2026-12-24 17-07-55", std::nullopt, 1}},
      {"QV0001 2026-12-24 17-07-55 bank 31 (12).srm", {"QV0001", "2026-12-24 17-07-55", 31, 12}},
      // A serial number with spaces, and one that looks like a date.
      {"port 1-3.2 2026-01-02 03-04-05 bank 0.srm", {"port 1-3.2", "2026-01-02 03-04-05", 0, 1}},
      {"2026-01-02 03-04-05 2026-01-02 03-04-05 all banks (2).srm",
       {"2026-01-02 03-04-05", "2026-01-02 03-04-05", std::nullopt, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both directions are checked, so each name has one text and each text one name.
    EXPECT_EQ(FormatVaultFileName(c.name), c.text);
    EXPECT_EQ(ParseVaultFileName(c.text), c.name);
  }
}

// Banks run from 0 to 31 without leading zeros. Copy 1 is written without a suffix, so "(1)" is
// refused. A lone stamp before "bank 5" leaves no serial.
TEST(SaveVaultNames, OtherNamesAreNotTheVaults) {
  for (const char* text : {"Saves 2026-12-24 17-07-55.srm", "QV0001 2026-12-24 17-07-55 bank 5.sav",
                           "QV0001 2026-12-24 17-07-55 bank 32.srm", "QV0001 2026-12-24 17-07-55 bank 05.srm",
                           "QV0001 2026-12-24 17-07-55 bank .srm", "QV0001 2026-12-24 17-07 bank 5.srm",
                           " 2026-12-24 17-07-55 bank 5.srm", "2026-12-24 17-07-55 bank 5.srm",
                           "QV0001 2026-12-24 17-07-55 bank 5 (1).srm", "QV0001 2026-12-24 17-07-55 bank 5 (x).srm",
                           "QV0001 2026-12-24 17:07:55 all banks.srm", "QV0001 2026-12-24 17-07-55 bank 5.srm.part"}) {
    EXPECT_EQ(ParseVaultFileName(text), std::nullopt) << text;
  }
}

// The cartridge's name in its files, from the device as the platform listed
// it, and the name earlier versions gave it from its device path: the same
// for every serial number but those where '_' stood for two characters.
TEST(SaveVaultNames, TheCartridgeIsNamedBySerialNumberElsePort) {
  const struct Case {
    usb::DeviceInfo device;
    const char* name;
    const char* former;
  } cases[] = {
      {{"any", "QV0001", "1-3"}, "QV0001", "QV0001"},
      // A device without a serial number: the libusb port chain, the instance
      // Windows makes up, the page's number.
      {{"any", "", "1-3.2"}, "port 1-3.2", "port 1-3.2"},
      {{"any", "", "5&1a2b3c&0&2"}, "port 5%261a2b3c%260%262", "port 5&1a2b3c&0&2"},
      {{"any", "", "0-2"}, "port 0-2", "port 0-2"},
      // The path escaped these, and so does the name.
      {{"any", "A#1&2%", ""}, "A%231%262%25", "A%231%262%25"},
      {{"any", "Ω\x01", ""}, "%CE%A9%01", "%CE%A9%01"},
      // Where '_' stood for what no file name may hold, two serial numbers
      // shared a name; no longer.
      {{"any", "A:<b>|c?*\"/", ""}, "A%3A%3Cb%3E%7Cc%3F%2A%22%2F", "A__b__c____"},
      {{"any", "A_b", ""}, "A_b", "A_b"},
      {{"any", "", ""}, "unknown cartridge", "unknown cartridge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.serial + "|" + c.device.port);
    EXPECT_EQ(VaultSerialOf(c.device), c.name);
    EXPECT_EQ(FormerVaultSerialOf(c.device), c.former);
  }
}

TEST(SaveVault, ListsItsFilesNewestFirstAndNothingElse) {
  testing::TempFolder temp("quorvel-vault-list");
  std::string stamp = "2026-12-24 17-07-55";
  testing::FakeEnvironment environment;
  environment.dateTimeStamp = [&] { return stamp; };
  SaveVault vault(temp.PathOf("vault"), environment);
  std::error_code error;
  EXPECT_TRUE(vault.List(error).empty());  // not made yet
  EXPECT_FALSE(error);

  const std::vector<std::uint8_t> bank(8192, 0x11);
  ASSERT_TRUE(vault.Keep("QV0001", 5, bank).ok);
  ASSERT_TRUE(vault.Keep("QV0001", 5, bank).ok);
  stamp = "2026-12-25 09-00-00";
  ASSERT_TRUE(vault.Keep("QV0002", std::nullopt, std::vector<std::uint8_t>(262144, 0x22)).ok);
  stamp = "2025-01-01 00-00-00";
  ASSERT_TRUE(vault.Keep("QV0001", 0, bank).ok);
  temp.WriteFile("vault/notes.txt", bank);

  const std::vector<VaultEntry> entries = vault.List(error);
  EXPECT_FALSE(error);
  std::vector<std::string> names;
  for (const VaultEntry& entry : entries) names.push_back(std::filesystem::path(entry.path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "QV0002 2026-12-25 09-00-00 all banks.srm", "QV0001 2026-12-24 17-07-55 bank 5 (2).srm",
                       "QV0001 2026-12-24 17-07-55 bank 5.srm", "QV0001 2025-01-01 00-00-00 bank 0.srm"}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].size, 262144u);
  EXPECT_EQ(entries[3].size, 8192u);
}

#ifndef _WIN32
// A name that something took before the vault came (a link to /dev/null that
// would swallow the copy, a FIFO whose open would wait for ever) is passed
// over, untouched, as a file of that name is.
TEST(SaveVault, KeepsTheCopyInAFileOfItsOwnPastNamesThatAnythingTook) {
  testing::TempFolder temp("quorvel-vault-taken");
  const testing::FakeEnvironment environment;  // stamps "2026-12-24 17-07-55"
  SaveVault vault(temp.PathOf("vault"), environment);
  std::filesystem::create_directory(temp.path() / "vault");
  const auto inVault = [&](const std::string& name) { return temp.path() / "vault" / name; };
  std::filesystem::create_symlink("/dev/null", inVault("QV0001 2026-12-24 17-07-55 bank 5.srm"));
  ASSERT_EQ(mkfifo(inVault("QV0001 2026-12-24 17-07-55 bank 5 (2).srm").c_str(), 0600), 0);
  std::filesystem::create_symlink(temp.PathOf("nowhere"), inVault("QV0001 2026-12-24 17-07-55 bank 5 (3).srm"));
  // Nor does the check that the folder takes a file open anything of it.
  for (const char* name : {"probe", ".probe", "probe.part"}) ASSERT_EQ(mkfifo(inVault(name).c_str(), 0600), 0);

  const std::vector<std::uint8_t> bank = testing::BlockPattern(8192, 7);
  const SaveVault::Kept kept = vault.Keep("QV0001", 5, bank);
  ASSERT_TRUE(kept.ok) << kept.reason;
  EXPECT_EQ(kept.path, inVault("QV0001 2026-12-24 17-07-55 bank 5 (4).srm").string());
  EXPECT_EQ(testing::ReadFileBytes(kept.path), bank);
  EXPECT_TRUE(std::filesystem::is_symlink(inVault("QV0001 2026-12-24 17-07-55 bank 5.srm")));
  EXPECT_TRUE(std::filesystem::is_fifo(inVault("QV0001 2026-12-24 17-07-55 bank 5 (2).srm")));
  EXPECT_FALSE(std::filesystem::exists(temp.PathOf("nowhere")));
}
#endif

// What has a vault file's name but cannot be one is listed as what it is,
// so that nothing reads part of it as a bank or all banks.
TEST(SaveVault, ListsWhatCannotBeAVaultFileAsSuch) {
  testing::TempFolder temp("quorvel-vault-unfit");
  SaveVault vault(temp.PathOf("vault"));
  std::filesystem::create_directory(temp.path() / "vault");
  const auto plant = [&](const std::string& name, std::size_t size) {
    return temp.WriteFile("vault/" + name, std::vector<std::uint8_t>(size, 0x44));
  };
  plant("A 2026-01-01 00-00-01 all banks.srm", 262144);
  plant("A 2026-01-01 00-00-02 all banks.srm", 262145);
  plant("A 2026-01-01 00-00-03 bank 1.srm", 8191);
  plant("A 2026-01-01 00-00-04 bank 1.srm", 262144);
  std::filesystem::create_directory(temp.path() / "vault" / "A 2026-01-01 00-00-05 bank 2.srm");
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/zero", temp.path() / "vault" / "A 2026-01-01 00-00-06 bank 3.srm");
  ASSERT_EQ(mkfifo(temp.PathOf("vault/A 2026-01-01 00-00-07 bank 4.srm").c_str(), 0600), 0);
#endif
  std::error_code error;
  std::vector<std::pair<std::string, std::string>> listed;
  for (const VaultEntry& entry : vault.List(error)) listed.emplace_back(entry.name.stamp, entry.unfit);
  EXPECT_FALSE(error);
  std::vector<std::pair<std::string, std::string>> expected;
#ifndef _WIN32
  expected.emplace_back("2026-01-01 00-00-07", "not a regular file");
  expected.emplace_back("2026-01-01 00-00-06", "not a regular file");
#endif
  expected.insert(expected.end(), {{"2026-01-01 00-00-05", "not a regular file"},
                                   {"2026-01-01 00-00-04", "larger than one SRAM bank"},
                                   {"2026-01-01 00-00-03", "smaller than one SRAM bank"},
                                   {"2026-01-01 00-00-02", "larger than 32 SRAM banks"},
                                   {"2026-01-01 00-00-01", ""}});
  EXPECT_EQ(listed, expected);
}

TEST(SaveVault, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  testing::TempFolder temp("quorvel-vault-blocked");
  // A plain file as the parent makes creating the folder fail whatever the user's rights.
  const std::string file = temp.WriteFile("file", std::vector<std::uint8_t>{1});
  SaveVault vault(file + "/vault");
  const SaveVault::Kept kept = vault.Keep("QV0001", 1, std::vector<std::uint8_t>(8192));
  EXPECT_FALSE(kept.ok);
  // On failure the path is the folder, not a file in it.
  EXPECT_EQ(kept.path, file + "/vault");
  EXPECT_FALSE(kept.reason.empty());
  // Without a folder Keep reports failure.
  SaveVault none(std::nullopt);
  EXPECT_FALSE(none.Keep("QV0001", 1, std::vector<std::uint8_t>(8192)).ok);
}

}  // namespace
}  // namespace quorvel::ops
