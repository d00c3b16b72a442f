// --all in process, on several simulated cartridges with a lock each: every
// cartridge's thread reaches its own cartridge only, a cartridge that goes
// away ends its own thread and no other, Ctrl-C ends them all; and the pieces
// the threads' output is made of (file names, progress line, closing table).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/fleet.h"
#include "testing/fake_environment.h"
#include "testing/simulated_fleet.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {

using ops::Phase;
namespace {

namespace fs = std::filesystem;
using testing::SimulatedCartridge;
using testing::SimulatedFleet;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::uint8_t> Pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

struct FleetRun {
  int status;
  std::string out;
  std::string err;
};

class FleetTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-cli-fleet"};
  testing::FakeEnvironment environment{temp.path().string()};
  volatile std::sig_atomic_t interrupted = 0;
  std::unique_ptr<SimulatedFleet> fleet = std::make_unique<SimulatedFleet>(3);
  Environment context;

  void SetUp() override {
    context.makePlatform = [this] { return fleet->MakePlatform(); };
    context.interrupted = &interrupted;
    context.process = &environment;
  }

  FleetRun RunWords(std::vector<std::string> words) {
    context.out = std::tmpfile();
    context.err = std::tmpfile();
    const int status = RunCli(words, context);
    return {status, testing::DrainStream(context.out), testing::DrainStream(context.err)};
  }

  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = temp.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::vector<std::uint8_t> SramBank(int cart, int bank) {
    return fleet->With(cart, [bank](SimulatedCartridge& sim) {
      const auto start = sim.model.sram.begin() + bank * 8192;
      return std::vector<std::uint8_t>(start, start + 8192);
    });
  }
};

TEST_F(FleetTest, ParsesAllOnEveryCartridgeCommand) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"detect", "--all"},
                                                {"read", "prg", "--all"},
                                                {"erase", "sram", "--all", "--bank", "3"},
                                                {"write", "chr", "--all", "f"},
                                                {"verify", "prg", "f", "--all"}}) {
    const auto parsed = ParseArguments(words);
    ASSERT_TRUE(std::holds_alternative<Arguments>(parsed)) << words[0];
    EXPECT_TRUE(std::get<Arguments>(parsed).all) << words[0];
  }
}

TEST_F(FleetTest, WritesEveryCartridgeAndOneUnpluggedHalfWayFailsAlone) {
  const std::vector<std::uint8_t> image = Pattern(6000, 1);
  const std::string file = WriteFile("save.srm", image);
  // The second cartridge goes away in the middle of its write, after the 10
  // transfers that read the bank for the vault.
  fleet->With(1, [](SimulatedCartridge& sim) { sim.vanishAfterTransfers = 18; });

  const FleetRun r = RunWords({"write", "sram", "--bank", "2", "--verify", "--all", file});
  EXPECT_EQ(r.status, kExitFailed);
  for (const int cart : {0, 2}) {
    const std::vector<std::uint8_t> bank = SramBank(cart, 2);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.begin())) << cart;
  }
  EXPECT_FALSE(std::equal(image.begin(), image.end(), SramBank(1, 2).begin()));

  // Every line but the table's names its cartridge; each cartridge's lines
  // keep their order.
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u);
  const std::vector<std::string> table(lines.end() - 4, lines.end());
  std::vector<std::string> verified;
  for (auto line = lines.begin(); line != lines.end() - 4; ++line) {
    ASSERT_TRUE(line->starts_with("[SIM000")) << *line;
    if (line->ends_with("] Verify: OK")) verified.push_back(line->substr(1, 7));
  }
  std::sort(verified.begin(), verified.end());
  EXPECT_EQ(verified, (std::vector<std::string>{"SIM0001", "SIM0003"}));
  EXPECT_NE(r.out.find("[SIM0002] Error: the cartridge stopped answering.\n"), std::string::npos) << r.out;
  EXPECT_EQ(table[0], "Serial   Outcome      Bytes  CRC32     Seconds") << r.out;
  EXPECT_TRUE(table[1].starts_with("SIM0001  done         12288  ")) << table[1];
  EXPECT_TRUE(table[2].starts_with("SIM0002  device-gone  ")) << table[2];
  EXPECT_TRUE(table[3].starts_with("SIM0003  done         12288  ")) << table[3];
  EXPECT_EQ(table[1].substr(30, 8), table[3].substr(30, 8));
}

TEST_F(FleetTest, JsonIsAnArrayOfTheCartridgesReports) {
  fleet->With(2, [](SimulatedCartridge& sim) { sim.failAfterTransfers = 0; });
  const FleetRun r = RunWords({"read", "sram", "--all", "--json", "-o", (temp.path() / "bank.srm").string()});
  EXPECT_EQ(r.status, kExitFailed);
  const nlohmann::json reports = nlohmann::json::parse(r.out);
  ASSERT_TRUE(reports.is_array());
  ASSERT_EQ(reports.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].at("command"), "read");
    EXPECT_EQ(reports[i].at("device"), SimulatedFleet::SerialOf(i));
    EXPECT_EQ(reports[i].at("exit_status"), i < 2 ? 0 : 1);
  }
  EXPECT_EQ(reports[2].at("error").at("kind"), "timeout");
  // One dump per cartridge, named by its serial number; none for the one
  // that never answered, and the table on standard error with the log.
  EXPECT_EQ(fs::file_size(temp.path() / "bank SIM0001.srm"), 8192u);
  EXPECT_EQ(fs::file_size(temp.path() / "bank SIM0002.srm"), 8192u);
  EXPECT_NE(r.err.find("\nSIM0003  timeout "), std::string::npos) << r.err;
}

// A saves backup of each cartridge in a file of its own, named by its serial
// number, whether the command names the file or the user does.
TEST_F(FleetTest, SavesBackupsCarryTheSerialNumber) {
  environment.dateTimeStamp = [] { return std::string("2026-12-24 01-02-03"); };
  for (int cart = 0; cart < 3; ++cart) {
    const std::vector<std::uint8_t> saves = Pattern(262144, cart);
    fleet->With(cart,
                [&saves](SimulatedCartridge& sim) { std::copy(saves.begin(), saves.end(), sim.model.sram.begin()); });
  }
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  const FleetRun named = RunWords({"saves", "backup", "--all"});
  const FleetRun chosen = RunWords({"saves", "backup", "--all", "-o", "all.srm"});
  fs::current_path(before);
  EXPECT_EQ(named.status, kExitOk) << named.err;
  EXPECT_EQ(chosen.status, kExitOk) << chosen.err;
  for (int cart = 0; cart < 3; ++cart) {
    const std::string serial = SimulatedFleet::SerialOf(cart);
    SCOPED_TRACE(serial);
    for (const std::string& name : {"Saves 2026-12-24 01-02-03 " + serial + ".srm", "all " + serial + ".srm"}) {
      std::ifstream file(temp.path() / name, std::ios::binary);
      const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(got == Pattern(262144, cart)) << name;
    }
  }
}

// A serial number is the cartridge's to choose: one holding a folder
// separator or a byte Windows keeps out of names still names one file in the
// folder the command writes to, and is spelled there as the save vault
// spells it in the files it keeps of the same cartridge.
TEST_F(FleetTest, FileNamesHoldTheSerialNumberEscapedAsTheVaultDoes) {
  const std::string serials[] = {"QV/01", "a:b", SimulatedFleet::SerialOf(2)};
  for (int cart = 0; cart < 2; ++cart) {
    fleet->With(cart, [&](SimulatedCartridge& sim) {
      sim.cartPath =
          "\\\\?\\usb#vid_0a3c&pid_0004#X" + std::to_string(cart) + "#" + std::string(usb::kUsbDeviceInterfaceGuid);
      sim.cartSerial = serials[cart];
      sim.devices = {sim.CartDevice()};
    });
  }
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  const FleetRun named = RunWords({"read", "sram", "--all"});
  const FleetRun chosen = RunWords({"saves", "backup", "--all", "--bank", "0", "-o", "all.srm"});
  const FleetRun erased = RunWords({"erase", "sram", "--all", "--bank", "0"});
  fs::current_path(before);
  EXPECT_EQ(named.status, kExitOk) << named.out << named.err;
  EXPECT_EQ(chosen.status, kExitOk) << chosen.out << chosen.err;
  EXPECT_EQ(erased.status, kExitOk) << erased.out << erased.err;
  EXPECT_NE(named.out.find("[QV/01] Read size 8192 is done."), std::string::npos) << named.out;
  std::set<std::string> files;
  std::set<std::string> kept;
  // The vault is in the data folder, which is the test's folder too.
  const fs::path vault = *environment.VaultFolder();
  for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
    if (entry.path() == vault) continue;
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    files.insert(entry.path().filename().string());
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(vault)) {
    const std::string name = entry.path().filename().string();
    kept.insert(name.substr(0, name.find(' ')));
  }
  EXPECT_EQ(files, (std::set<std::string>{"Dump SRAM Bank 0 QV%2F01.srm", "Dump SRAM Bank 0 a%3Ab.srm",
                                          "Dump SRAM Bank 0 SIM0003.srm", "all QV%2F01.srm", "all a%3Ab.srm",
                                          "all SIM0003.srm"}));
  EXPECT_EQ(kept, (std::set<std::string>{"QV%2F01", "a%3Ab", "SIM0003"}));
}

// Each cartridge's flash decides from what that cartridge holds: the blank
// one is not erased, the one with another game is, the one that holds the
// game gets nothing written.
TEST_F(FleetTest, FlashDecidesTheEraseForEachCartridge) {
  std::vector<std::uint8_t> game = {'N', 'E', 'S', 0x1A, 2, 1, 0x10};
  game.resize(16, 0);
  const std::vector<std::uint8_t> data = Pattern(32768 + 8192, 3);
  game.insert(game.end(), data.begin(), data.end());
  const std::string file = WriteFile("game.nes", game);
  fleet->With(1, [](SimulatedCartridge& sim) { sim.model.prg.assign(sim.model.prg.size(), 0x00); });
  fleet->With(2, [&](SimulatedCartridge& sim) {
    std::copy(data.begin(), data.begin() + 32768, sim.model.prg.begin());
    std::copy(data.begin() + 32768, data.end(), sim.model.chr.begin());
  });

  const FleetRun r = RunWords({"flash", "--all", file});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  const struct {
    int prgErases;
    int prgBlocks;
    int chrBlocks;
    const char* prgLine;
  } expected[] = {
      {0, 16, 4, "PRG is blank where the game goes: no erase needed"},
      {1, 16, 4, "PRG must be erased: 32640 bytes hold other data"},
      {0, 0, 0, "PRG holds this game already: nothing to write"},
  };
  for (int cart = 0; cart < 3; ++cart) {
    SCOPED_TRACE(cart);
    fleet->With(cart, [&](SimulatedCartridge& sim) {
      EXPECT_EQ(sim.model.prgErases, expected[cart].prgErases);
      EXPECT_EQ(sim.model.chrErases, 0);
      EXPECT_EQ(sim.model.prgBlocksWritten, expected[cart].prgBlocks);
      EXPECT_EQ(sim.model.chrBlocksWritten, expected[cart].chrBlocks);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32768, sim.model.prg.begin()));
    });
    EXPECT_NE(r.out.find("[" + SimulatedFleet::SerialOf(cart) + "] " + expected[cart].prgLine + "\n"),
              std::string::npos)
        << r.out;
  }
}

// Each cartridge's game and save carry its serial number, and identify's
// JSON is one report per cartridge.
TEST_F(FleetTest, DumpsCarryTheSerialNumber) {
  for (int cart = 0; cart < 3; ++cart) {
    fleet->With(cart, [cart](SimulatedCartridge& sim) {
      std::vector<std::uint8_t> prg = Pattern(16384 << cart, 10 + cart);
      // The pattern repeats every 256 bytes: each 16 KiB bank is marked apart.
      for (std::size_t bank = 0; bank < prg.size() / 16384; ++bank) prg[bank * 16384] = static_cast<std::uint8_t>(bank);
      std::copy(prg.begin(), prg.end(), sim.model.prg.begin());
      const std::vector<std::uint8_t> chr = Pattern(8192, 20 + cart);
      std::copy(chr.begin(), chr.end(), sim.model.chr.begin());
    });
  }
  const std::string game = (temp.path() / "game.nes").string();
  const FleetRun dumped = RunWords({"dump", "--all", "--saves", game});
  EXPECT_EQ(dumped.status, kExitOk) << dumped.err;
  for (int cart = 0; cart < 3; ++cart) {
    const std::string serial = SimulatedFleet::SerialOf(cart);
    SCOPED_TRACE(serial);
    EXPECT_EQ(fs::file_size(temp.path() / ("game " + serial + ".nes")), 16u + (16384u << cart) + 8192u);
    EXPECT_EQ(fs::file_size(temp.path() / ("game " + serial + ".sav")), 8192u);
  }
  const FleetRun identified = RunWords({"identify", "--all", "--json"});
  EXPECT_EQ(identified.status, kExitOk) << identified.err;
  const nlohmann::json reports = nlohmann::json::parse(identified.out);
  ASSERT_EQ(reports.size(), 3u);
  for (int cart = 0; cart < 3; ++cart) EXPECT_EQ(reports[cart].at("prg_size"), 16384 << cart);
}

TEST_F(FleetTest, TheEraseWaitsRunSideBySide) {
  // Each wait's first second holds its thread until all three cartridges are
  // in theirs: one after the other, the first would wait alone.
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  bool allMet = true;
  environment.onSleep = [&] {
    std::unique_lock lock(mutex);
    ++waiting;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= 3; })) allMet = false;
  };
  const FleetRun r = RunWords({"erase", "sram", "--all"});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_TRUE(allMet);
  for (int cart = 0; cart < 3; ++cart) {
    EXPECT_NE(r.out.find("[" + SimulatedFleet::SerialOf(cart) + "] SRAM Erasing is done.\n"), std::string::npos)
        << r.out;
  }
}

TEST_F(FleetTest, CtrlCStopsEveryCartridge) {
  environment.onSleep = [this] { interrupted = 1; };
  const FleetRun r = RunWords({"write", "sram", "--all", WriteFile("save.srm", Pattern(100, 3))});
  EXPECT_EQ(r.status, kExitInterrupted);
  for (int cart = 0; cart < 3; ++cart) {
    const std::string serial = SimulatedFleet::SerialOf(cart);
    EXPECT_NE(r.err.find("[" + serial + "] Interrupted: stopping after the current step"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n" + serial + "  interrupted "), std::string::npos) << r.out;
    // Stopped in the first erase wait, or before its own erase: nothing was
    // written anywhere.
    EXPECT_NE(SramBank(cart, 0)[0], Pattern(1, 3)[0]);
  }
}

// A Ctrl-C that stops nothing (Detect never looks at it) leaves every
// cartridge's work done, and the run's status is the work's, with or without
// --json.
TEST_F(FleetTest, ACtrlCThatStopsNothingLeavesTheStatusOfTheWork) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    interrupted = 1;
    std::vector<std::string> words = {"detect", "--all"};
    if (json) words.push_back("--json");
    const FleetRun r = RunWords(words);
    EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
    for (int cart = 0; cart < 3; ++cart) {
      const std::string serial = SimulatedFleet::SerialOf(cart);
      if (json) {
        EXPECT_NE(r.out.find("\"device\":\"" + serial + "\""), std::string::npos) << r.out;
      } else {
        EXPECT_NE(r.out.find("[" + serial + "] Quorvel is present!\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" + serial + "  done "), std::string::npos) << r.out;
      }
    }
    if (json) {
      EXPECT_EQ(r.out.find("\"exit_status\":130"), std::string::npos) << r.out;
    }
  }
}

TEST_F(FleetTest, NoCartridgeAttached) {
  fleet = std::make_unique<SimulatedFleet>(0);
  const FleetRun text = RunWords({"detect", "--all"});
  EXPECT_EQ(text.status, kExitFailed);
  EXPECT_EQ(text.out, "Quorvel is not found!\n\n");
  const FleetRun json = RunWords({"detect", "--all", "--json"});
  EXPECT_EQ(json.status, kExitFailed);
  EXPECT_EQ(json.out, "[]\n");
}

TEST(FleetPieces, TaggedFileNames) {
  const struct {
    const char* name;
    const char* tag;
    const char* tagged;
  } cases[] = {
      {"Dump PRG.bin", "QV0001", "Dump PRG QV0001.bin"},
      {"out/game.v2.bin", "QV0001", "out/game.v2 QV0001.bin"},
      {"out.d/save", "QV0001", "out.d/save QV0001"},
      {"C:\\dumps.old\\save", "QV0001", "C:\\dumps.old\\save QV0001"},
      {".srm", "QV0001", ".srm QV0001"},
      {"Dump PRG.bin", "", "Dump PRG.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(TaggedFileName(c.name, c.tag), c.tagged) << c.name;
}

// The fleet lists each cartridge with its own serial number, as --all and
// the vault name it.
TEST(FleetPieces, TheFleetListsEachCartridgeWithItsSerialNumber) {
  SimulatedFleet fleet(3);
  std::vector<usb::DeviceInfo> expected;
  for (int i = 0; i < 3; ++i) expected.push_back({SimulatedFleet::PathOf(i), SimulatedFleet::SerialOf(i), {}});
  EXPECT_EQ(fleet.MakePlatform()->ListDevices(), expected);
}

TEST(FleetPieces, ProgressLineCountsBytesOverPhasesAndShowsTheSlowest) {
  using Clock = CartridgeTally::Clock;
  const Clock::time_point t0{};
  std::vector<CartridgeTally> tallies(3);
  // An SRAM erase wait of 2 seconds, then its write: 1024 of 4096 bytes in 1 s.
  tallies[0].Update({Phase::kErasing, 0, 2}, t0);
  tallies[0].Update({Phase::kErasing, 1, 2}, t0 + std::chrono::seconds(1));
  tallies[0].Update({Phase::kWriting, 0, 0}, t0 + std::chrono::seconds(2));
  tallies[0].Update({Phase::kWriting, 1024, 4096}, t0 + std::chrono::seconds(3));
  // A flash erase, 10 seconds into its 45.
  tallies[1].Update({Phase::kErasing, 0, 45}, t0);
  // A write and its read-back: the bytes of both count.
  tallies[2].Update({Phase::kWriting, 2048, 2048}, t0);
  tallies[2].Update({Phase::kVerifying, 0, 2048}, t0);
  tallies[2].Update({Phase::kVerifying, 2048, 2048}, t0);
  tallies[2].Finish();
  EXPECT_EQ(tallies[0].SecondsLeft(t0 + std::chrono::seconds(3)), 3.0);
  EXPECT_EQ(FleetProgressLine(tallies, t0 + std::chrono::seconds(10)), "1/3 done  5120 bytes  0:35 left");
  tallies[1].Finish();
  EXPECT_EQ(FleetProgressLine(tallies, t0 + std::chrono::seconds(3)), "2/3 done  5120 bytes  0:03 left");
  // Before any bytes of a transfer there is no estimate.
  std::vector<CartridgeTally> starting(1);
  starting[0].Update({Phase::kReading, 0, 0}, t0);
  EXPECT_EQ(FleetProgressLine(starting, t0), "0/1 done  0 bytes");
}

TEST(FleetPieces, TableAlignsWordsLeftAndNumbersRight) {
  CommandReport done;
  done.device = "QV0001";
  done.bytes = 1048576;
  done.checksums = {{"PRG", 1, "0badcafe", ""}, {"CHR", 1, "12345678", ""}};
  done.seconds = 12.34;
  CommandReport gone;
  gone.device = "QV10";
  gone.exitStatus = kExitFailed;
  gone.errorKind = "device-gone";
  gone.bytes = 4096;
  gone.seconds = 0.5;
  const std::vector<CommandReport> reports = {done, gone};
  EXPECT_EQ(FleetTable(reports),
            "Serial  Outcome        Bytes  CRC32              Seconds\n"
            "QV0001  done         1048576  0badcafe/12345678     12.3\n"
            "QV10    device-gone     4096  -                      0.5\n");
}

}  // namespace
}  // namespace quorvel::cli
