// What the process gives quorvel-cli, and what one run of a command adds to
// it. The shipped program passes the system's USB platform, its standard
// streams and the system's environment (clock, time, data folder); the tests
// pass the simulated cartridge, files of their own and an environment whose
// clock and folder they set themselves.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/usb/pipe_platform.h"
#include "ops/process_environment.h"
#include "ops/progress.h"

namespace quorvel::cli {

// Built once per process and never changed while a command runs: the threads
// of --all read it side by side.
struct Environment {
  using Clock = ops::ProcessEnvironment::Clock;

  // Called by each command that needs the cartridge (once per cartridge under
  // --all), never by the others.
  std::function<std::unique_ptr<usb::PipePlatform>()> makePlatform;
  std::FILE* out = stdout;  // the log lines, and what help, version and info print
  std::FILE* err = stderr;  // usage errors, refusals, the progress line
  bool progress = false;    // draw the progress line on err (a terminal)
  // Set when the user pressed Ctrl-C (see interrupt.h); null: never.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  // The clock, the sleep, the time of day, the date stamp and the data
  // folder (the save vault, the flash records, the kept DATs); never null,
  // and it outlives every command.
  const ops::ProcessEnvironment* process = &ops::TheSystemEnvironment();

  // True once the user pressed Ctrl-C.
  bool Interrupted() const { return interrupted != nullptr && *interrupted != 0; }
  Clock::time_point Now() const { return process->Now(); }
  // A one-second sleep that an interrupt cuts short.
  void SleepOneSecond() const {
    process->SleepOneSecond([this] { return Interrupted(); });
  }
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
