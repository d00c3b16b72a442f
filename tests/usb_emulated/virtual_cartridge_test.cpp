// quorvel-virtual-cartridge serves a program it starts: the stand-in window
// finds the emulated cartridge and moves data through it from its own process.
// With --keep, quorvel-cli reads back in one run what it wrote in another.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// With no cartridge the program still runs in the testbed, which shows it no
// device at all (not the machine's own).
TEST(VirtualCartridgeTest, WithNoCartridgeTheProgramFindsNone) {
  const Outcome outcome = RunVirtualCartridge(std::string("--cartridges 0 --window ") + QUORVEL_CLI + " -- detect");
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Quorvel is not found!"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("plugged"), std::string::npos) << outcome.output;
}

// Without a serial number the cartridge is listed by its port, in the line
// that announces it and by the program alike.
TEST(VirtualCartridgeTest, WithoutSerialNumberTheCartridgeIsNamedByItsPort) {
  const Outcome outcome = RunVirtualCartridge(std::string("--no-serial --window ") + QUORVEL_CLI + " -- detect");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("plugged in as \\\\?\\usb#vid_0a3c&pid_0004#&1-1#"), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Quorvel is present!"), std::string::npos) << outcome.output;
}

// A program that forks while another of its threads is inside umockdev's path
// translation (a browser does) must not leave a child stuck on umockdev's
// lock: the fork guard the virtual cartridge preloads holds it across fork.
TEST(VirtualCartridgeTest, ChildrenForkedWhileAnotherThreadOpensFilesDoNotHang) {
  const Outcome outcome = RunVirtualCartridge(std::string("--window ") + QUORVEL_FORK_STRESS + " -- 300");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("forked 300 children, none hung"), std::string::npos) << outcome.output;
}

// The virtual cartridge started as a shell starts a job: in a process group
// of its own, its output read from a pipe as it comes.
class StartedJob {
 public:
  explicit StartedJob(const std::vector<std::string>& arguments) {
    int ends[2];
    if (pipe(ends) != 0) return;
    read_ = ends[0];
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    std::vector<std::string> words = {QUORVEL_VIRTUAL_CARTRIDGE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(ends[1], STDOUT_FILENO);
      dup2(ends[1], STDERR_FILENO);
      close(ends[0]);
      close(ends[1]);
      putenv(const_cast<char*>(options.c_str()));
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    if (pid_ > 0) setpgid(pid_, pid_);  // whichever of the two runs first
  }
  ~StartedJob() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) close(read_);
  }
  StartedJob(const StartedJob&) = delete;
  StartedJob& operator=(const StartedJob&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the output holds text, or the time is up.
  bool AwaitOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{read_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(read_, buffer, sizeof buffer);
      if (got <= 0) return output_.find(text) != std::string::npos;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  int Count(const std::string& text) const {
    int count = 0;
    for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++count;
    return count;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    AwaitOutput("\x01", std::chrono::milliseconds(2000));  // the rest, up to the pipe's end
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// One Ctrl-C is one interrupt for the program under the virtual cartridge:
// the terminal sends it to the whole foreground job, and the program must
// not get it a second time by way of the forwarder. A signal sent to the
// virtual cartridge alone still reaches the program.
TEST(VirtualCartridgeTest, EachSignalReachesTheProgramOnce) {
  StartedJob job({"--window", QUORVEL_INTERRUPT_COUNTER});
  ASSERT_GT(job.pid(), 0);
  ASSERT_TRUE(job.AwaitOutput("ready\n", std::chrono::seconds(20))) << job.output();
  // A second delivery comes at once when it comes; the pause lets it show.
  constexpr auto kSettle = std::chrono::milliseconds(400);
  for (int press = 1; press <= 3; ++press) {
    SCOPED_TRACE("Ctrl-C " + std::to_string(press));
    kill(-job.pid(), SIGINT);  // as the terminal sends it
    EXPECT_TRUE(job.AwaitOutput("interrupt " + std::to_string(press) + "\n", std::chrono::seconds(10))) << job.output();
    job.AwaitOutput("interrupt " + std::to_string(press + 1) + "\n", kSettle);
    EXPECT_EQ(job.Count("interrupt "), press) << job.output();
  }
  kill(job.pid(), SIGINT);  // to the virtual cartridge alone: passed on
  EXPECT_TRUE(job.AwaitOutput("interrupt 4\n", std::chrono::seconds(10))) << job.output();
  job.AwaitOutput("interrupt 5\n", kSettle);
  EXPECT_EQ(job.Count("interrupt "), 4) << job.output();

  kill(job.pid(), SIGTERM);  // passed on as well, and the program ends
  EXPECT_EQ(job.Wait(), 0) << job.output();
  EXPECT_NE(job.output().find("interrupts: 4\n"), std::string::npos) << job.output();
}

TEST(VirtualCartridgeTest, RefusesAProgramThatIsNotThere) {
  const Outcome outcome = RunVirtualCartridge("--window /nonexistent/quorvel");
  EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("no window program found"), std::string::npos) << outcome.output;
}

using quorvel::link::kFlashSize;
using quorvel::link::kSramBankCount;
using quorvel::link::kSramBankSize;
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
