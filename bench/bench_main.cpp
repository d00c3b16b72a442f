// quorvel-bench: an 8 MiB PRG dump and an 8 MiB PRG write against an
// instantly answering simulated cartridge, (a) through the operations with
// the window double and (c) as a link loop of the same transfers and file
// writes, side by side in one run; the peak heap of a Read and a Write; and
// quorvel-cli's write --all of 1 MiB to 1, 4 and 8 simulated cartridges whose
// transfers take 1 ms each (fleet_bench.h); the memory and time of reading
// two large DATs (dat_bench.h).
//
// Usage: quorvel-bench [rounds]   (default 7; the median round is reported;
//                                  the --all case runs at most 3 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/dat_bench.h"
#include "bench/fleet_bench.h"
#include "bench/heap_meter.h"
#include "bench/link_loop.h"
#include "ops/cart_operations.h"
#include "testing/recording_host.h"
#include "testing/simulated_cartridge.h"

namespace quorvel::bench {

using link::CartLink;
using link::kBlockSize;
using link::kFlashSize;
using link::Storage;
using ops::CartOperations;
using ops::OperationRequest;
namespace {

struct Rig {
  testing::SimulatedCartridge sim;
  testing::RecordingHost host;
  CartLink link{sim};
  CartOperations ops{host, link};
  OperationRequest request{Storage::kPrg, 0, false, std::nullopt};
  Rig() {
    sim.recordTransfers = false;
    host.recordEverything = false;
  }
};

// Runs each measured step once per round, interleaved so that drift of the
// machine touches all of them alike; returns microseconds per block. Before
// each step, untimed, `before` runs (it removes the last dump, so that no step
// pays for truncating the file another one wrote).
std::vector<double> Measure(int rounds, const std::vector<std::function<bool()>>& steps,
                            const std::function<void()>& before) {
  std::vector<std::vector<double>> seconds(steps.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      before();
      const double start = Now();
      if (!steps[i]()) {
        std::fprintf(stderr, "step %zu failed\n", i);
        std::exit(1);
      }
      seconds[i].push_back(Now() - start);
    }
  }
  std::vector<double> perBlock;
  perBlock.reserve(seconds.size());
  for (const auto& s : seconds) perBlock.push_back(Median(s) * 1e6 / kFlashBlocks);
  return perBlock;
}

int Main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-bench";
  std::filesystem::create_directories(dir);
  const std::string dumpPath = (dir / "dump.bin").string();
  const std::string imagePath = (dir / "image.bin").string();
  MakeImage(imagePath, kFlashSize);

  Rig rig;
  auto opsRead = [&] {
    rig.host.saveAnswers = {dumpPath};
    return rig.ops.Read(rig.request).done();
  };
  auto opsWrite = [&] {
    rig.host.openAnswers = {imagePath};
    return rig.ops.WriteFile(rig.request).outcome.done();
  };
  auto loopRead = [&] { return LinkLoopDump(rig.link, dumpPath); };
  auto loopWrite = [&] { return LinkLoopWrite(rig.link, imagePath); };

  const std::vector<double> us =
      Measure(rounds, {opsRead, loopRead, opsWrite, loopWrite}, [&] { std::filesystem::remove(dumpPath); });
  std::printf("8 MiB PRG, %d blocks, median of %d rounds, microseconds per block\n", kFlashBlocks, rounds);
  std::printf("  read:  (a) operations %.3f   (c) link loop %.3f   a/c %.3f\n", us[0], us[1], us[0] / us[1]);
  std::printf("  write: (a) operations %.3f   (c) link loop %.3f   a/c %.3f\n", us[2], us[3], us[2] / us[3]);

  // Peak heap above what was held before each operation.
  ResetHeapPeak();
  std::size_t base = HeapInUse();
  opsRead();
  const std::size_t readPeak = HeapPeak() - base;
  ResetHeapPeak();
  base = HeapInUse();
  opsWrite();
  const std::size_t writePeak = HeapPeak() - base;
  std::printf("peak heap: read %zu bytes (block %zu), write %zu bytes (image %u)\n", readPeak, kBlockSize, writePeak,
              kFlashSize);

  std::filesystem::remove_all(dir);
  const bool ok = us[0] / us[1] <= 1.2 && us[2] / us[3] <= 1.2;
  std::printf("target a/c <= 1.2: %s\n", ok ? "met" : "NOT met");

  RunFleetBench(std::min(rounds, 3));
  RunDatBench(std::min(rounds, 3));
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) { return quorvel::bench::Main(argc, argv); }
