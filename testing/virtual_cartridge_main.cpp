// quorvel-virtual-cartridge: plugs an emulated cartridge into a private
// umockdev testbed and runs the window program inside it, so that Detect,
// Read, Write and Erase can be tried without hardware.
//
// This program first starts itself again under umockdev-wrapper, so that it
// and the window it starts both run with umockdev's preload library. The
// window then inherits the testbed's location from the environment: its libusb
// sees the testbed's sysfs, udev and /dev, and every usbdevfs ioctl it sends
// on the cartridge's node travels over the testbed's socket to the handler in
// this process, which answers from the cartridge model. (The handler needs no
// preload; the udev events this process sends, such as the removal at the end,
// do.) This process serves until the window exits, then removes the testbed.
// The window runs in a process group of its own, and the signals that end a
// program (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP) reach it through this process
// only, once each. Ctrl-Z stops this process alone; the window's next
// transfer then waits until the job is continued.
//
// The program's LD_PRELOAD gains libquorvel-fork-guard.so (beside this
// program) after umockdev's library: a program that forks while its other
// threads work, as a browser does, would otherwise now and then leave a child
// hanging on umockdev's lock (see fork_guard.cpp). Any program runs this way,
// a browser with its own arguments as well as the window.
//
// With --keep DIR the cartridge's memory outlives the run: the PRG, CHR and
// SRAM images are loaded from DIR at start when they are there, and saved
// there when the window has exited, so that the next run finds what this one
// wrote.
//
// With --cartridges N it plugs in N cartridges, each with a memory of its own,
// serial numbers QVEMU0001 to QVEMU000N, on root-hub ports 1 to N; --keep DIR
// then keeps cartridge k's memory in DIR/QVEMU000k. With --cartridges 0 the
// program sees the testbed's empty system: no USB device at all, whatever is
// plugged into the machine.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fileio/program_start.h"
#include "link/usb/device_path.h"
#include "testing/emulated_cartridge.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvel::testing::CartridgeModel;
using quorvel::testing::EmulatedCartridge;
using quorvel::testing::EmulatedCartridgeOptions;
using quorvel::testing::NumberedCartridgeOptions;
using quorvel::testing::UsbTestbed;

constexpr const char* kUsage =
    "Usage: quorvel-virtual-cartridge [--cartridges N] [--unplug-after K:T] [--silent-after K:T]\n"
    "                                 [--keep DIR] [--no-serial] [--window PROGRAM]\n"
    "                                 [-- ARGUMENTS...]\n"
    "Plugs an emulated Quorvel cartridge into a private umockdev testbed and runs\n"
    "the window program in it until the window closes. PROGRAM defaults to the\n"
    "quorvel window program of the same build; ARGUMENTS go to PROGRAM. Any\n"
    "program may be PROGRAM, a browser with its own ARGUMENTS as well.\n"
    "With --keep DIR the cartridge starts with the images prg.bin, chr.bin and\n"
    "sram.bin found in DIR (erased flash and zeroed SRAM for those missing) and\n"
    "saves all three there when PROGRAM has ended.\n"
    "With --cartridges N (1 to 9) it plugs in N cartridges with serial numbers\n"
    "QVEMU0001 to QVEMU000N, each with its own memory, kept in DIR/QVEMU000k;\n"
    "with --cartridges 0 the program runs in the testbed with none plugged in.\n"
    "With --unplug-after K:T cartridge K (from 1) is unplugged as soon as it has\n"
    "completed T bulk transfers, as if its cable were pulled; with --silent-after\n"
    "K:T it stops answering then instead, every later transfer left pending.\n"
    "With --no-serial the cartridges have no serial number (they are listed by\n"
    "their ports).\n";

constexpr int kMostCartridges = 9;

// The images of a kept memory, each of exactly the size of its storage.
struct KeptImage {
  const char* file;
  std::vector<std::uint8_t> CartridgeModel::*storage;
};
constexpr KeptImage kKeptImages[] = {
    {"prg.bin", &CartridgeModel::prg},
    {"chr.bin", &CartridgeModel::chr},
    {"sram.bin", &CartridgeModel::sram},
};

// Loads the images that DIR holds into the model. All of them are checked
// before any is taken: an image of the wrong size, or one that cannot be
// read, leaves the model untouched and returns the message that says why.
std::string LoadKeptMemory(const fs::path& dir, CartridgeModel& model) {
  std::vector<std::pair<const KeptImage*, std::vector<std::uint8_t>>> loaded;
  for (const KeptImage& image : kKeptImages) {
    const fs::path path = dir / image.file;
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    const std::size_t expected = (model.*image.storage).size();
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return "cannot read " + path.string() + ": " + error.message();
    if (size != expected) {
      return path.string() + " holds " + std::to_string(size) + " bytes, not " + std::to_string(expected) +
             ": not loaded";
    }
    std::vector<std::uint8_t> bytes(expected);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      return "cannot read " + path.string();
    }
    loaded.emplace_back(&image, std::move(bytes));
  }
  for (auto& [image, bytes] : loaded) model.*(image->storage) = std::move(bytes);
  return {};
}

// Saves the model's three storages into DIR, each through a temporary file
// that is renamed over the image, so that an image is never left half
// written. Returns an empty text, or the message of the first failure.
std::string SaveKeptMemory(const fs::path& dir, const CartridgeModel& model) {
  for (const KeptImage& image : kKeptImages) {
    const fs::path path = dir / image.file;
    fs::path temporary = path;
    temporary += ".tmp";
    const std::vector<std::uint8_t>& bytes = model.*image.storage;
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot write " + temporary.string();
      }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) return "cannot rename " + temporary.string() + " to " + path.string() + ": " + error.message();
  }
  return {};
}

volatile sig_atomic_t childPid = 0;

constexpr std::array<int, 4> kForwardedSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Blocks the signals that are passed on, in this thread and in every thread
// started after it (the emulated cartridges', the testbed's), and gives the
// mask before. Blocked, a signal waits for the one thread that unblocks it,
// once the program's pid is known; otherwise it could land on a thread that
// runs the handler before then, and be lost, even though the program is
// already running and has said it is ready.
sigset_t BlockForwardedSignals() {
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (const int signal : kForwardedSignals) sigaddset(&forwarded, signal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &forwarded, &before);
  return before;
}

// The program runs in a process group of its own, so that no signal meant
// for this process's group (the terminal's Ctrl-C to the foreground job, a
// shell's kill of the job) reaches it directly: whatever this process gets
// it passes on, once, and the program gets each signal exactly once. This
// process ends when the program does.
void ForwardSignal(int signal) {
  if (childPid > 0) kill(childPid, signal);
}

// The window program of this build: beside this program, or in app/ of the
// build tree.
std::string FindWindowProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path dir = self.parent_path();
  for (const fs::path& candidate : {dir / "quorvel", dir / ".." / "app" / "quorvel"}) {
    if (access(candidate.c_str(), X_OK) == 0) return fs::weakly_canonical(candidate).string();
  }
  return {};
}

// Appends the fork guard beside this program to LD_PRELOAD for the program
// started next; false (the reason printed) when the guard is not there.
bool PreloadForkGuard() {
  std::error_code error;
  const fs::path guard = fs::read_symlink("/proc/self/exe", error).parent_path() / "libquorvel-fork-guard.so";
  if (error || access(guard.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "quorvel-virtual-cartridge: %s is missing\n", guard.c_str());
    return false;
  }
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string list =
      preload != nullptr && *preload != '\0' ? std::string(preload) + ":" + guard.string() : guard.string();
  return setenv("LD_PRELOAD", list.c_str(), 1) == 0;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// What the command line asks for.
struct Settings {
  std::string window;
  std::string keep;
  int cartridgeCount = 1;
  int unplugCartridge = 0;  // from 1; 0: none
  int unplugAfter = 0;
  int silentCartridge = 0;  // from 1; 0: none
  int silentAfter = 0;
  bool withoutSerial = false;
  std::vector<std::string> windowArguments;
};

// Reads K:T (K and T from 1) of an option; false, said why, otherwise.
bool ParsePlan(const std::string& option, const std::string& plan, int& cartridge, int& transfers) {
  const std::size_t colon = plan.find(':');
  try {
    if (colon == std::string::npos) throw std::invalid_argument(plan);
    cartridge = std::stoi(plan.substr(0, colon));
    transfers = std::stoi(plan.substr(colon + 1));
  } catch (const std::exception&) {
    cartridge = 0;
  }
  if (cartridge >= 1 && transfers >= 1) return true;
  std::fprintf(stderr, "quorvel-virtual-cartridge: %s takes K:T, K and T from 1, not %s\n", option.c_str(),
               plan.c_str());
  return false;
}

// Reads the command line into settings; the exit status when the program ends
// here (its help, or a usage error), else none.
std::optional<int> ParseArguments(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--window" && i + 1 < argc) {
      settings.window = argv[++i];
    } else if (argument == "--cartridges" && i + 1 < argc) {
      const std::string count = argv[++i];
      settings.cartridgeCount =
          count.size() == 1 && count[0] >= '0' && count[0] <= '0' + kMostCartridges ? count[0] - '0' : -1;
      if (settings.cartridgeCount < 0) {
        std::fprintf(stderr, "quorvel-virtual-cartridge: --cartridges takes 0 to %d, not %s\n", kMostCartridges,
                     count.c_str());
        return 2;
      }
    } else if ((argument == "--unplug-after" || argument == "--silent-after") && i + 1 < argc) {
      const bool unplug = argument == "--unplug-after";
      if (!ParsePlan(argument, argv[++i], unplug ? settings.unplugCartridge : settings.silentCartridge,
                     unplug ? settings.unplugAfter : settings.silentAfter)) {
        return 2;
      }
    } else if (argument == "--keep" && i + 1 < argc) {
      settings.keep = argv[++i];
    } else if (argument == "--no-serial") {
      settings.withoutSerial = true;
    } else if (argument == "--") {
      settings.windowArguments.assign(argv + i + 1, argv + argc);
      break;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quorvel-virtual-cartridge: unknown argument %s\n%s", argument.c_str(), kUsage);
      return 2;
    }
  }
  return std::nullopt;
}

// The folder cartridge k keeps its memory in: DIR itself for one.
fs::path KeptIn(const Settings& settings, int k) {
  return settings.cartridgeCount == 1 ? fs::path(settings.keep)
                                      : fs::path(settings.keep) / *NumberedCartridgeOptions(k).serial;
}

// The instance the libusb backend lists the cartridge by.
std::string InstanceOf(const EmulatedCartridgeOptions& options) {
  const std::uint8_t ports[] = {static_cast<std::uint8_t>(options.port)};
  return quorvel::usb::DeviceInstance(options.serial, static_cast<std::uint8_t>(options.busNumber), ports);
}

// Plugs the cartridges in, each with the memory it kept; false (the reason
// printed) when one cannot load it.
bool PlugIn(UsbTestbed& testbed, const Settings& settings,
            std::vector<std::unique_ptr<EmulatedCartridge>>& cartridges) {
  for (int k = 1; k <= settings.cartridgeCount; ++k) {
    EmulatedCartridgeOptions options = NumberedCartridgeOptions(k);
    if (k == settings.unplugCartridge) options.unplugAfterTransfers = settings.unplugAfter;
    if (k == settings.silentCartridge) options.silentAfterTransfers = settings.silentAfter;
    if (settings.withoutSerial) options.serial.reset();
    EmulatedCartridge& cartridge = *cartridges.emplace_back(std::make_unique<EmulatedCartridge>(testbed, options));
    if (!settings.keep.empty()) {
      const fs::path dir = KeptIn(settings, k);
      std::error_code error;
      fs::create_directories(dir, error);
      const std::string refused =
          error ? "cannot create " + dir.string() + ": " + error.message()
                : cartridge.WithModel([&](CartridgeModel& model) { return LoadKeptMemory(dir, model); });
      if (!refused.empty()) {
        std::fprintf(stderr, "quorvel-virtual-cartridge: %s\n", refused.c_str());
        return false;
      }
    }
    std::fprintf(stderr, "Virtual cartridge plugged in as %s\n  (%s in %s)\n",
                 quorvel::usb::BuildDevicePath(options.vendorId, options.productId, InstanceOf(options)).c_str(),
                 cartridge.DevNode().c_str(), testbed.RootDir().c_str());
  }
  return true;
}

// Starts the window program in a process group of its own, passes it the
// signals this process gets, and waits for it to end: its wait status, or
// none (the reason printed) when it cannot be started or waited for.
std::optional<int> RunWindow(const Settings& settings, const sigset_t& unblocked) {
  std::vector<std::string> command = {settings.window};
  command.insert(command.end(), settings.windowArguments.begin(), settings.windowArguments.end());
  std::vector<char*> childArgv;
  childArgv.reserve(command.size() + 1);
  for (std::string& part : command) childArgv.push_back(part.data());
  childArgv.push_back(nullptr);

  struct sigaction forward {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  for (const int signal : kForwardedSignals) sigaction(signal, &forward, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);            // a group of its own (see ForwardSignal)
  posix_spawnattr_setsigmask(&attributes, &unblocked);  // the program starts as this process did
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, childArgv[0], nullptr, &attributes, childArgv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "quorvel-virtual-cartridge: cannot start %s: %s\n", childArgv[0], std::strerror(spawned));
    return std::nullopt;
  }
  childPid = pid;
  pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);  // what came meanwhile is passed on now

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("quorvel-virtual-cartridge: waitpid");
      return std::nullopt;
    }
  }
  childPid = 0;
  return status;
}

int Run(int argc, char** argv) {
  Settings settings;
  if (const std::optional<int> ended = ParseArguments(argc, argv, settings)) return *ended;
  std::string& window = settings.window;
  const std::string& keep = settings.keep;
  if (window.empty()) window = FindWindowProgram();
  if (window.empty() || access(window.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "quorvel-virtual-cartridge: no window program found%s%s; name it with --window\n",
                 window.empty() ? "" : " at ", window.c_str());
    return 2;
  }

  if (!keep.empty()) {
    std::error_code error;
    fs::create_directories(keep, error);
    if (error) {
      std::fprintf(stderr, "quorvel-virtual-cartridge: cannot create %s: %s\n", keep.c_str(), error.message().c_str());
      return 1;
    }
  }

  if (!quorvel::testing::UnderUmockdevPreload())
    return quorvel::testing::RestartUnderUmockdevWrapper(argc, argv, "quorvel-virtual-cartridge");

  const sigset_t unblocked = BlockForwardedSignals();  // before any other thread starts
  UsbTestbed testbed;
  std::vector<std::unique_ptr<EmulatedCartridge>> cartridges;
  if (!PlugIn(testbed, settings, cartridges) || !PreloadForkGuard()) return 1;
  const std::optional<int> status = RunWindow(settings, unblocked);
  if (!status) return 1;
  if (settings.cartridgeCount > 0) {
    std::fprintf(stderr,
                 settings.cartridgeCount == 1 ? "Virtual cartridge unplugged.\n" : "Virtual cartridges unplugged.\n");
  }
  if (!keep.empty() && settings.cartridgeCount > 0) {
    for (int k = 1; k <= settings.cartridgeCount; ++k) {
      const std::string failed = cartridges[static_cast<std::size_t>(k - 1)]->WithModel(
          [&](CartridgeModel& model) { return SaveKeptMemory(KeptIn(settings, k), model); });
      if (!failed.empty()) {
        std::fprintf(stderr, "quorvel-virtual-cartridge: the cartridge's memory is not kept: %s\n", failed.c_str());
        return 1;
      }
    }
    std::fprintf(stderr, "Cartridge memory kept in %s\n", keep.c_str());
  }
  return ExitCodeOf(*status);
}

}  // namespace

int main(int argc, char** argv) {
  if (!quorvel::fileio::StartProgram()) return 1;
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel-virtual-cartridge: %s\n", error.what());
    return 1;
  }
}
