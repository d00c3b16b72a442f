/*
 * Times the command line's write to all cartridges, run inside this process against a simulated
 * fleet, and compares 8 cartridges with one. Each measurement builds a fleet of its own and hands
 * it to cli::RunCli through the environment's makePlatform. Since a transfer has a fixed cost,
 * cartridges served one after another would give a ratio near 8, and cartridges served together
 * one near 1. A failed write ends the whole program.
 */
#include "bench/fleet_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/link_loop.h"
#include "cli/cli.h"
#include "fileio/data_folder.h"
#include "testing/fake_environment.h"
#include "testing/simulated_fleet.h"

namespace quorvel::bench {
namespace {

// A transfer's fixed cost, standing in for the USB frame it waits for.
constexpr std::chrono::microseconds kTransferTime{1000};
constexpr std::size_t kImageSize = std::size_t{1024} * 1024;

// Seconds of one "write prg --no-erase --all" over count cartridges.
double TimeFleetWrite(int count, const std::string& imagePath) {
  testing::SimulatedFleet fleet(count, kTransferTime);
  testing::FakeEnvironment environment(fileio::DataFolder());
  environment.timeOfDay = [] { return std::string("12:00:00"); };
  cli::Environment context;
  context.makePlatform = [&fleet] { return fleet.MakePlatform(); };
  context.process = &environment;
  context.out = std::tmpfile();
  context.err = std::tmpfile();
  const std::vector<std::string> words = {"write", "prg", "--no-erase", "--all", imagePath};
  // The fleet, the environment and the temporary files for the output exist before the clock
  // starts, so the time covers the command alone.
  const double start = Now();
  const int status = cli::RunCli(words, context);
  const double seconds = Now() - start;
  std::fclose(context.out);
  std::fclose(context.err);
  if (status != cli::kExitOk) {
    std::fprintf(stderr, "fleet write of %d cartridges failed (%d)\n", count, status);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

void RunFleetBench(int rounds) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-bench-fleet";
  std::filesystem::create_directories(dir);
  const std::string imagePath = (dir / "image.bin").string();
  MakeImage(imagePath, kImageSize);

  const std::vector<int> counts = {1, 4, 8};
  std::vector<std::vector<double>> seconds(counts.size());
  // Interleaved, as the other cases are, so that drift of the machine touches
  // every count alike.
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < counts.size(); ++i) seconds[i].push_back(TimeFleetWrite(counts[i], imagePath));
  }
  std::printf("write --all, 1 MiB PRG per cartridge, %lld us per transfer, median of %d rounds\n",
              static_cast<long long>(kTransferTime.count()), rounds);
  std::vector<double> medians;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    medians.push_back(Median(seconds[i]));
    std::printf("  N = %d: %.3f s\n", counts[i], medians.back());
  }
  // Relies on counts being in rising order, with N = 1 first and N = 8 last. Medians of 0.60 s and
  // 0.72 s give 1.200, which meets the target; 0.60 s and 0.84 s give 1.400, which does not.
  const double ratio = medians.back() / medians.front();
  std::printf("  N = 8 / N = 1: %.3f   target <= 1.3: %s\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
}

}  // namespace quorvel::bench
