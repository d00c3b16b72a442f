// quorvel-bench-win32.exe: an 8 MiB PRG dump and an 8 MiB PRG write through
// the real Win32 window (its Read and Write handlers, with the window shown
// and its messages pumped) against an instantly answering simulated
// cartridge, side by side with the link loop of the same transfers and file
// writes. What the window adds per block is the cost of its host: the phase
// and progress calls, the pump, the bar and the status text. Then the
// longest time the window takes to react to a message during a PRG erase's
// wait.
//
// Usage: quorvel-bench-win32 [rounds]   (default 5; the median is reported)
// Runs on Windows or under Wine (scripts/run-benchmark-windows).
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/link_loop.h"
#include "bench/reaction_probe.h"
#include "testing/simulated_cartridge.h"
#include "win32/main_window.h"

namespace quorvel::bench {
namespace {

// One look at the empty message queue, in microseconds: a pump outside an
// operation always looks. Under Wine each look is a round trip to its server,
// which is why the window's pump looks at most once per
// MainWindow::kQueueLookIntervalUs while an operation runs, not before every
// block.
double QueueLookMicroseconds(win32::MainWindow& window, int rounds) {
  std::vector<double> lookSeconds;
  for (int round = 0; round < rounds; ++round) {
    const double start = Now();
    for (int block = 0; block < kFlashBlocks; ++block) window.Presenter().PumpMessages();
    lookSeconds.push_back(Now() - start);
  }
  return Median(lookSeconds) * 1e6 / kFlashBlocks;
}

// The log's whole text.
std::wstring LogText(win32::MainWindow& window) {
  const int logLength = GetWindowTextLengthW(window.Find(ui::kLog));
  std::wstring log(static_cast<std::size_t>(logLength) + 1, L'\0');
  log.resize(static_cast<std::size_t>(GetWindowTextW(window.Find(ui::kLog), log.data(), logLength + 1)));
  return log;
}

bool LogHas(win32::MainWindow& window, const wchar_t* line) { return LogText(window).find(line) != std::wstring::npos; }

// Whether the log shows each of the window's operations run to its end, once
// a round.
bool LogShowsEveryRound(win32::MainWindow& window, int rounds) {
  const std::wstring log = LogText(window);
  const auto count = [&log](const wchar_t* line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::wstring::npos; at = log.find(line, at + 1)) ++n;
    return static_cast<int>(n);
  };
  return count(L"Read size 8388608 is done.") == rounds && count(L"Write size 8388608 is done.") == rounds;
}

// Seconds of a PRG erase's wait during which messages are posted; Cancel
// then ends the wait after the second under way.
constexpr double kProbeSeconds = 3.5;
constexpr UINT kProbeMessage = WM_APP;

// The probe that the probe window tells, while it runs.
ReactionProbe*& ActiveProbe() {
  static ReactionProbe* probe = nullptr;
  return probe;
}

// A message-only window of the window's thread: the window's pump dispatches
// what is posted to it, and it tells the probe when.
LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kProbeMessage || ActiveProbe() == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  ActiveProbe()->Handled(std::bit_cast<double>(static_cast<std::int64_t>(lParam)));
  return 0;
}

// The longest time from a message posted during a PRG erase's wait to its
// handling, in milliseconds, and how many were handled.
struct EraseReaction {
  double longestMs;
  int reactions;
};

EraseReaction ReactionDuringErase(win32::MainWindow& window) {
  WNDCLASSW probeClass{};
  probeClass.lpfnWndProc = ProbeProc;
  probeClass.hInstance = GetModuleHandleW(nullptr);
  probeClass.lpszClassName = L"QuorvelReactionProbe";
  RegisterClassW(&probeClass);
  HWND target = CreateWindowExW(0, probeClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                probeClass.hInstance, nullptr);
  ReactionProbe probe;
  ActiveProbe() = &probe;
  HWND cancel = window.Find(ui::kCancelButton);
  probe.Start(
      [target](double postedAt) {
        PostMessageW(target, kProbeMessage, 0, static_cast<LPARAM>(std::bit_cast<std::int64_t>(postedAt)));
      },
      [cancel] { PostMessageW(cancel, BM_CLICK, 0, 0); }, kProbeSeconds);
  window.Presenter().OnErase();
  probe.Join();
  window.Presenter().PumpMessages();  // the messages posted as the erase ended
  DestroyWindow(target);
  ActiveProbe() = nullptr;
  return {probe.LongestMs(), probe.Reactions()};
}

int Main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-bench-win32";
  std::filesystem::create_directories(dir);
  const std::string dumpPath = (dir / "dump.bin").string();
  const std::string imagePath = (dir / "image.bin").string();
  MakeImage(imagePath, link::kFlashSize);

  testing::SimulatedCartridge sim;
  sim.recordTransfers = false;
  win32::MainWindow window(sim);
  window.SaveDialog().standIn = [&](const std::wstring&) { return std::optional(win32::Wide(dumpPath)); };
  window.OpenDialog().standIn = [&](const std::wstring&) { return std::optional(win32::Wide(imagePath)); };
  SendMessageW(window.Find(ui::kEraseOnWritingBox), BM_SETCHECK, BST_UNCHECKED, 0);  // a write without its erase wait
  window.Show();
  window.Presenter().PumpMessages();

  // A second link for the link loop, so that the window's link is untouched.
  link::CartLink loopLink(sim);

  // The window's steps are checked by their log lines below.
  const std::vector<std::function<bool()>> steps = {
      [&] { return window.Presenter().OnRead(), true; },
      [&] { return LinkLoopDump(loopLink, dumpPath); },
      [&] { return window.Presenter().OnWrite(), true; },
      [&] { return LinkLoopWrite(loopLink, imagePath); },
  };
  bool complete = true;
  std::vector<std::vector<double>> seconds(steps.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::filesystem::remove(dumpPath);  // untimed: no step truncates another's dump
      const double start = Now();
      complete = steps[i]() && complete;
      seconds[i].push_back(Now() - start);
      window.Presenter().PumpMessages();  // the frame the window still owes
    }
  }
  std::vector<double> us;
  us.reserve(seconds.size());
  for (const auto& s : seconds) us.push_back(Median(s) * 1e6 / kFlashBlocks);

  const double lookUs = QueueLookMicroseconds(window, rounds);
  // The log tells whether the window's operations ran to their ends.
  complete = complete && LogShowsEveryRound(window, rounds);

  std::printf("Win32 window, 8 MiB PRG, %d blocks, median of %d rounds, microseconds per block\n", kFlashBlocks,
              rounds);
  std::printf("  read:  (b) window %.3f   (c) link loop %.3f   b-c %+.3f   b/c %.3f\n", us[0], us[1], us[0] - us[1],
              us[0] / us[1]);
  std::printf("  write: (b) window %.3f   (c) link loop %.3f   b-c %+.3f   b/c %.3f\n", us[2], us[3], us[2] - us[3],
              us[2] / us[3]);
  std::printf("  one look at the empty message queue: %.3f (during an operation at most every %lld us)\n", lookUs,
              static_cast<long long>(win32::MainWindow::kQueueLookIntervalUs));
  const bool ok = us[0] - us[1] <= 10.0 && us[2] - us[3] <= 10.0;
  std::printf("target b-c <= 10 us per block: %s\n", ok ? "met" : "NOT met");
  std::filesystem::remove_all(dir);

  const EraseReaction erase = ReactionDuringErase(window);
  complete = complete && LogHas(window, L"PRG Erasing is done.");
  std::printf("  longest time to a reaction during an erase: %.1f ms (%d messages over %.1f s of the wait)\n",
              erase.longestMs, erase.reactions, kProbeSeconds);
  std::printf("target reaction <= 50 ms: %s\n", erase.longestMs <= 50.0 ? "met" : "NOT met");
  if (!complete) {
    std::fprintf(stderr, "quorvel-bench-win32: a step did not complete\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  try {
    return quorvel::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel-bench-win32: %s\n", error.what());
    return 1;
  }
}
