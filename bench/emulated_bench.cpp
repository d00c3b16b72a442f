// quorvel-bench-emulated: what users wait for, measured on the emulated USB
// cartridge (umockdev): the shipped quorvel-cli, its libusb backend and the
// device's ioctls, each command a process of its own as a user starts it.
//
//  (a) an 8 MiB PRG dump by quorvel-cli against quorvel-bench-libusb-dump, the
//      least a libusb program can do for the same transfers and file writes;
//  (b) write --all of 1 MiB to 8 cartridges against 8 quorvel-cli --device
//      processes started together, through the same emulator (which serves
//      every device on one thread, so the fair comparison is with separate
//      processes on the same emulator, never with one cartridge);
//  (c) flash of a game of 128 KiB PRG and 128 KiB CHR onto a blank cartridge,
//      one that holds the same game and one that holds another game: the
//      time of each, the bulk transfers counted by the emulated cartridge,
//      the erases and the blocks written. The last waits for two real
//      45-second erases.
//
// Usage: quorvel-bench-emulated [rounds]   (default 5 for (a), at most 3 for
//                                           (b); the median is reported; (c)
//                                           runs once)
// It starts itself again under umockdev-wrapper.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/link_loop.h"
#include "testing/emulated_cartridge.h"

extern char** environ;

namespace quorvel::bench {
namespace {

namespace fs = std::filesystem;
using testing::CartridgeModel;
using testing::EmulatedCartridge;
using testing::NumberedCartridgeOptions;

constexpr int kCartridges = 8;
constexpr std::size_t kWriteSize = std::size_t{1024} * 1024;
constexpr std::size_t kGameSize = 131072;  // PRG and CHR each

// Started children, their output in a log file each (shown when one fails).
class Children {
 public:
  explicit Children(fs::path logDir) : logDir_(std::move(logDir)) {}

  // spareDescriptors: how many descriptors from 3 on the child starts with
  // open (on /dev/null). umockdev emulates the udev monitor that libusb
  // opens at its start with a socket named after the monitor's descriptor
  // number, so two processes started at the same moment collide there and
  // one of them lists no device; started with different counts, their
  // monitors get different numbers.
  void Start(std::vector<std::string> command, int spareDescriptors = 0) {
    const std::string log = (logDir_ / ("child" + std::to_string(logs_.size()) + ".log")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    for (int fd = 3; fd < 3 + spareDescriptors; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
      std::exit(1);
    }
    pids_.push_back(pid);
    logs_.push_back(log);
  }

  // Waits for every child; exits the benchmark when one failed.
  void WaitAll() {
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      int status = 0;
      while (waitpid(pids_[i], &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(logs_[i]);
        std::fprintf(stderr, "a measured command failed:\n%s\n",
                     std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        std::exit(1);
      }
    }
    pids_.clear();
  }

  std::string Log(std::size_t i) const {
    std::ifstream in(logs_.at(i));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path logDir_;
  std::vector<pid_t> pids_;
  std::vector<std::string> logs_;
};

// Seconds from starting the commands together to the end of the last.
double TimeTogether(const fs::path& dir, const std::vector<std::vector<std::string>>& commands) {
  Children children(dir);
  const double start = Now();
  for (std::size_t i = 0; i < commands.size(); ++i) children.Start(commands[i], static_cast<int>(4 * i));
  children.WaitAll();
  return Now() - start;
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11) * 29 + seed);
  return bytes;
}

void WriteGame(const fs::path& path, const std::vector<std::uint8_t>& prg, const std::vector<std::uint8_t>& chr) {
  std::vector<std::uint8_t> file{'N', 'E', 'S', 0x1A, 8, 16, 0x40};
  file.resize(16, 0);
  file.insert(file.end(), prg.begin(), prg.end());
  file.insert(file.end(), chr.begin(), chr.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

void DumpCase(int rounds, const fs::path& dir, EmulatedCartridge& cart) {
  cart.WithModel([](CartridgeModel& m) { m.prg = Pattern(link::kFlashSize, 5); });
  const std::string cliDump = (dir / "cli.bin").string();
  const std::string clientDump = (dir / "client.bin").string();
  std::vector<double> cli, client;
  for (int round = 0; round < rounds; ++round) {
    cli.push_back(TimeTogether(dir, {{QUORVEL_CLI, "read", "prg", "-o", cliDump}}));
    client.push_back(TimeTogether(dir, {{QUORVEL_BENCH_LIBUSB_DUMP, clientDump}}));
  }
  const std::vector<std::uint8_t> expected = Pattern(link::kFlashSize, 5);
  for (const std::string& path : {cliDump, clientDump}) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> dump((std::istreambuf_iterator<char>(in)), {});
    if (dump != expected) {
      std::fprintf(stderr, "%s does not hold the cartridge's PRG\n", path.c_str());
      std::exit(1);
    }
  }
  const double ratio = Median(cli) / Median(client);
  std::printf("(a) 8 MiB PRG dump, emulated cartridge, median of %d rounds\n", rounds);
  std::printf("    quorvel-cli read prg %.3f s   libusb client %.3f s   ratio %.3f   target <= 1.05: %s\n", Median(cli),
              Median(client), ratio, ratio <= 1.05 ? "met" : "NOT met");
  std::fflush(stdout);
}

void FleetCase(int rounds, const fs::path& dir) {
  const std::string image = (dir / "image.bin").string();
  MakeImage(image, kWriteSize);
  std::vector<std::string> all = {QUORVEL_CLI, "write", "prg", "--no-erase", "--all", image};
  std::vector<std::vector<std::string>> separate;
  for (int k = 1; k <= kCartridges; ++k)
    separate.push_back(
        {QUORVEL_CLI, "write", "prg", "--no-erase", "--device", *NumberedCartridgeOptions(k).serial, image});
  std::vector<double> together, apart;
  for (int round = 0; round < rounds; ++round) {
    together.push_back(TimeTogether(dir, {all}));
    apart.push_back(TimeTogether(dir, separate));
  }
  const double ratio = Median(together) / Median(apart);
  std::printf("(b) write --all, 1 MiB PRG to %d emulated cartridges, median of %d rounds\n", kCartridges, rounds);
  std::printf(
      "    one quorvel-cli --all %.3f s   %d quorvel-cli --device at once %.3f s   ratio %.3f   "
      "target <= 1.05: %s\n",
      Median(together), kCartridges, Median(apart), ratio, ratio <= 1.05 ? "met" : "NOT met");
  std::fflush(stdout);
}

void FlashCase(const fs::path& dir, EmulatedCartridge& cart) {
  const std::vector<std::uint8_t> prg = Pattern(kGameSize, 1), chr = Pattern(kGameSize, 2);
  const std::vector<std::uint8_t> otherPrg = Pattern(kGameSize, 3), otherChr = Pattern(kGameSize, 4);
  const fs::path game = dir / "game.nes";
  WriteGame(game, prg, chr);
  std::printf("(c) flash of a game of 128 KiB PRG and 128 KiB CHR, emulated cartridge, once each\n");
  std::fflush(stdout);
  const struct Case {
    const char* name;
    const std::vector<std::uint8_t>* heldPrg;  // null: blank
    const std::vector<std::uint8_t>* heldChr;
  } cases[] = {
      {"blank", nullptr, nullptr},
      {"the same game", &prg, &chr},
      {"another game", &otherPrg, &otherChr},
  };
  for (const Case& c : cases) {
    cart.WithModel([&](CartridgeModel& m) {
      m = CartridgeModel();
      if (c.heldPrg != nullptr) std::copy(c.heldPrg->begin(), c.heldPrg->end(), m.prg.begin());
      if (c.heldChr != nullptr) std::copy(c.heldChr->begin(), c.heldChr->end(), m.chr.begin());
    });
    const int before = cart.GetCounts().bulkTransfers;
    const double seconds = TimeTogether(dir, {{QUORVEL_CLI, "flash", game.string()}});
    const int transfers = cart.GetCounts().bulkTransfers - before;
    cart.WithModel([&](CartridgeModel& m) {
      const bool holds =
          std::equal(prg.begin(), prg.end(), m.prg.begin()) && std::equal(chr.begin(), chr.end(), m.chr.begin());
      std::printf("    onto %-14s %7.2f s  %5d bulk transfers  %d erases  %3d blocks written%s\n", c.name, seconds,
                  transfers, m.prgErases + m.chrErases, m.prgBlocksWritten + m.chrBlocksWritten,
                  holds ? "" : "  (the cartridge does NOT hold the game)");
    });
    std::fflush(stdout);
  }
}

int Main(int argc, char** argv) {
  if (!testing::UnderUmockdevPreload())
    return testing::RestartUnderUmockdevWrapper(argc, argv, "quorvel-bench-emulated");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-bench-emulated-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The flash record that each flash keeps goes into the benchmark's folder,
  // never the user's data folder.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  {
    testing::UsbTestbed testbed;
    std::vector<std::unique_ptr<EmulatedCartridge>> carts;
    carts.push_back(std::make_unique<EmulatedCartridge>(testbed, NumberedCartridgeOptions(1)));
    DumpCase(rounds, dir, *carts[0]);
    for (int k = 2; k <= kCartridges; ++k)
      carts.push_back(std::make_unique<EmulatedCartridge>(testbed, NumberedCartridgeOptions(k)));
    FleetCase(std::min(rounds, 3), dir);
    carts.resize(1);
    FlashCase(dir, *carts[0]);
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) { return quorvel::bench::Main(argc, argv); }
