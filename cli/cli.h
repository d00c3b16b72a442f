// quorvel-cli as a library: the commands over the operations and converters,
// run against whatever platform and terminal the caller provides. The
// shipped program passes the system's USB platform; the tests pass the
// simulated cartridge.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/exit_codes.h"
#include "link/usb/pipe_platform.h"
#include "ops/progress.h"

namespace quorvel::cli {

struct CliContext {
  // Called once by a command that needs the cartridge, never by the others.
  std::function<std::unique_ptr<usb::PipePlatform>()> makePlatform;
  std::FILE* out = stdout;  // the log lines, and what help, version and info print
  std::FILE* err = stderr;  // usage errors, refusals, the progress line
  bool progress = false;    // draw the progress line on err (a terminal)
  // Set when the user pressed Ctrl-C (see interrupt.h); null: never.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  // Empty: a real one-second sleep that an interrupt cuts short.
  std::function<void()> sleepOneSecond;
  // Empty: the steady clock, which times the progress line.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Empty: the current time in the locale's long time format.
  std::function<std::string()> timeOfDay;
  // Empty: the local date and time as "YYYY-MM-DD HH-MM-SS", which names a
  // saves backup.
  std::function<std::string()> dateTimeStamp;
  // Set for one cartridge of several (--all): told of each phase's start (with
  // nothing done) and of every progress report, on the thread that runs the
  // operations, so that one line can show them all.
  std::function<void(const Progress& progress)> onProgress;
  // Set for one cartridge of several (--all): its serial number, which goes
  // into the name of a file the command names itself ("Dump PRG QV0001.bin").
  std::string fileTag;
  // The save vault's folder; nothing: the platform's (VaultFolder()).
  std::optional<std::string> vaultFolder;
};

// Runs the command named by words (the arguments after the program's name)
// and returns the exit status: kExitOk, kExitFailed, kExitUsage, or
// kExitInterrupted when an interrupt arrived and the command did not do all
// its work (an interrupt after the work was done, the file in place, leaves
// the command's success as it is).
int RunCli(std::span<const std::string> words, CliContext& context);

}  // namespace quorvel::cli
