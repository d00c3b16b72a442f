// quorvel-bench-window: an 8 MiB PRG dump and an 8 MiB PRG write through the
// real window (its Read and Write buttons' handlers, with the window shown and
// repainting) against an instantly answering simulated cartridge, side by side
// with the link loop of the same transfers and file writes; then the longest
// time the window takes to react to an event during a PRG erase's wait.
//
// Usage: quorvel-bench-window [rounds]   (default 5; the median is reported)
// Run it offscreen (QT_QPA_PLATFORM=offscreen) and under xvfb-run.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/window_look.h"
#include "bench/link_loop.h"
#include "bench/reaction_probe.h"
#include "testing/simulated_cartridge.h"

namespace quorvel::bench {
namespace {

// Seconds of a PRG erase's wait during which events are posted; Cancel then
// ends the wait after the second under way.
constexpr double kProbeSeconds = 3.5;

// The longest time from an event posted during a PRG erase's wait to its
// handling, and whether the erase logged its closing line.
struct EraseReaction {
  double longestMs;
  int reactions;
  bool erased;
};

EraseReaction ReactionDuringErase(app::MainWindow& window) {
  ReactionProbe probe;
  probe.Start(
      [&](double postedAt) {
        QMetaObject::invokeMethod(
            &window, [&probe, postedAt] { probe.Handled(postedAt); }, Qt::QueuedConnection);
      },
      [&] {
        QMetaObject::invokeMethod(
            &window, [&] { window.findChild<QAbstractButton*>(app::look::FromView(ui::kCancelButton))->click(); },
            Qt::QueuedConnection);
      },
      kProbeSeconds);
  window.Presenter().OnErase();
  probe.Join();
  QApplication::processEvents();  // the events posted as the erase ended
  const bool erased = window.findChild<QPlainTextEdit*>(app::look::FromView(ui::kLog))
                          ->toPlainText()
                          .contains(QStringLiteral("PRG Erasing is done."));
  return {probe.LongestMs(), probe.Reactions(), erased};
}

int Main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-bench-window";
  std::filesystem::create_directories(dir);
  const QString dumpPath = QString::fromStdString((dir / "dump.bin").string());
  const std::string imagePath = (dir / "image.bin").string();
  MakeImage(imagePath, link::kFlashSize);

  testing::SimulatedCartridge sim;
  sim.recordTransfers = false;
  app::MainWindow window(sim);
  window.findChild<app::FileDialog*>(QStringLiteral("SaveDialog1"))->standIn = [&](const QString&) {
    return std::optional<QString>(dumpPath);
  };
  window.findChild<app::FileDialog*>(QStringLiteral("OpenDialog1"))->standIn = [&](const QString&) {
    return std::optional<QString>(QString::fromStdString(imagePath));
  };
  window.findChild<QCheckBox*>(app::look::FromView(ui::kEraseOnWritingBox))->setChecked(false);
  window.show();
  QApplication::processEvents();

  // A second link for the link loop, so that the window's link is untouched.
  link::CartLink loopLink(sim);

  std::vector<std::function<void()>> steps = {
      [&] { window.Presenter().OnRead(); },
      [&] { LinkLoopDump(loopLink, dumpPath.toStdString()); },
      [&] { window.Presenter().OnWrite(); },
      [&] { LinkLoopWrite(loopLink, imagePath); },
  };
  std::vector<std::vector<double>> seconds(steps.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::filesystem::remove(dumpPath.toStdString());  // untimed: no step truncates another's dump
      const double start = Now();
      steps[i]();
      seconds[i].push_back(Now() - start);
      QApplication::processEvents();  // the frame the window still owes
    }
  }
  std::vector<double> us;
  us.reserve(seconds.size());
  for (const auto& s : seconds) us.push_back(Median(s) * 1e6 / kFlashBlocks);

  std::printf("window on %s, 8 MiB PRG, %d blocks, median of %d rounds, microseconds per block\n",
              qPrintable(QApplication::platformName()), kFlashBlocks, rounds);
  std::printf("  read:  (b) window %.3f   (c) link loop %.3f   b-c %+.3f   b/c %.3f\n", us[0], us[1], us[0] - us[1],
              us[0] / us[1]);
  std::printf("  write: (b) window %.3f   (c) link loop %.3f   b-c %+.3f   b/c %.3f\n", us[2], us[3], us[2] - us[3],
              us[2] / us[3]);
  const bool ok = us[0] - us[1] <= 10.0 && us[2] - us[3] <= 10.0;
  std::printf("target b-c <= 10 us per block: %s\n", ok ? "met" : "NOT met");
  std::filesystem::remove_all(dir);

  const EraseReaction erase = ReactionDuringErase(window);
  std::printf("  longest time to a reaction during an erase: %.1f ms (%d events over %.1f s of the wait)\n",
              erase.longestMs, erase.reactions, kProbeSeconds);
  std::printf("target reaction <= 50 ms: %s\n", erase.longestMs <= 50.0 ? "met" : "NOT met");
  if (!erase.erased) {
    std::fprintf(stderr, "quorvel-bench-window: the erase did not complete\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) { return quorvel::bench::Main(argc, argv); }
