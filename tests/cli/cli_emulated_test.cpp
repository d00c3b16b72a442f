// The shipped quorvel-cli end to end: its libusb backend reaches the
// emulated USB cartridge that quorvel-virtual-cartridge plugs in for it.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "testing/temp_folder.h"

namespace quorvel::cli_test {
namespace {

namespace fs = std::filesystem;

class CliEmulatedTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-cli-emulated"};
  const fs::path& dir = temp.path();

  // quorvel-cli with args, with the emulated cartridge plugged in; before
  // them the options of quorvel-virtual-cartridge ("--cartridges", "3").
  ChildResult Run(const std::vector<std::string>& args, const std::vector<std::string>& virtualOptions = {}) const {
    return RunChild(QUORVEL_VIRTUAL_CARTRIDGE, Words(args, virtualOptions), Environment(), dir);
  }
  // The same, started: for a test that acts while it runs.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                      const std::vector<std::string>& virtualOptions = {}) const {
    return std::make_unique<ChildProcess>(QUORVEL_VIRTUAL_CARTRIDGE, Words(args, virtualOptions), Environment(), dir);
  }

  // The cartridge's memory kept in the folder "cart" from one run to the next.
  std::vector<std::string> Kept() const { return {"--keep", (dir / "cart").string()}; }

 private:
  static std::vector<std::string> Words(const std::vector<std::string>& args,
                                        const std::vector<std::string>& virtualOptions) {
    std::vector<std::string> words = virtualOptions;
    for (const char* word : {"--window", QUORVEL_CLI, "--"}) words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }
  // Under umockdev's preload library a sanitizer runtime must not insist on
  // coming first. The save vault goes into the test's folder (dataHome).
  std::vector<std::pair<std::string, std::string>> Environment() const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
            {"XDG_DATA_HOME", dataHome.string()}};
  }

 protected:
  fs::path dataHome = dir / "data";
};

TEST_F(CliEmulatedTest, DetectFindsTheCartridge) {
  const ChildResult r = Run({"detect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Quorvel is present!\n\n");
}

// The virtual cartridge started with a standard descriptor closed gives its
// program /dev/null there, never a descriptor of its own, and the program
// reads as usual.
TEST_F(CliEmulatedTest, AClosedStandardDescriptorIsDevNullForTheProgram) {
  const std::string script =
      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
      "echo \"$fds\" >fds.txt\n"
      "\"$1\" read sram --bank 7 -o bank.srm >log.txt\n";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const struct {
    const char* redirection;
    int fd;
  } cases[] = {{"0<&-", 0}, {"1>&-", 1}, {"2>&-", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    fs::remove(dir / "bank.srm");
    const ChildResult r =
        RunChild("/bin/sh",
                 {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirection, QUORVEL_VIRTUAL_CARTRIDGE, "--window",
                  "/bin/sh", "--", "-c", script, "sh", QUORVEL_CLI},
                 {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                  {"XDG_DATA_HOME", dataHome.string()}},
                 dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream fds(ReadText(dir / "fds.txt"));
    std::vector<std::string> targets;
    for (std::string line; std::getline(fds, line);) targets.push_back(line);
    ASSERT_EQ(targets.size(), 3u) << ReadText(dir / "fds.txt");
    EXPECT_EQ(targets[c.fd], "/dev/null");
    // Standard input is /dev/null from the test already; the outputs are its
    // capture files unless closed.
    for (int fd = 1; fd <= 2; ++fd) {
      if (fd != c.fd) {
        EXPECT_NE(targets[fd], "/dev/null") << fd;
      }
    }
    EXPECT_EQ(ReadText(dir / "bank.srm"), std::string(8192, '\0'));
  }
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

std::string CartPath(const std::string& serial) {
  return "\\\\?\\usb#vid_0a3c&pid_0004#" + serial + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three cartridges, each with its own serial number and memory: list numbers
// them by port (QVEMU000k is on port k; the system enumerates them the other
// way round), --device picks one by serial number or by that number, and
// nothing reaches the others.
TEST_F(CliEmulatedTest, ListAndDeviceChooseAmongThreeCartridges) {
  const std::vector<std::string> three = {"--cartridges", "3", "--keep", (dir / "kept").string()};
  const ChildResult listed = Run({"list"}, three);
  ASSERT_EQ(listed.status, 0) << listed.err;
  // "<number> <serial> <path>", numbered from 1 by port.
  std::vector<std::string> serials;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    int number = 0;
    std::string serial, path;
    words >> number >> serial >> path;
    EXPECT_EQ(number, static_cast<int>(serials.size()) + 1);
    EXPECT_EQ(path, CartPath(serial));
    serials.push_back(serial);
  }
  ASSERT_EQ(serials, (std::vector<std::string>{"QVEMU0001", "QVEMU0002", "QVEMU0003"})) << listed.out;

  std::string image(8192, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(dir / "save.srm", std::ios::binary) << image;
  const ChildResult written = Run({"write", "sram", "--device", "QVEMU0002", "--verify", "save.srm"}, three);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(written.out.ends_with("\n\nVerify: OK\n\n")) << written.out;
  EXPECT_EQ(written.err.find("cartridges attached"), std::string::npos) << written.err;
  // Only that cartridge's SRAM changed; the others are still all zero.
  EXPECT_EQ(ReadBytes(dir / "kept" / "QVEMU0002" / "sram.bin").substr(0, 8192), image);
  for (const char* other : {"QVEMU0001", "QVEMU0003"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(ReadBytes(dir / "kept" / other / "sram.bin"), std::string(262144, '\0'));
  }

  // By number, in the order list gave, with its serial number in the report.
  const std::size_t written2 = std::find(serials.begin(), serials.end(), "QVEMU0002") - serials.begin();
  const ChildResult byNumber =
      Run({"read", "sram", "--device", std::to_string(written2 + 1), "-o", "back.srm", "--json"}, three);
  EXPECT_EQ(byNumber.status, 0) << byNumber.err;
  EXPECT_EQ(ReadBytes(dir / "back.srm"), image);
  EXPECT_EQ(nlohmann::json::parse(byNumber.out).at("device"), "QVEMU0002") << byNumber.out;

  // Without --device: the first listed, and standard error says how to choose.
  const ChildResult first = Run({"read", "sram", "-o", "first.srm", "--json"}, three);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(nlohmann::json::parse(first.out).at("device"), serials[0]) << first.out;
  EXPECT_NE(first.err.find("quorvel-cli: 3 cartridges attached; using 1 (" + serials[0] +
                           "). Choose one with --device SERIAL|NUMBER (see quorvel-cli list).\n"),
            std::string::npos)
      << first.err;

  // A --device that names none erases nothing on any of them.
  const ChildResult none = Run({"erase", "sram", "--device", "4"}, three);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("quorvel-cli: no cartridge matches --device 4 (3 attached; see quorvel-cli list)\n"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(ReadBytes(dir / "kept" / "QVEMU0002" / "sram.bin").substr(0, 8192), image);
}

// Bytes that differ from bank to bank, every value present.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 13) * 29 + seed);
  return bytes;
}

// Onto the blank cartridge the game goes without an erase (whose waits are
// 45 real seconds in the shipped program); the same game again sends nothing
// but the reads.
TEST_F(CliEmulatedTest, FlashesAnMmc3GameThatReadsBackAsTheImage) {
  const std::string prg = Pattern(131072, 1);
  const std::string chr = Pattern(131072, 2);
  std::ofstream(dir / "game.nes", std::ios::binary)
      << std::string("NES\x1A\x08\x10\x40", 7) << std::string(9, '\0') << prg << chr;
  const ChildResult flashed = Run({"flash", "game.nes"}, Kept());
  EXPECT_EQ(flashed.status, 0) << flashed.err;
  EXPECT_NE(flashed.out.find("Step: check PRG\nPRG is blank where the game goes: no erase needed\n"), std::string::npos)
      << flashed.out;
  EXPECT_NE(flashed.out.find("Step: check CHR\nCHR is blank where the game goes: no erase needed\n"), std::string::npos)
      << flashed.out;
  EXPECT_EQ(flashed.out.find("Erasing..."), std::string::npos) << flashed.out;
  EXPECT_NE(flashed.out.find("Write size 131072 is done.\n"), std::string::npos) << flashed.out;
  EXPECT_NE(flashed.out.find("Step: verify CHR\nVerify: OK\n"), std::string::npos) << flashed.out;

  const ChildResult again = Run({"flash", "game.nes"}, Kept());
  EXPECT_EQ(again.status, 0) << again.err;
  for (const char* line :
       {"PRG holds this game already: nothing to write\n", "CHR holds this game already: nothing to write\n"})
    EXPECT_NE(again.out.find(line), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Writing..."), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Step: verify CHR\nVerify: OK\n"), std::string::npos) << again.out;

  // Another run, another program: the cartridge's own memory, read back whole.
  for (const auto& [storage, image] : {std::pair{"prg", &prg}, std::pair{"chr", &chr}}) {
    SCOPED_TRACE(storage);
    const std::string file = std::string(storage) + ".bin";
    const ChildResult read = Run({"read", storage, "-o", file}, Kept());
    EXPECT_EQ(read.status, 0) << read.err;
    const std::string dump = ReadBytes(dir / file);
    ASSERT_EQ(dump.size(), 8388608u);
    EXPECT_TRUE(dump.compare(0, image->size(), *image) == 0);
    EXPECT_EQ(dump.find_first_not_of('\xFF', image->size()), std::string::npos);
  }

  // And the game comes back out as the image it was flashed from, header
  // and all, from the record the flash kept; without the record (the
  // cartridge dumped on another machine), with the board's header and
  // battery.
  const ChildResult dumped = Run({"dump", "again.nes"}, Kept());
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_TRUE(ReadBytes(dir / "again.nes") == ReadBytes(dir / "game.nes"));
  EXPECT_NE(dumped.out.find("Header: as flashed on "), std::string::npos) << dumped.out;
  std::filesystem::remove_all(dataHome / "quorvel" / "flashed");
  const ChildResult elsewhere = Run({"dump", "elsewhere.nes"}, Kept());
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_TRUE(ReadBytes(dir / "elsewhere.nes") ==
              std::string("NES\x1A\x08\x10\x42", 7) + std::string(9, '\0') + prg + chr);
  EXPECT_NE(elsewhere.out.find("Header: mapper 4 assumed (no record of this flash)\n"), std::string::npos)
      << elsewhere.out;
}

TEST_F(CliEmulatedTest, SavesBackupReturnsWhatRestoreWrote) {
  const std::string saves = Pattern(262144, 3);
  std::ofstream(dir / "in.srm", std::ios::binary) << saves;
  const ChildResult restored = Run({"saves", "restore", "in.srm"}, Kept());
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("Restored 32 banks from in.srm, each verified.\n"), std::string::npos) << restored.out;

  const ChildResult backup = Run({"saves", "backup"}, Kept());
  EXPECT_EQ(backup.status, 0) << backup.err;
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("Saves ")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backup.out.find("Saves file: " + backups[0].filename().string() + "\n"), std::string::npos) << backup.out;
  EXPECT_TRUE(ReadBytes(backups[0]) == saves);
}

// Every SRAM change through the shipped program keeps the bank as it was in
// the vault first; one that cannot keep it changes nothing.
TEST_F(CliEmulatedTest, EverySramChangeKeepsTheBankFirst) {
  const std::string first = Pattern(8192, 5);
  std::ofstream(dir / "first.srm", std::ios::binary) << first;
  std::ofstream(dir / "second.srm", std::ios::binary) << Pattern(8192, 6);
  std::ofstream(dir / "third.srm", std::ios::binary) << Pattern(8192, 7);
  const ChildResult seeded = Run({"write", "sram", "--bank", "3", "--no-vault", "first.srm"}, Kept());
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_NE(seeded.out.find("Saves not kept: the save vault is off for this command.\n"), std::string::npos)
      << seeded.out;

  const struct Case {
    std::vector<std::string> args;
    std::string after;  // bank 3 once done
  } cases[] = {
      {{"write", "sram", "--bank", "3", "second.srm"}, Pattern(8192, 6)},
      {{"write", "sram", "--bank", "3", "--no-erase", "third.srm"}, Pattern(8192, 7)},
      {{"erase", "sram", "--bank", "3"}, std::string(8192, '\xff')},
      {{"saves", "restore", "--bank", "3", "first.srm"}, first},
  };
  std::string before = first;
  std::vector<std::string> keptFiles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ChildResult r = Run(c.args, Kept());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("Saves kept: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string path = r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
    EXPECT_EQ(fs::path(path).parent_path(), dataHome / "quorvel" / "vault");
    const std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("QVEMU0001 ") && name.find(" bank 3") != std::string::npos) << name;
    EXPECT_TRUE(ReadBytes(path) == before);
    keptFiles.push_back(path);
    const ChildResult read = Run({"read", "sram", "--bank", "3", "-o", "now.srm"}, Kept());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(ReadBytes(dir / "now.srm") == c.after);
    before = c.after;
  }
  std::sort(keptFiles.begin(), keptFiles.end());
  EXPECT_EQ(std::unique(keptFiles.begin(), keptFiles.end()), keptFiles.end());  // a new file each time

  // A data folder that is a file: no vault, and the bank stays as it was.
  std::ofstream(dir / "not-a-folder") << "x";
  dataHome = dir / "not-a-folder";
  const ChildResult refused = Run({"erase", "sram", "--bank", "3"}, Kept());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Error: cannot keep the saves in "), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("Erasing..."), std::string::npos) << refused.out;
  const ChildResult read = Run({"read", "sram", "--bank", "3", "-o", "now.srm"}, Kept());
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(ReadBytes(dir / "now.srm") == first);
}

// The saves commands and blank-check reach the cartridge --device names, and
// no other.
TEST_F(CliEmulatedTest, SavesAndBlankCheckUseTheChosenCartridge) {
  const std::vector<std::string> three = {"--cartridges", "3", "--keep", (dir / "kept").string()};
  const std::string saves = Pattern(262144, 5);
  std::ofstream(dir / "in.srm", std::ios::binary) << saves;
  const ChildResult restored = Run({"saves", "restore", "--device", "QVEMU0003", "in.srm"}, three);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(ReadBytes(dir / "kept" / "QVEMU0003" / "sram.bin"), saves);
  for (const char* other : {"QVEMU0001", "QVEMU0002"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(ReadBytes(dir / "kept" / other / "sram.bin"), std::string(262144, '\0'));
  }

  const ChildResult backup = Run({"saves", "backup", "--device", "QVEMU0003", "-o", "back.srm", "--json"}, three);
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(ReadBytes(dir / "back.srm"), saves);
  const nlohmann::json report = nlohmann::json::parse(backup.out);
  EXPECT_EQ(report.at("command"), "saves backup");
  EXPECT_EQ(report.at("device"), "QVEMU0003");
  EXPECT_EQ(report.at("bytes"), 262144);

  // The restored bank is not blank; the never-written PRG flash of another
  // cartridge is.
  const ChildResult sram = Run({"blank-check", "sram", "--device", "QVEMU0003"}, three);
  EXPECT_EQ(sram.status, 1) << sram.out << sram.err;
  const ChildResult prg = Run({"blank-check", "prg", "--device", "QVEMU0001", "--json"}, three);
  EXPECT_EQ(prg.status, 0) << prg.out << prg.err;
  EXPECT_EQ(nlohmann::json::parse(prg.out).at("blank"), true) << prg.out;
  const ChildResult none = Run({"blank-check", "prg", "--device", "QVEMU0009"}, three);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("quorvel-cli: no cartridge matches --device QVEMU0009"), std::string::npos) << none.err;
}

// --all on three cartridges, each served by a thread of its own; the second
// is unplugged half-way through its write (about 150 of the write's 294 bulk
// transfers). The other two end with the image written and read back, and
// the exit status says that one failed.
TEST_F(CliEmulatedTest, AllWritesThreeCartridgesAndOneUnpluggedHalfWayFailsAlone) {
  std::string image(300000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 251);
  std::ofstream(dir / "game.chr", std::ios::binary) << image;
  const ChildResult r = Run({"write", "chr", "--no-erase", "--verify", "--all", "--json", "game.chr"},
                            {"--cartridges", "3", "--unplug-after", "2:150", "--keep", (dir / "kept").string()});
  EXPECT_EQ(r.status, 1) << r.err;

  const nlohmann::json reports = nlohmann::json::parse(r.out);
  ASSERT_EQ(reports.size(), 3u) << r.out;
  std::map<std::string, nlohmann::json> bySerial;
  for (const nlohmann::json& report : reports) bySerial[report.at("device")] = report;
  for (const char* serial : {"QVEMU0001", "QVEMU0003"}) {
    SCOPED_TRACE(serial);
    const nlohmann::json& report = bySerial.at(serial);
    EXPECT_EQ(report.at("exit_status"), 0);
    EXPECT_EQ(report.at("outcome").at("result"), "done");
    EXPECT_EQ(ReadBytes(dir / "kept" / serial / "chr.bin").substr(0, image.size()), image);
    EXPECT_NE(r.err.find(std::string("[") + serial + "] Verify: OK\n"), std::string::npos) << r.err;
  }
  const nlohmann::json& gone = bySerial.at("QVEMU0002");
  EXPECT_EQ(gone.at("exit_status"), 1);
  EXPECT_EQ(gone.at("error").at("kind"), "device-gone");
  const std::int64_t sent = gone.at("bytes");
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<std::int64_t>(image.size()));
  EXPECT_NE(ReadBytes(dir / "kept" / "QVEMU0002" / "chr.bin").substr(0, image.size()), image);
  EXPECT_NE(r.err.find("[QVEMU0002] Error: the cartridge stopped answering.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nQVEMU0002  device-gone "), std::string::npos) << r.err;
}

// Ctrl-C reaches the shipped program through the virtual cartridge, which
// passes it on, and stops the three 45-second erase waits at once.
TEST_F(CliEmulatedTest, CtrlCStopsEveryCartridgesEraseWait) {
  const std::unique_ptr<ChildProcess> started = Start({"erase", "prg", "--all"}, {"--cartridges", "3"});
  ChildProcess& child = *started;
  const auto waiting = [&child] {
    const std::string out = child.OutputSoFar();
    std::size_t count = 0;
    for (std::size_t at = out.find("] Erasing...\n"); at != std::string::npos; at = out.find("] Erasing...\n", at + 1))
      ++count;
    return count == 3;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waiting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(waiting()) << child.OutputSoFar();
  child.Interrupt();
  const std::optional<ChildResult> ended = child.WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(ended) << "the erase waits went on after Ctrl-C: " << child.OutputSoFar();
  EXPECT_EQ(ended->status, 130) << ended->err;
  for (const char* serial : {"QVEMU0001", "QVEMU0002", "QVEMU0003"}) {
    EXPECT_NE(ended->out.find(std::string("\n") + serial + "  interrupted "), std::string::npos) << ended->out;
  }
}

// Two programs on one cartridge: while one quorvel-cli holds it (waiting out
// a flash erase), a second one is refused and names why, instead of mixing
// its transfers with the first one's. Once the first has ended, even killed
// without letting go, the cartridge is free again.
TEST_F(CliEmulatedTest, ASecondProgramIsRefusedWhileTheFirstHoldsTheCartridge) {
  const std::string script =
      "\"$1\" erase prg >first.txt 2>&1 & first=$!\n"
      "tries=0\n"
      "until grep -q Erasing first.txt || [ $tries -ge 400 ]; do sleep 0.05; tries=$((tries+1)); done\n"
      "\"$1\" detect --json >second.json; echo \"second: $?\"\n"
      "kill -9 $first; wait $first\n"
      "\"$1\" detect; echo \"third: $?\"\n";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const ChildResult r =
      RunChild(QUORVEL_VIRTUAL_CARTRIDGE, {"--window", "/bin/sh", "--", "-c", script, "sh", QUORVEL_CLI},
               {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBytes(dir / "first.txt").find("Erasing...\n"), std::string::npos) << ReadBytes(dir / "first.txt");
  EXPECT_NE(r.err.find("Error: the cartridge is in use by another program.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("second: 1\n"), std::string::npos) << r.out;
  const nlohmann::json second = nlohmann::json::parse(ReadBytes(dir / "second.json"));
  EXPECT_EQ(second.at("error").at("kind"), "in-use");
  EXPECT_NE(r.out.find("Quorvel is present!\n\nthird: 0\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvel::cli_test
