// The soak through the emulated USB cartridge: every operation is one run of
// the shipped quorvel-cli, whose libusb reaches the cartridge that this
// process emulates. While the program runs, this process watches the
// cartridge's transfer count and acts at the step it drew: unplugs the
// cartridge, lets it fall silent (then answer again, or be unplugged),
// shortens its answers, presses Ctrl-C, or changes the image on disk. Then it
// checks the exit status, the output files and the cartridge's memory
// against the shadow.
#include "bench/soak_emulated.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "bench/soak_game.h"
#include "convert/game_dump.h"
#include "fileio/file_io.h"
#include "ops/game_operations.h"
#include "testing/emulated_cartridge.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace quorvel::soak {

using link::kBlockSize;
using link::kFlashSize;
using link::kSramBankCount;
using link::Storage;
using link::TraitsOf;
namespace {

using Clock = std::chrono::steady_clock;

// A program run that outlasts this has hung.
constexpr auto kHangLimit = std::chrono::seconds(90);

// Indexed by Drawn::command. The first five are compared as the plain numbers 0 to 4, the rest
// through GameCommand, so the order here, the enum and the shares in DrawCommand must change
// together. A name with a blank is passed to the program as two words.
constexpr const char* kCommandNames[] = {"detect", "read",         "erase",         "write",       "verify",  "flash",
                                         "dump",   "saves backup", "saves restore", "blank-check", "identify"};
// The game work's commands, after the storages' own.
enum GameCommand { kFlash = 5, kDump, kBackUp, kRestore, kBlankCheck, kIdentify };
// Indexed by the numeric value of link::Storage, so the order must be that of the enumerators.
constexpr const char* kStorageWords[] = {"prg", "chr", "sram"};

// What to do while the program runs, at a count of completed bulk transfers
// (-1: never) or after a time.
struct Plan {
  // The counts are relative to the start of the run. FollowPlan sets each back to -1 once it has
  // acted, so a fault happens once, and a plan that has been run no longer says what was drawn. A
  // count of 0 is due at the first look.
  int unplugAt = -1;
  int silenceAt = -1;
  int silenceMs = 0;
  bool unplugAfterSilence = false;
  int shortAnswersAt = -1;
  int interruptAt = -1;
  int interruptAfterMs = -1;
  int changeImageAt = -1;
  Bytes changedImage;
  // Optional because 0 is a real limit: the program may then not write a single byte to a file.
  std::optional<rlim_t> fileSizeLimit;
  bool honourPermissions = false;
  // Ctrl-C a while after the program printed this line (a flash's erase,
  // whose wait is cut short as a user who does not want to wait does).
  std::string interruptAfterLine;
  int interruptAfterLineMs = 0;
  // When this process first found the line in the output it had drained; the delay before Ctrl-C
  // counts from here, not from the start of the program.
  std::optional<Clock::time_point> lineSeenAt;
};

// The status also stays -1 when a pipe or the fork failed, so CheckAnyRun rejects such a run as it
// does a hang. The two flags record what FollowPlan really did, not what was drawn: an exit status
// of 130 is accepted only with interrupted set.
struct Run {
  int status = -1;  // exit status, 128 + N for signal N, -1 when it hung
  std::string out;
  std::string err;
  bool unplugged = false;
  bool interrupted = false;
};

// The number in the line that starts with prefix and ends with suffix, or -1.
std::int64_t NumberIn(const std::string& text, const std::string& prefix, const std::string& suffix, int base = 10) {
  // A hit in the middle of a line is passed over, and so is a line with the wrong end; the search
  // then goes on. With the prefix "Read size " and the suffix " is done.", the line "Read size
  // 8192 is done." leaves "8192".
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.ends_with(suffix)) continue;
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    char* stop = nullptr;
    const long long value = std::strtoll(number.c_str(), &stop, base);
    // The whole remainder must be a number: strtoll has to move at least one character and reach
    // the end. "12 of 20" or an empty remainder is no match, and the next hit is tried.
    if (stop != number.c_str() && *stop == '\0') return value;
  }
  return -1;
}

// The line must be complete with its newline. FollowPlan searches output that is still arriving,
// where the start of a longer line could otherwise pass for this one. The first line has no
// newline before it and needs the test of its own.
bool HasLine(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

// Takes what the pipe holds now and returns. The pipe is non-blocking, so an empty one gives an
// error instead of waiting, and a closed one gives 0; both end the loop. RunCli calls this in each
// pass so that the pipe does not fill up while the program runs.
void Drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// The cartridge's memory across a replug: a real cartridge keeps its flash
// and (battery-backed) SRAM when it is plugged out and in again.
struct CartridgeMemory {
  Bytes prg, chr, sram;
};

// Each step draws a command and its faults, runs it and checks what it left. The shadow, the
// random sequence, the last game and the cartridge's memory carry over from step to step, so a
// failing step is reproduced by running all the steps before it from the same seed. The order of
// the members matters: temp_ must exist before readOnly_ is made from it, and testbed_ must
// outlive cart_, which is built on it.
class EmulatedSoak {
 public:
  // The seed is mixed with a constant, so the draws here differ from those of a Random that is
  // given the seed itself.
  EmulatedSoak(std::uint64_t seed, const std::string& cliPath, bool trace, bool powerCycle, Tally& tally)
      : seed_(seed),
        random_(seed ^ 0x5eed0e3u),
        cliPath_(cliPath),
        trace_(trace),
        powerCycle_(powerCycle),
        tally_(tally) {
    Plug();
    std::filesystem::create_directories(readOnly_);
    // Nobody may write here by the permission bits alone. Root would get past them, which is why
    // the plan for this folder also sets honourPermissions.
    chmod(readOnly_.c_str(), 0555);
    // quorvel-cli keeps its save vault in the soak's folder, never the user's.
    setenv("XDG_DATA_HOME", temp_.PathOf("data").c_str(), 1);
  }
  // The body runs before the members are destroyed, so the folder is writable again by the time
  // temp_ goes.
  ~EmulatedSoak() { chmod(readOnly_.c_str(), 0755); }

  bool Step(std::int64_t step);

 private:
  void Plug(const CartridgeMemory* memory = nullptr);
  // A silence of the cartridge that the plan began, while it lasts.
  struct Silence {
    bool on = false;
    Clock::time_point since;
  };
  // What one step drew: the command, its words, its image and its faults.
  struct Drawn {
    int command = 0;
    Storage storage = Storage::kPrg;
    bool flash = false;
    // Drawn for each command, even one that takes no bank, so that the number of draws up to that
    // point does not depend on the command.
    int bank = 0;
    bool erase = false;
    bool verifyAfter = false;
    std::int64_t capacity = 0;
    std::vector<std::string> args;
    Plan plan;
    Bytes image;
    // Set for an image or a restore file whose size the program must refuse. A flash uses
    // game.refused instead, and CheckGameRun brings the two together.
    bool refusal = false;
    std::string dumpPath;
    // Set when a plain erase or write is expected to reach a flash erase; DrawWireFault then cuts
    // the wait short. The flash command is not covered, since whether it erases depends on what
    // the cartridge holds: it waits for the line in the output instead.
    bool flashEraseWait = false;
    // The game work's: the game flashed, the banks of a saves command and
    // the restore's bytes, whether a dump writes the save.
    SoakGame game;
    bool forceErase = false;
    bool noVerify = false;
    std::vector<int> banks;
    Bytes saves;
    bool dumpSaves = false;
  };
  // What the run left: quorvel-cli's run and the cartridge's counts around it.
  struct Observed {
    Run run;
    // These two count the erases of the drawn storage alone, for comparison with the log of a
    // plain command. A flash works on both PRG and CHR and is judged by prgErases and chrErases
    // below.
    int erasesBefore = 0;
    int erasesAfter = 0;
    testing::EmulatedCartridge::Counts countsBefore;
    testing::EmulatedCartridge::Counts countsAfter;
    // Noted before the run: an earlier one left the cartridge waiting for a payload. Such a run
    // must not exit 0, and its protocol errors are not held against it.
    bool outOfStep = false;
    // The cartridge's memory after the run and the flash erases it got.
    CartridgeMemory after;
    int prgErases = 0;
    int chrErases = 0;
    int blocksWritten = 0;  // to either flash
  };
  Run RunCli(const std::vector<std::string>& args, Plan& plan);
  // Applies what the plan has due after moved transfers and elapsed time.
  void FollowPlan(Plan& plan, int moved, Clock::duration elapsed, pid_t pid, Silence& silence, Run& run);
  Drawn DrawCommand();
  void DrawDump(Drawn& d);
  void DrawImage(Drawn& d);
  void DrawWireFault(Drawn& d);
  void Describe(const Drawn& d);
  Observed RunDrawn(Drawn& d, std::int64_t step);
  bool CheckAnyRun(const Observed& o, std::int64_t step);
  bool CheckRead(const Drawn& d, const Run& run, std::int64_t step);
  bool CheckWrite(const Drawn& d, const Run& run, bool erased, std::int64_t step);
  bool CheckVerify(const Drawn& d, const Run& run, std::int64_t step);
  void DrawGameCommand(Drawn& d);
  bool CheckGameRun(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckFlash(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckDump(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckSaves(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckBlankCheck(const Drawn& d, const Observed& o, std::int64_t step);
  bool CheckIdentify(const Observed& o, std::int64_t step);
  bool Check(bool ok, std::int64_t step, const std::string& what, bool falseSuccess = false);
  bool CompareMemory(std::int64_t step);

  std::uint64_t seed_;
  Random random_;
  std::string cliPath_;
  bool trace_;
  bool powerCycle_;
  Tally& tally_;
  Shadow shadow_;
  testing::TempFolder temp_{"quorvel-soak-emulated"};
  const std::string readOnly_ = temp_.PathOf("read-only");
  std::string description_;
  SoakGame lastGame_;
  testing::UsbTestbed testbed_;
  std::unique_ptr<testing::EmulatedCartridge> cart_;
};

// Puts a new cartridge in place of the current one. Only the three memories are carried over; the
// erase counts and a pending command are not, which is what makes this a power cycle. Without
// memory the new cartridge keeps the contents its model starts with.
void EmulatedSoak::Plug(const CartridgeMemory* memory) {
  // The old cartridge must go first: a plain assignment would build the new one while the old one
  // is still in the testbed.
  cart_.reset();
  cart_ = std::make_unique<testing::EmulatedCartridge>(testbed_);
  if (memory != nullptr) {
    cart_->WithModel([&](testing::CartridgeModel& model) {
      model.prg = memory->prg;
      model.chr = memory->chr;
      model.sram = memory->sram;
    });
  }
}

// Records a failed check and hands the result back. Callers that join checks with && stop at the
// first failure, those that use &= record each one. falseSuccess marks a failure in which the
// program claimed a success it did not have. Steps count from 0, so step 41 is reproduced with 42
// operations.
bool EmulatedSoak::Check(bool ok, std::int64_t step, const std::string& what, bool falseSuccess) {
  if (ok) return true;
  if (falseSuccess) ++tally_.falseSuccesses;
  tally_.problems.push_back(Reproduce(seed_, step, description_ + ": " + what) + " (reproduce: scripts/soak --seed " +
                            std::to_string(seed_) + " --operations 0 --emulated-operations " +
                            std::to_string(step + 1) + (powerCycle_ ? "" : " --no-power-cycle") + ")");
  return false;
}

// Holds the whole cartridge against the shadow, not only the storage the command named, so a write
// that lands in the wrong place is found too. The shadow must already have taken the run's
// effects. Once one storage differs, the others are still counted but not reported.
bool EmulatedSoak::CompareMemory(std::int64_t step) {
  bool ok = true;
  cart_->WithModel([&](testing::CartridgeModel& model) {
    for (const Storage storage : {Storage::kPrg, Storage::kChr, Storage::kSram}) {
      const Bytes& held = storage == Storage::kPrg ? model.prg : storage == Storage::kChr ? model.chr : model.sram;
      tally_.bytesCompared += static_cast<std::int64_t>(held.size());
      const std::int64_t at = FirstDifference(held, shadow_.Memory(storage));
      ok =
          ok && Check(at < 0, step,
                      std::string(TraitsOf(storage).name) + " memory differs from the shadow at " + std::to_string(at));
    }
  });
  return ok;
}

// The child's side of RunCli: its output into the pipes, its folder, the
// plan's limits, then quorvel-cli. Only async-signal-safe calls until the
// exec.
[[noreturn]] void ExecCli(const int out[2], const int err[2], const std::string& workDir, const Plan& plan,
                          std::vector<char*>& argv) {
  // The copies made by dup2 stay open across the exec, while the pipes' own descriptors were
  // opened close-on-exec and vanish, so the program starts with no extra descriptors from them.
  dup2(out[1], STDOUT_FILENO);
  dup2(err[1], STDERR_FILENO);
  // An exit with 127, here or after a failed execv, reaches CheckAnyRun as an unexpected status,
  // so a program that never started is not taken for one that failed properly.
  if (chdir(workDir.c_str()) != 0) _exit(127);
  if (plan.fileSizeLimit) {
    // An ignored signal stays ignored across the exec, where a handler would be lost.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{*plan.fileSizeLimit, *plan.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (plan.honourPermissions) DropFileOverridesForExec();
  execv(argv[0], argv.data());
  _exit(127);
}

// Called once in each pass of RunCli's loop. The transfer count can jump between two passes, hence
// >= instead of equality: with unplugAt 12 and passes that see 10 and then 15, the cartridge is
// unplugged at 15. What falls due in the same pass is applied in the order written here.
void EmulatedSoak::FollowPlan(Plan& plan, int moved, Clock::duration elapsed, pid_t pid, Silence& silence, Run& run) {
  if (plan.changeImageAt >= 0 && moved >= plan.changeImageAt) {
    temp_.WriteFile("image.bin", plan.changedImage);
    plan.changeImageAt = -1;
  }
  if (plan.shortAnswersAt >= 0 && moved >= plan.shortAnswersAt) {
    cart_->SetShortAnswers(true);
    plan.shortAnswersAt = -1;
  }
  if (plan.silenceAt >= 0 && moved >= plan.silenceAt) {
    cart_->SetAnswering(false);
    silence.on = true;
    silence.since = Clock::now();
    plan.silenceAt = -1;
  }
  // The unplugging comes before the answers are switched on again, so the program loses the
  // cartridge while it is still silent and gets no late answer first. Silence is measured by the
  // clock, because no transfers need complete while it lasts.
  if (silence.on && Clock::now() - silence.since >= std::chrono::milliseconds(plan.silenceMs)) {
    if (plan.unplugAfterSilence) {
      cart_->Unplug();
      run.unplugged = true;
    }
    cart_->SetAnswering(true);
    silence.on = false;
  }
  if (plan.unplugAt >= 0 && moved >= plan.unplugAt) {
    cart_->Unplug();
    run.unplugged = true;
    plan.unplugAt = -1;
  }
  if (!plan.interruptAfterLine.empty() && !plan.lineSeenAt && HasLine(run.out, plan.interruptAfterLine))
    plan.lineSeenAt = Clock::now();
  const bool lineDue =
      plan.lineSeenAt && Clock::now() - *plan.lineSeenAt >= std::chrono::milliseconds(plan.interruptAfterLineMs);
  // Ctrl-C has three triggers: a delay after a printed line, a transfer count and the time since
  // the start. Whichever is due first sends it, and run.interrupted keeps the others from sending
  // a second one.
  const bool interruptNow = lineDue || (plan.interruptAt >= 0 && moved >= plan.interruptAt) ||
                            (plan.interruptAfterMs >= 0 && elapsed >= std::chrono::milliseconds(plan.interruptAfterMs));
  if (interruptNow && !run.interrupted) {
    // Counted when it happens and not when it is drawn, since a flash that needs no erase never
    // prints the line.
    if (lineDue) ++tally_.faultsByKind["Ctrl-C during a flash's erase"];
    kill(pid, SIGINT);
    run.interrupted = true;
  }
}

// Runs the program to its end while carrying out the plan, and returns its output and status. One
// loop has to drain the output, look for the exit, apply faults and watch for a hang, so nothing
// in it may block. The plan is used up on the way.
Run EmulatedSoak::RunCli(const std::vector<std::string>& args, Plan& plan) {
  Run run;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return run;
  if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  std::vector<std::string> words = {cliPath_};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Built before the fork, because allocating is not allowed in the child of a process with
  // several threads. The pointers refer to the strings in words, which must not change from here
  // on.
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string workDir = temp_.path().string();

  const pid_t pid = fork();
  if (pid == 0) ExecCli(out, err, workDir, plan, argv);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }

  // The cartridge's count runs on from one command to the next; taking this away lets the plan's
  // numbers start at 0 for each run.
  const int base = cart_->GetCounts().bulkTransfers;
  const Clock::time_point start = Clock::now();
  Silence silence{false, start};
  int status = 0;
  for (;;) {
    Drain(out[0], run.out);
    Drain(err[0], run.err);
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    const int moved = cart_->GetCounts().bulkTransfers - base;
    const auto elapsed = Clock::now() - start;
    FollowPlan(plan, moved, elapsed, pid, silence, run);
    // The killed program is still waited for, so that no zombie stays behind. The -1 then replaces
    // the real wait status, which would otherwise be reported as 128 + 9 = 137 instead of a hang.
    if (elapsed > kHangLimit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // What the program wrote between the last pass and its exit is still in the pipes; without this,
  // the final lines, on which the checks depend, could be missing.
  Drain(out[0], run.out);
  Drain(err[0], run.err);
  close(out[0]);
  close(err[0]);
  // The program may end while a fault is still in force. Left on, it would strike the next
  // command, whose plan does not mention it. An unplugged cartridge is put back by RunDrawn.
  cart_->SetShortAnswers(false);
  cart_->SetAnswering(true);
  if (status == -1) {
    run.status = -1;
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program killed by SIGINT gives 128 + 2 = 130, the same as one that catches Ctrl-C and
    // exits with 130 itself; the checks treat both alike.
    run.status = 128 + WTERMSIG(status);
  }
  return run;
}

// The order of the draws is part of what a seed means: a draw added, removed or moved here or in
// the functions called changes all the later steps of each seed, and reproduce commands reported
// earlier no longer lead to the same failure.
EmulatedSoak::Drawn EmulatedSoak::DrawCommand() {
  Drawn d;
  // The game work takes near a third of the draws; dump and identify read
  // both flashes whole (8 seconds here), and a blank check a whole flash,
  // so they come seldom: the soak in memory draws them more.
  const int commandDraw = random_.Below(100);
  // Running totals out of 100. upper_bound finds the first total above the draw: 8 gives index 0
  // (detect), 9 gives index 1 (read), and 99, the highest draw, gives index 10 (identify). A
  // command's share is its total less the one before, so read has 27 - 9 = 18. The last total must
  // stay 100, or a high draw would run past the names.
  constexpr int kShares[] = {9, 27, 37, 56, 68, 82, 84, 89, 94, 98, 100};
  d.command =
      static_cast<int>(std::upper_bound(std::begin(kShares), std::end(kShares), commandDraw) - std::begin(kShares));
  // Of ten draws, 0 and 1 give PRG, 2 and 3 CHR, and the other six SRAM, so most commands avoid
  // the long flash erase.
  const int storageDraw = random_.Below(10);
  d.storage = storageDraw < 2 ? Storage::kPrg : storageDraw < 4 ? Storage::kChr : Storage::kSram;
  d.flash = d.storage != Storage::kSram;
  d.bank = random_.Below(kSramBankCount);
  // A flash erase waits 45 seconds: most writes to flash go without one.
  d.erase = random_.Chance(d.flash ? 0.25 : 0.5);
  d.verifyAfter = random_.Chance(0.4);
  d.capacity = TraitsOf(d.storage).size;
  ++tally_.operations;
  ++tally_.operationsByKind[kCommandNames[d.command]];

  if (d.command >= kFlash) {
    DrawGameCommand(d);
    DrawWireFault(d);
    return d;
  }
  d.args = {kCommandNames[d.command]};
  if (d.command != 0) d.args.push_back(kStorageWords[static_cast<int>(d.storage)]);
  if (d.command != 0 && d.storage == Storage::kSram) d.args.insert(d.args.end(), {"--bank", std::to_string(d.bank)});

  const std::string dumpName = "dump.bin";
  d.dumpPath = temp_.PathOf(dumpName);
  // A file left by an earlier step would pass for this run's dump in CheckRead. This has to come
  // before DrawDump, which may change the path to /dev/full: run as root, the removal would then
  // delete the device node.
  std::filesystem::remove(d.dumpPath);
  if (d.command == 1) DrawDump(d);
  if (d.command == 3 || d.command == 4) DrawImage(d);
  // Needs the refusal that DrawImage has just decided, since a refused image must not lead to an
  // erase, and must itself come before DrawWireFault, which reads it.
  d.flashEraseWait = d.flash && (d.command == 2 || (d.command == 3 && d.erase && !d.refusal));
  DrawWireFault(d);
  return d;
}

void EmulatedSoak::DrawGameCommand(Drawn& d) {
  const std::string name = kCommandNames[d.command];
  d.args = {name.substr(0, name.find(' '))};
  if (name.find(' ') != std::string::npos) d.args.push_back(name.substr(name.find(' ') + 1));
  // Removes the output of earlier steps, so that a file found after the run was made by it;
  // CheckSaves relies on this when it demands that a failed backup leaves none.
  for (const char* file : {"game.nes", "game.sav", "saves.srm"}) std::filesystem::remove(temp_.PathOf(file));
  const bool oneBank = random_.Chance(0.5);
  const std::vector<std::string> bankWords = {"--bank", std::to_string(d.bank)};
  // A full disk for the files the command writes, now and then.
  const auto drawFileSizeLimit = [&] {
    // The limit lies between 0 and 65535 bytes. It is an upper bound for each file the program
    // writes, not for all of them together.
    if (!random_.Chance(0.15)) return;
    d.plan.fileSizeLimit = static_cast<rlim_t>(random_.Below(64 * 1024));
    ++tally_.faultsByKind["output folder full (file size limit)"];
  };
  switch (d.command) {
    case kFlash:
      // The emulated cartridge moves about 2,000 transfers a second: games
      // stay small.
      d.game = DrawGame(random_, shadow_.Memory(Storage::kPrg), shadow_.Memory(Storage::kChr), lastGame_,
                        std::size_t{64} * 1024);
      // A refused game never gets onto the cartridge, so the last one that was not refused is what
      // the next DrawGame receives.
      if (!d.game.refused) lastGame_ = d.game;
      d.forceErase = random_.Chance(0.1);
      d.noVerify = random_.Chance(0.2);
      if (d.forceErase) d.args.emplace_back("--erase");
      if (d.noVerify) d.args.emplace_back("--no-verify");
      d.args.emplace_back("flash.nes");
      temp_.WriteFile("flash.nes", d.game.file);
      // Set for each flash, though the line appears only when the program does erase. Ctrl-C then
      // follows 100 to 1599 ms later, in place of the full wait.
      d.plan.interruptAfterLine = "Erasing...";
      d.plan.interruptAfterLineMs = 100 + random_.Below(1500);
      break;
    case kDump:
      d.dumpSaves = random_.Chance(0.5);
      if (d.dumpSaves) d.args.emplace_back("--saves");
      if (d.dumpSaves && oneBank) d.args.insert(d.args.end(), bankWords.begin(), bankWords.end());
      // Without --bank, the save in the dump is expected to be that of bank 0, and CheckDump
      // compares with d.bank.
      if (d.dumpSaves && !oneBank) d.bank = 0;
      d.args.emplace_back("game.nes");
      drawFileSizeLimit();
      break;
    case kBackUp:
    case kRestore: {
      if (oneBank) {
        d.banks = {d.bank};
        d.args.insert(d.args.end(), bankWords.begin(), bankWords.end());
      } else {
        // Without --bank, the saves commands cover all banks in rising order; the file's layout in
        // the checks follows the order of this list.
        for (int bank = 0; bank < kSramBankCount; ++bank) d.banks.push_back(bank);
      }
      if (d.command == kBackUp) {
        d.args.insert(d.args.end(), {"-o", "saves.srm"});
        drawFileSizeLimit();
        break;
      }
      std::size_t size = d.banks.size() * link::kSramBankSize;
      d.refusal = random_.Chance(0.08);
      // Half of the sizes to refuse are one byte too long, the others anything from empty to one
      // byte short, so neither can be the right size by chance.
      if (d.refusal)
        size = random_.Chance(0.5) ? size + 1 : static_cast<std::size_t>(random_.Below(static_cast<int>(size)));
      d.saves = random_.Bytes(size);
      temp_.WriteFile("restore.srm", d.saves);
      d.args.emplace_back("restore.srm");
      break;
    }
    case kBlankCheck:
      d.args.emplace_back(kStorageWords[static_cast<int>(d.storage)]);
      if (d.storage == Storage::kSram) d.args.insert(d.args.end(), bankWords.begin(), bankWords.end());
      break;
    default: break;
  }
}

// Of ten dumps, one goes to /dev/full, where writes fail for lack of space, one gets a file size
// limit, and one goes to the read-only folder. The last is drawn only for root; another user gets
// an ordinary dump in its place.
void EmulatedSoak::DrawDump(Drawn& d) {
  const int kind = random_.Below(10);
  if (kind == 0) {
    d.dumpPath = "/dev/full";
    ++tally_.faultsByKind["output folder full (/dev/full)"];
  } else if (kind == 1) {
    // The limit is always below the storage's capacity, so a complete dump cannot fit and the run
    // cannot rightly succeed.
    d.plan.fileSizeLimit = static_cast<rlim_t>(
        random_.Below(static_cast<int>(std::min<std::int64_t>(d.capacity, std::int64_t{64} * 1024))));
    ++tally_.faultsByKind["output folder full (file size limit)"];
  } else if (kind == 2 && geteuid() == 0) {
    d.dumpPath = readOnly_ + "/dump.bin";
    d.plan.honourPermissions = true;
    ++tally_.faultsByKind["output folder read-only"];
  }
  d.args.insert(d.args.end(), {"-o", d.dumpPath});
}

void EmulatedSoak::DrawImage(Drawn& d) {
  // Through USB an 8 MiB image takes long: flash images stay small.
  const std::size_t size = random_.ImageSizeOrRefused(d.capacity, std::int64_t{96} * 1024, std::size_t{32} * 1024);
  // An empty image and one larger than the storage must both be refused. An image of exactly the
  // capacity is still allowed.
  d.refusal = size == 0 || size > static_cast<std::size_t>(d.capacity);
  // Random bytes would hardly ever match the cartridge, so 60 percent of the verifies get a copy
  // of what the shadow holds and should succeed. For a refused size this is left out: an oversized
  // copy would reach past the end of the region.
  if (d.command == 4 && !d.refusal && random_.Chance(0.6)) {
    const std::span<const std::uint8_t> region = shadow_.Region(d.storage, d.bank);
    d.image.assign(region.begin(), region.begin() + static_cast<std::ptrdiff_t>(size));
  } else {
    d.image = random_.Bytes(size);
  }
  temp_.WriteFile("image.bin", d.image);
  if (d.command == 3 && !d.erase) d.args.push_back("--no-erase");
  if (d.command == 3 && d.verifyAfter) d.args.push_back("--verify");
  d.args.push_back("image.bin");
  if (random_.Chance(0.15)) {
    // After the echo first's four transfers: the program has read the
    // image by then.
    d.plan.changeImageAt = 5 + random_.Below(20);
    // Only the file on disk changes, to between 0 and 8999 new bytes. d.image keeps the first
    // content, and the checks hold the program to that.
    d.plan.changedImage = random_.Bytes(static_cast<std::size_t>(random_.Below(9000)));
    ++tally_.faultsByKind["image changed on disk"];
  }
}

void EmulatedSoak::DrawWireFault(Drawn& d) {
  Plan& plan = d.plan;
  // Seven in ten faults fall within the first 30 transfers, where the run is connecting and
  // beginning its work; the others may fall up to transfer 2999. A count beyond the end of a short
  // run never comes due, so such a command runs undisturbed although its fault was tallied.
  const int transfersAt = random_.Chance(0.7) ? random_.Below(30) : random_.Below(3000);
  // Five of the ten values bring a fault: one each for unplugging, short answers and Ctrl-C, two
  // for silence. The other five leave the wire alone.
  const int fault = random_.Below(10);
  switch (fault) {
    case 0:
      plan.unplugAt = transfersAt;
      ++tally_.faultsByKind["unplug"];
      break;
    case 1:
    case 2:
      plan.silenceAt = transfersAt;
      plan.silenceMs = 20 + random_.Below(300);
      plan.unplugAfterSilence = fault == 2;
      ++tally_.faultsByKind[fault == 2 ? "silence, then unplug" : "silence, then answers again"];
      break;
    case 3:
      plan.shortAnswersAt = transfersAt;
      ++tally_.faultsByKind["short answers"];
      break;
    case 4:
      plan.interruptAt = transfersAt;
      ++tally_.faultsByKind["Ctrl-C"];
      break;
    default: break;
  }
  // A flash erase's wait is cut short with Ctrl-C, as a user who does not
  // want to wait 45 seconds does.
  if (d.flashEraseWait) plan.interruptAfterMs = 100 + random_.Below(1500);
}

// Must run before the command does, since FollowPlan clears the counts it has acted on and the
// faults would be missing from the text. RunDrawn later adds the exit status, and Check puts the
// result in front of each problem.
void EmulatedSoak::Describe(const Drawn& d) {
  const Plan& plan = d.plan;
  description_ = "quorvel-cli";
  for (const std::string& arg : d.args) description_ += " " + arg;
  if (plan.unplugAt >= 0) description_ += " +unplug@" + std::to_string(plan.unplugAt);
  if (plan.silenceAt >= 0)
    description_ += " +silence@" + std::to_string(plan.silenceAt) + " for " + std::to_string(plan.silenceMs) + " ms" +
                    (plan.unplugAfterSilence ? " then unplug" : "");
  if (plan.shortAnswersAt >= 0) description_ += " +short answers@" + std::to_string(plan.shortAnswersAt);
  if (plan.interruptAt >= 0) description_ += " +Ctrl-C@" + std::to_string(plan.interruptAt);
  if (plan.interruptAfterMs >= 0) description_ += " +Ctrl-C after " + std::to_string(plan.interruptAfterMs) + " ms";
  if (plan.changeImageAt >= 0) description_ += " +image changed@" + std::to_string(plan.changeImageAt);
  if (plan.fileSizeLimit) description_ += " +file size limit " + std::to_string(*plan.fileSizeLimit);
  if (plan.honourPermissions) description_ += " +read-only folder";
  // An empty image is mentioned too for write and verify, as its size is the very reason it must
  // be refused.
  if (!d.image.empty() || d.command == 3 || d.command == 4)
    description_ += " image " + std::to_string(d.image.size()) + " bytes";
  if (d.command == kFlash)
    description_ += " (" + d.game.kind + " game, PRG " + std::to_string(d.game.prg.size()) + " CHR " +
                    std::to_string(d.game.chr.size()) + " bytes)";
  if (!d.plan.interruptAfterLine.empty())
    description_ +=
        " +Ctrl-C " + std::to_string(d.plan.interruptAfterLineMs) + " ms after \"" + d.plan.interruptAfterLine + "\"";
}

int ErasesIn(const testing::CartridgeModel& model, Storage storage) {
  return storage == Storage::kPrg ? model.prgErases : storage == Storage::kChr ? model.chrErases : model.sramErases;
}

// Surrounds the run with readings of the cartridge, so that the checks can work with differences,
// and then makes the cartridge ready for the next step. The shadow is not touched here: during the
// checks that follow it still holds the memory as it was before the run.
EmulatedSoak::Observed EmulatedSoak::RunDrawn(Drawn& d, std::int64_t step) {
  Observed o;
  int prgErasesBefore = 0;
  int chrErasesBefore = 0;
  int blocksWrittenBefore = 0;
  cart_->WithModel([&](testing::CartridgeModel& model) {
    o.erasesBefore = ErasesIn(model, d.storage);
    prgErasesBefore = model.prgErases;
    chrErasesBefore = model.chrErases;
    blocksWrittenBefore = model.prgBlocksWritten + model.chrBlocksWritten;
  });
  o.countsBefore = cart_->GetCounts();
  // Left waiting for a payload by an earlier run, and not power-cycled.
  o.outOfStep = cart_->WithModel([](testing::CartridgeModel& model) { return model.pendingCommand.has_value(); });

  const Clock::time_point began = Clock::now();
  o.run = RunCli(d.args, d.plan);
  const Run& run = o.run;
  if (trace_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::fprintf(stderr, "soak: step %lld, %lld ms: %s\n", static_cast<long long>(step), static_cast<long long>(ms),
                 description_.c_str());
  }
  description_ += " -> exit " + std::to_string(run.status);
  ++tally_.outcomes[std::string(kCommandNames[d.command]) + " exit " + std::to_string(run.status)];

  bool waiting = false;
  cart_->WithModel([&](testing::CartridgeModel& model) {
    o.erasesAfter = ErasesIn(model, d.storage);
    waiting = model.pendingCommand.has_value();
    // A full copy, taken before the replug below destroys this cartridge. The restored cartridge
    // and the checks of the game commands both work from it.
    o.after = {model.prg, model.chr, model.sram};
    o.prgErases = model.prgErases - prgErasesBefore;
    o.chrErases = model.chrErases - chrErasesBefore;
    o.blocksWritten = model.prgBlocksWritten + model.chrBlocksWritten - blocksWrittenBefore;
  });
  // Also read before a replug, because the counts belong to the cartridge that the program talked
  // to.
  o.countsAfter = cart_->GetCounts();
  if (run.unplugged) {
    // Plugged in again, its memory as it was; the replug power-cycles it.
    Plug(&o.after);
  } else if (waiting && powerCycle_) {
    // The program stopped between a command and its payload. Dropping the pending command does
    // what a power cycle would, so the next run starts in step. With the power cycle off it stays,
    // and the next RunDrawn notes it as outOfStep.
    ++tally_.powerCycles;
    cart_->WithModel([](testing::CartridgeModel& model) { model.pendingCommand.reset(); });
  } else if (waiting) {
    ++tally_.leftWaiting;
  }
  if (HasLine(run.out, "Error: the cartridge may be out of step: unplug it and plug it in again."))
    ++tally_.outOfStepRefusals;
  return o;
}

// The rules that hold for each command whatever it did. A hang (-1), a program that did not start
// (127) or a crash such as 128 + 11 = 139 fails the first check. A claim of the interface needs
// its release, except after an unplugging. The checks stop at the first failure, and Step goes no
// further after one.
bool EmulatedSoak::CheckAnyRun(const Observed& o, std::int64_t step) {
  const Run& run = o.run;
  const bool exitOk = run.status == 0;
  return Check(run.status == 0 || run.status == 1 || (run.status == 130 && run.interrupted), step,
               "unexpected exit status; stderr: " + run.err.substr(0, 300)) &&
         Check(!(exitOk && o.outOfStep), step, "exit 0 although the cartridge was out of step", true) &&
         // A cartridge out of step takes what it is sent for something else.
         Check(o.countsAfter.protocolErrors == o.countsBefore.protocolErrors || o.outOfStep, step,
               "the cartridge got a transfer it did not expect") &&
         Check(run.unplugged ||
                   o.countsAfter.claims - o.countsBefore.claims == o.countsAfter.releases - o.countsBefore.releases,
               step, "the interface was claimed and not released") &&
         Check(run.err.find("not emulated") == std::string::npos, step, "an ioctl the emulation lacks: " + run.err);
}

bool EmulatedSoak::CheckRead(const Drawn& d, const Run& run, std::int64_t step) {
  const bool exitOk = run.status == 0;
  bool ok = true;
  // This is -1 when the log has no such line, as after a run that stopped early; the checks below
  // treat a negative size as nothing claimed.
  const std::int64_t size = NumberIn(run.out, "Read size ", " is done.");
  ok &= Check(!exitOk || size == d.capacity, step, "done with a read size of " + std::to_string(size), true);
  if (d.dumpPath == "/dev/full") {
    ok &= Check(!exitOk, step, "a dump to a full disk exited 0", true);
  } else if (d.plan.honourPermissions) {
    // Unless the run stopped before the file was tried (at the
    // connection or the echo first, before "Reading...").
    ok &= Check(!exitOk && (HasLine(run.out, "Error: file is not exists") || !HasLine(run.out, "Reading...")), step,
                "a dump in a read-only folder was not refused", exitOk);
  } else if (std::filesystem::exists(d.dumpPath)) {
    const Bytes dump = fileio::ReadFileUpTo(d.dumpPath, kFlashSize + 1).value_or(Bytes{});
    ok &=
        Check(size < 0 || static_cast<std::int64_t>(dump.size()) == size, step,
              "the dump holds " + std::to_string(dump.size()) + " bytes, the log says " + std::to_string(size), exitOk);
    const std::span<const std::uint8_t> region = shadow_.Region(d.storage, d.bank);
    tally_.bytesCompared += static_cast<std::int64_t>(std::min(dump.size(), region.size()));
    // A dump cut short is checked as well: as far as it goes, it must equal the start of the
    // region. The length test that follows catches one that runs on past the region.
    const std::int64_t at = FirstDifference(dump, region.first(std::min(dump.size(), region.size())));
    ok &= Check(dump.size() <= region.size() && at < 0, step,
                "the dump differs from the cartridge at " + std::to_string(at), exitOk);
  } else {
    ok &= Check(!exitOk, step, "done without a dump file", true);
  }
  return ok;
}

// The shadow follows the size the program logged, and CompareMemory later shows whether the
// cartridge agrees, so a wrong count in the log is found as a difference in memory. Step has
// already applied an erase to the shadow, which must come first because programming only clears
// bits.
bool EmulatedSoak::CheckWrite(const Drawn& d, const Run& run, bool erased, std::int64_t step) {
  const bool exitOk = run.status == 0;
  bool ok = true;
  const std::int64_t sent = NumberIn(run.out, "Write size ", " is done.");
  const Bytes padded = PaddedToBlocks(d.image);
  if (d.refusal) return Check(!exitOk && sent <= 0 && !erased, step, "an image to refuse was written", exitOk);
  ok &= Check(!exitOk || sent == static_cast<std::int64_t>(padded.size()), step,
              "exit 0 with a write size of " + std::to_string(sent), true);
  // No write size at all: the run stopped before the write began (at
  // the connection or the echo first), and nothing may have been sent.
  const bool notBegun = sent < 0 && !exitOk;
  ok &= Check(notBegun || (sent >= 0 && sent <= static_cast<std::int64_t>(padded.size()) &&
                           sent % static_cast<std::int64_t>(kBlockSize) == 0),
              step, "write size " + std::to_string(sent));
  // Also applied after a failure, since the blocks sent before it stay on the cartridge. At 2048
  // bytes a block, an image of 5000 bytes is padded to 6144; a run that stopped after two blocks
  // logs 4096, and only those bytes reach the shadow.
  if (sent > 0) {
    shadow_.Program(d.storage, Shadow::Start(d.storage, d.bank),
                    std::span<const std::uint8_t>(padded).first(static_cast<std::size_t>(sent)));
  }
  // Asked only of a run that exited 0: written without an erase, an image can rightly fail its
  // verify, because bits already cleared cannot be set again.
  if (d.verifyAfter && exitOk) {
    ok &= Check(HasLine(run.out, "Verify: OK"), step, "write --verify exited 0 without Verify: OK", true);
    const std::int64_t at = FirstDifference(padded, shadow_.Region(d.storage, d.bank).first(padded.size()));
    ok &= Check(at < 0, step, "Verify: OK although the cartridge differs at " + std::to_string(at), true);
  }
  return ok;
}

bool EmulatedSoak::CheckVerify(const Drawn& d, const Run& run, std::int64_t step) {
  const bool exitOk = run.status == 0;
  bool ok = true;
  if (d.refusal) return Check(!exitOk, step, "an image to refuse was compared", exitOk);
  const Bytes padded = PaddedToBlocks(d.image);
  const std::int64_t differs = FirstDifference(padded, shadow_.Region(d.storage, d.bank).first(padded.size()));
  tally_.bytesCompared += static_cast<std::int64_t>(padded.size());
  // The exit status and the printed verdict must agree in both directions. Ctrl-C is exempt, as it
  // can arrive after the verdict was printed.
  ok &= Check(run.status == 130 || exitOk == HasLine(run.out, "Verify: OK"), step,
              "exit status and Verify's line disagree", exitOk);
  ok &= Check(!exitOk || differs < 0, step, "Verify: OK although the cartridge differs at " + std::to_string(differs),
              true);
  const std::int64_t named = NumberIn(run.out, "Verify failed at address 0x", "", 16);
  if (named >= 0) {
    const std::uint32_t start = Shadow::Start(d.storage, d.bank);
    // The program names an address in the whole storage, while differs counts from the start of
    // the region. If the bank starts at 0x2000 and the first difference is at index 0x10, the line
    // must say 0x2010.
    ok &= Check(
        differs >= 0 && named == start + differs, step,
        "Verify named address " + std::to_string(named) + ", the first difference is at " + std::to_string(differs));
  }
  return ok;
}

// The rest of the first line of text that starts with prefix.
std::optional<std::string> LineAfter(const std::string& text, const std::string& prefix) {
  for (const std::string& line : LinesOf(text))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

// A command that must refuse its file does so before it opens the cartridge.
bool EmulatedSoak::CheckGameRun(const Drawn& d, const Observed& o, std::int64_t step) {
  const bool exitOk = o.run.status == 0;
  const bool refusal = (d.command == kFlash && d.game.refused) || (d.command == kRestore && d.refusal);
  // Unchanged claims show that the program never opened the cartridge's interface. Such a run has
  // nothing else to check here; Step still compares the memory, which must be as it was.
  if (refusal)
    return Check(!exitOk && o.countsAfter.claims == o.countsBefore.claims, step,
                 "a file to refuse was taken" + (d.command == kFlash ? " (" + d.game.kind + ")" : std::string()),
                 exitOk);
  switch (d.command) {
    case kFlash: return CheckFlash(d, o, step);
    case kDump: return CheckDump(d, o, step);
    case kBackUp:
    case kRestore: return CheckSaves(d, o, step);
    case kBlankCheck: return CheckBlankCheck(d, o, step);
    default: return CheckIdentify(o, step);
  }
}

// An interrupted flash may stop at any block, so the shadow cannot foretell the result. Instead,
// what the cartridge holds is judged against what it held before, the game and the erases seen,
// and is then taken over into the shadow. CompareMemory afterwards still shows whether SRAM was
// left alone.
bool EmulatedSoak::CheckFlash(const Drawn& d, const Observed& o, std::int64_t step) {
  const bool exitOk = o.run.status == 0;
  bool ok = Check(o.prgErases <= 1 && o.chrErases <= 1, step, "a flash erased a storage twice");
  struct Part {
    Storage storage;
    const Bytes& image;
    bool erased;
    Bytes& after;
  };
  // A copy that may be changed, because the last loop moves its bytes into the shadow.
  CartridgeMemory after = o.after;
  const Part parts[] = {{Storage::kPrg, d.game.prg, o.prgErases > 0, after.prg},
                        {Storage::kChr, d.game.chr, o.chrErases > 0, after.chr}};
  std::int64_t blocksToSend = 0;
  for (const Part& part : parts) {
    // Refers to the shadow's own memory, which still holds the state before the flash. This is why
    // the shadow is updated in a loop of its own, after all the checks.
    const Bytes& before = shadow_.Memory(part.storage);
    const std::string name(TraitsOf(part.storage).name);
    const std::optional<std::string> left = FlashLeftProblem(before, part.after, part.image, part.erased);
    ok &= Check(!left, step, name + ": " + left.value_or(""), exitOk);
    ok &= Check(!part.erased || d.forceErase || !FitsWithBlankTail(before, part.image), step,
                name + " was erased although the game fits over what it holds");
    ok &= Check(!exitOk || part.erased || !d.forceErase, step, name + " not erased with --erase", true);
    blocksToSend += BlocksToSend(before, part.image, part.erased);
  }
  if (exitOk) {
    const std::optional<std::string> holds = HoldsGameProblem(d.game, after.prg, after.chr);
    ok &= Check(!holds, step, "flash exited 0, but " + holds.value_or(""), true);
    // A flash that succeeded must have sent just the blocks that needed it, over PRG and CHR
    // together. An interrupted one may have sent fewer and is not measured by this.
    ok &= Check(o.blocksWritten == blocksToSend, step,
                "flash wrote " + std::to_string(o.blocksWritten) + " blocks, " + std::to_string(blocksToSend) +
                    " differ from what the flashes held");
  }
  // The shadow takes what the flash left, found above to be what it may.
  for (const Part& part : parts) shadow_.Memory(part.storage) = std::move(part.after);
  return ok;
}

bool EmulatedSoak::CheckDump(const Drawn& d, const Observed& o, std::int64_t step) {
  Bytes game;
  // Without --saves no bank is passed on, so the check knows that no save was asked for. The
  // comparison covers both flashes as the shadow has them, since a dump changes nothing.
  const std::optional<Finding> finding =
      DumpFilesProblem(o.run.status == 0, temp_.PathOf("game.nes"), temp_.PathOf("game.sav"),
                       d.dumpSaves ? std::optional(shadow_.Region(Storage::kSram, d.bank)) : std::nullopt,
                       shadow_.Memory(Storage::kPrg), shadow_.Memory(Storage::kChr), tally_.bytesCompared, game);
  return !finding || Check(false, step, finding->problem, finding->falseSuccess);
}

bool EmulatedSoak::CheckSaves(const Drawn& d, const Observed& o, std::int64_t step) {
  const bool exitOk = o.run.status == 0;
  const Bytes& before = shadow_.Memory(Storage::kSram);
  if (d.command == kBackUp) {
    const std::string path = temp_.PathOf("saves.srm");
    const bool file = std::filesystem::exists(path);
    // A failed backup must leave no file at all, not even a partial one that could be taken for a
    // whole save.
    if (!exitOk) return Check(!file, step, "a backup that failed left its file");
    const Bytes saves = fileio::ReadFileUpTo(path, before.size() + 1).value_or(Bytes{});
    tally_.bytesCompared += static_cast<std::int64_t>(saves.size());
    return Check(saves == BanksOf(before, d.banks), step, "the backup differs from SRAM", true);
  }
  // A restore that failed may have written some of the banks, so its result is judged from the
  // memory before and after and the bytes it was given. The shadow then takes over the SRAM as
  // found, ready for CompareMemory.
  const std::optional<std::string> left = RestoreLeftProblem(before, o.after.sram, d.banks, d.saves, exitOk);
  const bool ok = Check(!left, step, left.value_or(""), exitOk);
  shadow_.Memory(Storage::kSram) = o.after.sram;
  return ok;
}

bool EmulatedSoak::CheckBlankCheck(const Drawn& d, const Observed& o, std::int64_t step) {
  const bool exitOk = o.run.status == 0;
  const BlankTruth truth = BlankTruthOf(shadow_.Region(d.storage, d.bank), Shadow::Start(d.storage, d.bank));
  bool ok = Check(!exitOk || truth.blank, step, "blank check exited 0, but the storage is not blank", true);
  const std::string name(TraitsOf(d.storage).name);
  // A run that stopped early prints no verdict and passes. A printed one must be right in full,
  // whatever the exit status.
  if (const std::optional<std::string> verdict = LineAfter(o.run.out, name + " is not blank: ")) {
    const std::string wanted = std::to_string(truth.notBlank) + " bytes are not 0xFF, the first at address 0x";
    char* end = nullptr;
    // The count is compared as text and the address as a number, so leading zeros or the case of
    // the digits do not matter. For 3 such bytes from 0x1F40 on, the line must go on with "3 bytes
    // are not 0xFF, the first at address 0x" and a number equal to 8000.
    const unsigned long first =
        verdict->starts_with(wanted) ? std::strtoul(verdict->c_str() + wanted.size(), &end, 16) : 0;
    ok &= Check(!truth.blank && verdict->starts_with(wanted) && first == truth.firstNotBlank, step,
                "blank check says " + *verdict + "; " + std::to_string(truth.notBlank) + " bytes are not 0xFF from " +
                    std::to_string(truth.firstNotBlank));
  }
  return ok;
}

bool EmulatedSoak::CheckIdentify(const Observed& o, std::int64_t step) {
  // Identify only reads, so after a failure there is no claim to judge; CompareMemory still shows
  // that nothing was changed.
  if (o.run.status != 0) return true;
  const Bytes& prg = shadow_.Memory(Storage::kPrg);
  const Bytes& chr = shadow_.Memory(Storage::kChr);
  const bool blank = convert::IsBlank(prg);
  const bool saidBlank = HasLine(o.run.out, "PRG: blank, no game on the cartridge");
  if (!Check(saidBlank == blank, step, blank ? "identify named a game on a blank PRG" : "identify found PRG blank",
             true))
    return false;
  if (blank) return true;
  // The expected sizes are worked out from the shadow's memory, not from the game last flashed,
  // which may have been interrupted halfway.
  const convert::GameSizes sizes = SizesOnCartridge(prg, chr);
  bool ok = true;
  for (const auto& [name, size, flash] : {std::tuple{"PRG", sizes.prg, std::span<const std::uint8_t>(prg)},
                                          std::tuple{"CHR", sizes.chr, std::span<const std::uint8_t>(chr)}}) {
    const ops::GameChecksums wanted = ops::ChecksumsOf(name, flash.first(size));
    const std::string part(name);
    const std::optional<std::string> sizeLine = LineAfter(o.run.out, part + ": ");
    ok &= Check(sizeLine && sizeLine->starts_with(std::to_string(size) + " bytes"), step,
                "identify says " + part + ": " + sizeLine.value_or("nothing") + "; the cartridge holds " +
                    std::to_string(size) + " bytes",
                true);
    // A missing line gives an empty optional, which equals no string, so leaving a checksum out
    // fails as a wrong one does.
    ok &= Check(LineAfter(o.run.out, part + " CRC32: ") == wanted.crc32 &&
                    LineAfter(o.run.out, part + " SHA-1: ") == wanted.sha1,
                step, "identify's " + part + " checksums are not the cartridge's", true);
  }
  return ok;
}

// Runs one step and returns false at the first one that fails, after which the shadow can no
// longer be relied on. The order is fixed: describe before the run uses up the plan, check against
// the shadow as it was before, bring the shadow up to date, and compare all of the memory last.
bool EmulatedSoak::Step(std::int64_t step) {
  Drawn drawn = DrawCommand();
  Describe(drawn);
  const Observed observed = RunDrawn(drawn, step);
  const Run& run = observed.run;
  bool ok = CheckAnyRun(observed, step);
  if (!ok) return false;

  const bool exitOk = run.status == 0;
  // No SRAM bank changes without its copy in the vault, as it was before.
  const std::optional<std::string> vault =
      VaultProblem(LinesOf(run.out), shadow_.Memory(Storage::kSram), observed.after.sram,
                   drawn.command == kRestore ? "Step: write SRAM bank" : "");
  // Checked while the shadow still has the old SRAM, the only record of what the copy in the vault
  // should contain. A bank changed without its copy counts as a false success whatever the exit
  // status.
  if (!Check(!vault, step, vault.value_or(""), true)) return false;
  if (drawn.command >= kFlash) return CheckGameRun(drawn, observed, step) && CompareMemory(step);
  const std::string name(TraitsOf(drawn.storage).name);
  const bool erased = HasLine(run.out, name + " Erasing is done.");
  // The cartridge's own count is held against the log: one erase if the line is there, none if
  // not. An erase the program kept quiet about fails here, and so does one it claimed without
  // sending.
  ok &= Check(observed.erasesAfter - observed.erasesBefore == (erased ? 1 : 0), step,
              "erase commands " + std::to_string(observed.erasesAfter - observed.erasesBefore) + " but the log says " +
                  (erased ? "erased" : "not erased"),
              exitOk);
  // Done before CheckWrite, so that the image is programmed over 0xFF bytes there.
  if (erased) shadow_.Erase(drawn.storage, drawn.bank);

  switch (drawn.command) {
    case 0:
      // Ctrl-C's status stands over the verdict.
      ok &= Check(run.status == 130 || exitOk == HasLine(run.out, "Quorvel is present!"), step,
                  "exit status and Detect's line disagree", exitOk);
      break;
    case 1: ok &= CheckRead(drawn, run, step); break;
    case 2: ok &= Check(!exitOk || erased, step, "Erase exited 0 without erasing", true); break;
    case 3: ok &= CheckWrite(drawn, run, erased, step); break;
    default: ok &= CheckVerify(drawn, run, step); break;
  }
  return ok && CompareMemory(step);
}

}  // namespace

bool UnderPreload() { return testing::UnderUmockdevPreload(); }

// Starts this same program again with the given arguments as a child of umockdev-wrapper, and
// passes its exit status on. A child ended by a signal has no exit status and gives 1.
int RunUnderWrapper(const std::vector<std::string>& args) {
  std::error_code error;
  // The link leads to the running executable whatever name or folder it was started from. A
  // failure is kept in error and tested before the spawn.
  std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::string wrapper = QUORVEL_UMOCKDEV_WRAPPER;
  std::vector<std::string> words = args;
  std::vector<char*> command = {wrapper.data(), self.data()};
  for (std::string& word : words) command.push_back(word.data());
  command.push_back(nullptr);
  pid_t pid = -1;
  if (error || posix_spawn(&pid, command[0], nullptr, nullptr, command.data(), environ) != 0) {
    std::fprintf(stderr, "quorvel-soak: cannot start %s\n", command[0]);
    return 1;
  }
  int status = 0;
  // A signal that interrupts the wait is no end of the child, so the wait is taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

namespace {

// The descriptors open once those of the program that just ended are gone,
// or, after a wait, those open then. Each run of the program is a connection
// to umockdev's thread in this process, whose end of it that thread closes
// when it sees the program gone: a moment after the exit status came back,
// at times. A descriptor left open stays past the wait.
int DescriptorsAfterTheProgram(int atTheStart) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  int open = OpenDescriptors();
  // Fewer descriptors than at the start are waited out too, not only more. The usual case returns
  // at once; a real leak costs the full 5 seconds and ends the soak.
  while (open != atTheStart && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = OpenDescriptors();
  }
  return open;
}

}  // namespace

// Runs the steps until one fails or leaves a descriptor open. It stops there because later steps
// would start from a state nobody has accounted for, and the first problem is the one to
// reproduce.
Tally RunEmulatedSoak(std::uint64_t seed, std::int64_t operations, const std::string& cliPath, bool trace,
                      bool powerCycle) {
  Tally tally;
  {
    // Counted with the testbed in place: umockdev and GLib keep descriptors
    // and threads of their own for as long as the process lives.
    EmulatedSoak soak(seed, cliPath, trace, powerCycle, tally);
    const int descriptorsBefore = OpenDescriptors();
    const int threadsWithTestbed = Threads();
    bool failed = false;
    for (std::int64_t step = 0; step < operations && !failed; ++step) {
      failed = !soak.Step(step);
      // After a failed step the baseline is used in place of a new count, which skips the wait and
      // keeps one failure from being reported as a leak as well.
      const int descriptorsAfter = failed ? descriptorsBefore : DescriptorsAfterTheProgram(descriptorsBefore);
      if (descriptorsAfter != descriptorsBefore) {
        ++tally.leaks;
        tally.problems.push_back(Reproduce(seed, step,
                                           "file descriptors: " + std::to_string(descriptorsAfter) + " after it, " +
                                               std::to_string(descriptorsBefore) + " at the start"));
        failed = true;
      }
      // Steps count from 0, so step 99 reports 100 operations and step 199 reports 200.
      if (step % 100 == 99)
        std::fprintf(stderr, "soak: %lld operations through the emulated cartridge\n",
                     static_cast<long long>(step) + 1);
    }
    // Compared while the soak still lives, because the count at the start was also taken with the
    // testbed in place. It is made once, at the end, so it cannot name the step that left a thread
    // behind.
    if (Threads() != threadsWithTestbed) {
      ++tally.leaks;
      tally.problems.push_back("threads: " + std::to_string(Threads()) + " at the end, " +
                               std::to_string(threadsWithTestbed) + " at the start");
    }
  }
  return tally;
}

}  // namespace quorvel::soak
