// What the process gives quorvel-cli, and what one run of a command adds to
// it. The shipped program passes the system's USB platform, its standard
// streams and the real clock; the tests pass the simulated cartridge, files
// of their own and clocks they move themselves.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/usb/pipe_platform.h"
#include "ops/progress.h"

namespace quorvel::cli {

// Built once per process and never changed while a command runs: the threads
// of --all read it side by side. An empty hook stands for the real thing.
struct Environment {
  using Clock = std::chrono::steady_clock;

  // Called by each command that needs the cartridge (once per cartridge under
  // --all), never by the others.
  std::function<std::unique_ptr<usb::PipePlatform>()> makePlatform;
  std::FILE* out = stdout;  // the log lines, and what help, version and info print
  std::FILE* err = stderr;  // usage errors, refusals, the progress line
  bool progress = false;    // draw the progress line on err (a terminal)
  // Set when the user pressed Ctrl-C (see interrupt.h); null: never.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  // Empty: a real one-second sleep that an interrupt cuts short.
  std::function<void()> sleepOneSecond;
  // Empty: the steady clock, which times the progress line and the report.
  std::function<Clock::time_point()> clock;
  // Empty: the current time in the locale's long time format.
  std::function<std::string()> timeOfDay;
  // Empty: the local date and time as "YYYY-MM-DD HH-MM-SS", which names a
  // saves backup.
  std::function<std::string()> dateTimeStamp;
  // The save vault's folder; nothing: the platform's (VaultFolder()).
  std::optional<std::string> vaultFolder;
  // The folder of the flash records; nothing: the platform's
  // (FlashRecordFolder()).
  std::optional<std::string> flashedFolder;

  // True once the user pressed Ctrl-C.
  bool Interrupted() const { return interrupted != nullptr && *interrupted != 0; }
  Clock::time_point Now() const { return clock ? clock() : Clock::now(); }
  void SleepOneSecond() const;
  std::string TimeOfDay() const;
  std::string DateTimeStamp() const;
};

// One run of a command: on the one cartridge it uses, or on one of several
// under --all. Its streams are the environment's, but for the log under
// --json (standard error, as standard output carries the report) and under
// --all (pipes that put the cartridge's serial number before each line).
struct CommandRun {
  const Environment& env;
  std::FILE* out;  // the log lines, and what help, version and info print
  std::FILE* err;  // refusals, the progress line
  bool progress;   // draw the progress line on err
  // Set for one cartridge of several (--all): told of each phase's start (with
  // nothing done) and of every progress report, on the thread that runs the
  // operations, so that one line can show them all.
  std::function<void(const ops::Progress& progress)> onProgress;
  // Set for one cartridge of several (--all): its name as its files spell it
  // (ops::VaultSerialOf, as in the save vault), which goes into the name of
  // a file the command names itself ("Dump PRG QV0001.bin").
  std::string fileTag;
};

}  // namespace quorvel::cli
