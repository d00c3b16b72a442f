// --all: one command on every attached cartridge at once. Each cartridge is
// served by a thread of its own, through its own platform, link, terminal host
// and operations; what the threads share is the console (one mutex around
// every line and the progress line) and the interrupt flag, which they only
// read. Each platform keeps its own USB state (a libusb context of its own),
// so that no cartridge's transfers wait on another's.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"
#include "cli/progress_meter.h"
#include "ops/progress.h"

namespace quorvel::cli {

// The name of a file for one cartridge of several: the tag goes before the
// extension of the last path element ("out/Dump PRG.bin" and "QV0001" give
// "out/Dump PRG QV0001.bin"; "save" gives "save QV0001"). An empty tag leaves
// the name as it is.
std::string TaggedFileName(const std::string& name, const std::string& tag);

// How far one cartridge's command got, from the progress its operations
// report.
class CartridgeTally {
 public:
  using Clock = std::chrono::steady_clock;

  // A phase starts when the progress says nothing is done yet; the bytes of
  // the transfer phase before it stay counted.
  void Update(const ops::Progress& progress, Clock::time_point now);
  void Finish() { finished_ = true; }
  bool Finished() const { return finished_; }
  // Bytes moved over every transfer phase so far (erase waits move none).
  std::int64_t Bytes() const { return bytesBefore_ + (IsTransfer() ? current_.done : 0); }
  // Of the phase under way: an erase wait's length less the time waited; a
  // transfer's time so far scaled to the bytes still to go. Nothing before
  // the first bytes of a transfer, and once finished.
  std::optional<double> SecondsLeft(Clock::time_point now) const;

 private:
  bool IsTransfer() const { return started_ && current_.phase != ops::Phase::kErasing; }

  bool started_ = false;
  bool finished_ = false;
  ops::Progress current_;
  Clock::time_point phaseStart_;
  std::int64_t bytesBefore_ = 0;
};

// The one progress line of many cartridges: how many have finished, the bytes
// moved by all, and the time left of the slowest ("1/3 done  3145728 bytes
// 0:41 left").
std::string FleetProgressLine(std::span<const CartridgeTally> tallies, CartridgeTally::Clock::time_point now);

// The table that closes a run: serial number, outcome, bytes, CRC32 (each
// checksum of the report, joined by '/'; "-" for none) and seconds, one row
// per cartridge under a header row.
std::string FleetTable(std::span<const CommandReport> reports);

// The shared terminal of the threads: whole lines, one at a time, and the
// progress line below them on the error stream when it is a terminal.
class FleetConsole {
 public:
  FleetConsole(std::FILE* progressStream, bool drawProgress) : line_(progressStream), drawProgress_(drawProgress) {}

  // Writes the line and a newline to stream, the progress line moved out of
  // its way.
  void Line(std::FILE* stream, std::string_view line);
  // Draws the progress line over the one shown (a terminal only).
  void DrawProgress(const std::string& line);
  void ClearProgress();

 private:
  std::mutex mutex_;
  ProgressLine line_;
  bool drawProgress_;
};

// Runs command on every attached cartridge, each on a thread of its own, and
// waits for all of them; a cartridge that fails or is unplugged ends its own
// thread only, Ctrl-C (the environment's interrupt) stops them all. Each
// thread's command sees the arguments with --device set to its cartridge and
// -o FILE tagged with its serial number, and a run whose output and error
// streams prefix each line with "[SERIAL] " on their way to run.out and
// run.err. While they run, run.err carries the progress line (when
// run.progress); then the closing table goes to run.out. reports receives one
// report per cartridge, in the platform's order, each begun as a copy of
// first (which names the command). Returns kExitOk only when every
// cartridge's command did; kExitFailed when none is attached.
int RunFleet(const Arguments& args, const CommandRun& run, CommandHandler command, const CommandReport& first,
             std::vector<CommandReport>& reports);

}  // namespace quorvel::cli
