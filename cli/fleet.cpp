/*
 * Runs one command on several cartridges at the same time and merges what they print into one
 * console. RunFleet lists the cartridges, starts ServeCartridge once for each and redraws the
 * progress line until every tally is finished, then joins the threads and prints the table. A
 * command writes to pipes whose reader threads hand whole lines to FleetConsole, while its
 * progress callback updates its tally under the FleetState mutex. The reports need no lock: each
 * thread fills its own element, and RunFleet reads them only after the joins.
 */
#include "cli/fleet.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "cli/device_choice.h"
#include "cli/exit_codes.h"
#include "cli/json_report.h"
#include "convert/printable.h"
#include "link/cart_link.h"
#include "ops/cart_operations.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel::cli {

using link::CartLink;
using ops::kNotFoundLine;
using ops::Phase;
using ops::Progress;

using convert::Printable;

namespace {

// What a command writes to a stream, as whole lines on the console, each
// prefixed: the write end of a pipe is the command's FILE*, and a thread of
// its own reads the other end. Every stream function works on it as on a
// terminal, so that the commands need no other output than the one they have.
class PrefixedStream {
 public:
  PrefixedStream(FleetConsole& console, std::FILE* target, std::string prefix)
      : console_(console), target_(target), prefix_(std::move(prefix)) {
    int ends[2] = {-1, -1};
#ifdef _WIN32
    // Binary mode keeps '\n' from becoming "\r\n", which would leave a '\r' at the end of each
    // line that Pump cuts.
    if (_pipe(ends, 65536, _O_BINARY) != 0) return;
    write_ = _fdopen(ends[1], "wb");
    if (write_ == nullptr) _close(ends[1]);
#else
    if (pipe(ends) != 0) return;
    write_ = fdopen(ends[1], "wb");
    if (write_ == nullptr) close(ends[1]);
#endif
    // With no reader thread to do it, the read end is closed here; file() stays null, which
    // ServeCartridge checks for.
    if (write_ == nullptr) {
      CloseFd(ends[0]);
      return;
    }
    // Started last, once write_ is set; from here on Pump owns the read end and closes it.
    reader_ = std::thread([this, fd = ends[0]] { Pump(fd); });
  }
  ~PrefixedStream() { Close(); }
  // The reader thread holds this object's address, so the object must stay where it is.
  PrefixedStream(const PrefixedStream&) = delete;
  PrefixedStream& operator=(const PrefixedStream&) = delete;

  // The stream to give the command; null when no pipe could be made.
  std::FILE* file() const { return write_; }

  // Ends the stream and waits until its last line is on the console.
  void Close() {
    // Closing comes before the join: it flushes what is buffered and ends the pipe, and without
    // that end Pump would go on reading and the join would never return. A second call finds
    // nothing left to do.
    if (write_ != nullptr) std::fclose(write_);
    write_ = nullptr;
    if (reader_.joinable()) reader_.join();
  }

 private:
  static void CloseFd(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
  }

  static long ReadFd(int fd, char* buffer, unsigned size) {
#ifdef _WIN32
    return _read(fd, buffer, size);
#else
    return static_cast<long>(read(fd, buffer, size));
#endif
  }

  void Pump(int fd) {
    std::string pending;
    char buffer[4096];
    long got = 0;
    // A read may stop in the middle of a line, so the rest waits in pending: "ab\ncd" emits "ab"
    // and keeps "cd", and a following "e\n" then emits "cde".
    while ((got = ReadFd(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        Emit(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
    }
    // A last line without a newline still goes out.
    if (!pending.empty()) Emit(pending);
    CloseFd(fd);
  }

  // The blank lines that end each operation's log separate nothing once the
  // cartridges' lines interleave; they are left out.
  void Emit(std::string_view line) {
    if (!line.empty()) console_.Line(target_, prefix_ + std::string(line));
  }

  FleetConsole& console_;
  std::FILE* target_;
  std::string prefix_;
  std::FILE* write_ = nullptr;
  std::thread reader_;
};

// An error kind wins over the exit status, so the table shows "blank" or "dat" rather than a bare
// "failed".
std::string OutcomeText(const CommandReport& report) {
  if (!report.errorKind.empty()) return report.errorKind;
  return report.exitStatus == kExitOk ? "done" : "failed";
}

std::string Crc32Text(const CommandReport& report) {
  std::string text;
  for (const ChecksumReport& sums : report.checksums) text += (text.empty() ? "" : "/") + sums.crc32;
  return text.empty() ? "-" : text;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// Where the threads meet: each cartridge's tally, under one mutex, and the
// signal that one more has finished.
struct FleetState {
  // Guards the tallies. The vector gets its size before the first thread starts and keeps it, so
  // each thread can rely on its index.
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<CartridgeTally> tallies;
};

// One cartridge's thread: the command as RunCli runs it, on this cartridge
// only, with its lines prefixed by the serial number.
void ServeCartridge(const Arguments& args, const CommandRun& run, const AttachedCartridge& cart, CommandHandler command,
                    FleetConsole& console, FleetState& state, std::size_t index, CommandReport& report) {
  const Environment& env = run.env;
  const std::string serial = Printable(cart.serial);
  const auto start = env.Now();
  report.device = cart.serial;
  int status = kExitFailed;
  {
    PrefixedStream out(console, run.out, "[" + serial + "] ");
    PrefixedStream err(console, run.err, "[" + serial + "] ");
    if (out.file() == nullptr || err.file() == nullptr) {
      report.errorKind = "output";
      report.errorText = "quorvel-cli: cannot make the output of cartridge " + serial;
      console.Line(run.err, report.errorText);
    } else {
      Arguments one = args;
      one.all = false;
      // The path rather than the serial number: two cartridges may both be listed as "-", and
      // ChooseCartridge would give the first of them to both threads.
      one.device = cart.path;
      // Called on this cartridge's thread while RunFleet reads the same tallies to draw, hence the
      // lock.
      const auto onProgress = [&state, &env, index](const Progress& progress) {
        const auto now = env.Now();
        const std::lock_guard lock(state.mutex);
        state.tallies[index].Update(progress, now);
      };
      const CommandRun mine{env, out.file(), err.file(), false, onProgress, cart.fileName};
      // Only the output name is tagged here. RunDump tags args.file itself from fileTag, so
      // tagging that here too would put the tag in twice.
      if (one.output) one.output = TaggedFileName(*one.output, mine.fileTag);
      try {
        status = command(one, mine, report);
      } catch (const std::exception& error) {
        // An exception that left the thread's function would end the whole process, so it becomes
        // this cartridge's failure, printed while its error stream is still open.
        report.errorKind = "failed";
        report.errorText = std::string("quorvel-cli: ") + error.what();
        std::fprintf(mine.err, "%s\n", report.errorText.c_str());
      }
    }
  }  // both streams closed: every line of this cartridge is out
  report.exitStatus = SettleReport(report, status, env.Interrupted());
  // Counts the wait for both streams to drain as well, since they closed above.
  report.seconds = std::chrono::duration<double>(env.Now() - start).count();
  const std::lock_guard lock(state.mutex);
  // Comes last, when the report is complete. Holding the mutex keeps the signal from falling
  // between RunFleet's check of the tallies and its wait.
  state.tallies[index].Finish();
  state.finished.notify_all();
}

}  // namespace

std::string TaggedFileName(const std::string& name, const std::string& tag) {
  if (tag.empty()) return name;
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The dot must lie past the first character of the last path element: in "my.dir/save" it
  // belongs to the folder, so the tag goes at the end, while "a.tar.gz" is split at its last dot.
  const std::size_t dot = name.rfind('.');
  // A dot that starts the file's name (".srm") is no extension's.
  if (dot == std::string::npos || dot <= base) return name + " " + tag;
  return name.substr(0, dot) + " " + tag + name.substr(dot);
}

void CartridgeTally::Update(const Progress& progress, Clock::time_point now) {
  // A change of phase, a count that falls or a transfer at zero starts a new phase. Erase reports
  // at zero are excepted, as they would otherwise restart the clock that SecondsLeft measures the
  // wait by.
  const bool newPhase = !started_ || progress.phase != current_.phase || progress.done < current_.done ||
                        (progress.done == 0 && progress.phase != Phase::kErasing);
  if (newPhase) {
    // Must run before current_ is replaced, because Bytes() still adds the old phase's count:
    // after 100 bytes read, a write starting at 0 leaves 100 here.
    bytesBefore_ = Bytes();
    phaseStart_ = now;
  }
  started_ = true;
  current_ = progress;
}

std::optional<double> CartridgeTally::SecondsLeft(Clock::time_point now) const {
  if (!started_ || finished_) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
  // An erase's total is taken as seconds: 40 with 15 elapsed leaves 25, and an overrun gives 0
  // rather than a negative time.
  if (current_.phase == Phase::kErasing) return std::max(0.0, static_cast<double>(current_.total) - elapsed);
  if (current_.done <= 0 || current_.total <= 0) return std::nullopt;
  // At the average speed so far: 1000 of 4000 bytes in 2 seconds leaves 2 * 3000 / 1000 = 6
  // seconds.
  return elapsed * static_cast<double>(current_.total - current_.done) / static_cast<double>(current_.done);
}

std::string FleetProgressLine(std::span<const CartridgeTally> tallies, CartridgeTally::Clock::time_point now) {
  std::size_t finished = 0;
  std::int64_t bytes = 0;
  std::optional<double> slowest;
  for (const CartridgeTally& tally : tallies) {
    if (tally.Finished()) ++finished;
    bytes += tally.Bytes();
    // The cartridges run side by side, so the longest time left counts, not the sum. Finished ones
    // give no time but keep their bytes in the total.
    if (const std::optional<double> left = tally.SecondsLeft(now)) slowest = std::max(slowest.value_or(0.0), *left);
  }
  std::string line =
      std::to_string(finished) + "/" + std::to_string(tallies.size()) + " done  " + std::to_string(bytes) + " bytes";
  if (slowest) line += "  " + DurationText(*slowest) + " left";
  return line;
}

std::string FleetTable(std::span<const CommandReport> reports) {
  const std::vector<std::string> header = {"Serial", "Outcome", "Bytes", "CRC32", "Seconds"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const CommandReport& report : reports) {
    rows.push_back({Printable(report.device.value_or("-")), OutcomeText(report), std::to_string(report.bytes),
                    Crc32Text(report), SecondsText(report.seconds)});
  }
  // Each column is as wide as its longest cell, header included; every row must have as many cells
  // as the header, which sizes this vector.
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  // Numbers line up on the right, words on the left.
  const auto rightAligned = [](std::size_t column) { return column == 2 || column == 4; };
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += rightAligned(i) ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    text += line + "\n";
  }
  return text;
}

void FleetConsole::Line(std::FILE* stream, std::string_view line) {
  const std::lock_guard lock(mutex_);
  // The progress line stays away until RunFleet's next redraw.
  line_.Clear();
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void FleetConsole::DrawProgress(const std::string& line) {
  // Read without the lock, as it is set in the constructor and not changed afterwards.
  if (!drawProgress_) return;
  const std::lock_guard lock(mutex_);
  line_.Draw(line);
}

void FleetConsole::ClearProgress() {
  const std::lock_guard lock(mutex_);
  line_.Clear();
}

int RunFleet(const Arguments& args, const CommandRun& run, CommandHandler command, const CommandReport& first,
             std::vector<CommandReport>& reports) {
  std::vector<AttachedCartridge> carts;
  {
    // This platform serves the listing only and is gone before the threads start; the cartridges'
    // descriptions are copies that outlive it.
    const std::unique_ptr<usb::PipePlatform> platform = run.env.makePlatform();
    CartLink link(*platform);
    carts = DescribeCartridges(link.ListCartDevices());
  }
  // Sized once, before the threads take references to its elements; growing it later would leave
  // them dangling.
  reports.assign(carts.size(), first);
  if (carts.empty()) {
    std::fprintf(run.out, "%s\n\n", std::string(kNotFoundLine).c_str());
    std::fflush(run.out);
    return kExitFailed;
  }

  FleetConsole console(run.err, run.progress);
  FleetState state;
  state.tallies.resize(carts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < carts.size(); ++i) {
    threads.emplace_back(ServeCartridge, std::cref(args), std::cref(run), std::cref(carts[i]), command,
                         std::ref(console), std::ref(state), i, std::ref(reports[i]));
  }
  {
    std::unique_lock lock(state.mutex);
    const auto allFinished = [&state] {
      return std::all_of(state.tallies.begin(), state.tallies.end(),
                         [](const CartridgeTally& tally) { return tally.Finished(); });
    };
    // A timeout with cartridges still running enters the body, so the line is redrawn once per
    // interval; a single cartridge finishing does not cut the wait short.
    while (!state.finished.wait_for(lock, ProgressMeter::kRedrawInterval, allFinished)) {
      const std::string line = FleetProgressLine(state.tallies, run.env.Now());
      // Drawing happens without the state's mutex, so that a slow terminal does not hold up the
      // progress callbacks.
      lock.unlock();
      console.DrawProgress(line);
      lock.lock();
    }
  }
  // The threads refer to locals of this function, so it must not return before they have ended.
  for (std::thread& thread : threads) thread.join();
  console.ClearProgress();

  std::fputs(FleetTable(reports).c_str(), run.out);
  std::fflush(run.out);
  // Any other status, an interrupt's 130 included, makes the whole run kExitFailed; the table and
  // the reports tell the cartridges apart.
  const bool allDone = std::all_of(reports.begin(), reports.end(),
                                   [](const CommandReport& report) { return report.exitStatus == kExitOk; });
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace quorvel::cli
