// quorvel-cli over the simulated cartridge, for the tests only: the shipped
// program has no way to reach a simulated cartridge. Everything but the
// platform, the erase waits (instant) and the time texts (fixed) is the
// program's own. The cartridge is set up from the environment:
//
//   QUORVEL_SIM_NO_CART=1        no cartridge is attached
//   QUORVEL_SIM_PRG=FILE         the storage's first bytes, loaded before the
//   QUORVEL_SIM_CHR=FILE         run (PRG and CHR come erased, SRAM zero)
//   QUORVEL_SIM_SRAM=FILE
//   QUORVEL_SIM_PRG_OUT=FILE     the whole storage, saved after the run
//   QUORVEL_SIM_CHR_OUT=FILE
//   QUORVEL_SIM_SRAM_OUT=FILE
//   QUORVEL_SIM_CORRUPT=S:ADDR   reads of storage S (prg, chr, sram) return
//                                the byte at ADDR with its low bit flipped
//   QUORVEL_SIM_FAIL_AFTER=N     transfer N (from 0) and all after it time out
//   QUORVEL_SIM_DELAY_MS=N       every block transfer (2048 bytes) takes N
//                                milliseconds more
//   QUORVEL_SIM_PROGRESS=1       draw the progress line on standard error
//                                although it is not a terminal
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/terminal.h"
#include "fileio/data_folder.h"
#include "fileio/program_start.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"

namespace quorvel::cli {

using link::cmdReadChr;
using link::cmdReadPrg;
using link::cmdReadSram;
using link::kBlockSize;
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct Storage {
  const char* name;
  const char* loadVariable;
  const char* saveVariable;
  std::uint8_t readCommand;
  std::vector<std::uint8_t> testing::CartridgeModel::*bytes;
};

constexpr Storage kStorages[] = {
    {"prg", "QUORVEL_SIM_PRG", "QUORVEL_SIM_PRG_OUT", cmdReadPrg, &testing::CartridgeModel::prg},
    {"chr", "QUORVEL_SIM_CHR", "QUORVEL_SIM_CHR_OUT", cmdReadChr, &testing::CartridgeModel::chr},
    {"sram", "QUORVEL_SIM_SRAM", "QUORVEL_SIM_SRAM_OUT", cmdReadSram, &testing::CartridgeModel::sram},
};

// The simulated cartridge with two faults of its own on top: a byte that
// reads back wrong, and a delay on every transfer.
class TestPlatform final : public usb::PipePlatform {
 public:
  explicit TestPlatform(testing::SimulatedCartridge& sim) : sim_(sim) {}

  std::optional<std::uint8_t> corruptCommand;
  std::uint32_t corruptAddress = 0;
  std::chrono::milliseconds delay{0};

  std::vector<usb::DeviceInfo> ListDevices() override { return sim_.ListDevices(); }
  usb::OpenResult OpenPipe(std::string_view name) override { return sim_.OpenPipe(name); }
  void Close(usb::PipeHandle pipe) override { sim_.Close(pipe); }
  usb::TransferResult Write(usb::PipeHandle pipe, std::span<const std::uint8_t> bytes) override {
    Delay(bytes.size());
    return sim_.Write(pipe, bytes);
  }
  usb::TransferResult Read(usb::PipeHandle pipe, std::span<std::uint8_t> bytes) override {
    Delay(bytes.size());
    const std::optional<std::uint8_t> command = sim_.model.pendingCommand;
    const std::uint32_t start = sim_.model.address;
    const usb::TransferResult result = sim_.Read(pipe, bytes);
    if (result.ok() && corruptCommand && command == corruptCommand && corruptAddress >= start &&
        corruptAddress - start < bytes.size())
      bytes[corruptAddress - start] ^= 0x01;
    return result;
  }

 private:
  // Only the blocks: the echo and the address go out at once.
  void Delay(std::size_t size) {
    if (delay.count() > 0 && size == kBlockSize) std::this_thread::sleep_for(delay);
  }
  testing::SimulatedCartridge& sim_;
};

void Load(std::vector<std::uint8_t>& storage, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::copy_n(bytes.begin(), std::min(bytes.size(), storage.size()), storage.begin());
}

void Save(const std::vector<std::uint8_t>& storage, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(storage.data()), static_cast<std::streamsize>(storage.size()));
}

}  // namespace
}  // namespace quorvel::cli

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::cli;
  if (!fileio::StartProgram()) return kExitFailed;  // as quorvel-cli does
  testing::SimulatedCartridge sim;
  sim.recordTransfers = false;  // whole flash dumps would be held twice
  if (Env("QUORVEL_SIM_NO_CART")) sim.devices.clear();
  if (const auto n = Env("QUORVEL_SIM_FAIL_AFTER")) sim.failAfterTransfers = std::stoi(*n);
  for (const Storage& storage : kStorages)
    if (const auto path = Env(storage.loadVariable)) Load(sim.model.*storage.bytes, *path);

  // The command owns the platform it is given; the cartridge outlives it.
  std::optional<std::uint8_t> corruptCommand;
  std::uint32_t corruptAddress = 0;
  if (const auto corrupt = Env("QUORVEL_SIM_CORRUPT")) {
    const std::size_t colon = corrupt->find(':');
    for (const Storage& storage : kStorages)
      if (corrupt->substr(0, colon) == storage.name) corruptCommand = storage.readCommand;
    corruptAddress = static_cast<std::uint32_t>(std::stoul(corrupt->substr(colon + 1), nullptr, 0));
  }
  const std::chrono::milliseconds delay(std::stoi(Env("QUORVEL_SIM_DELAY_MS").value_or("0")));
  const auto makePlatform = [&] {
    auto platform = std::make_unique<TestPlatform>(sim);
    platform->corruptCommand = corruptCommand;
    platform->corruptAddress = corruptAddress;
    platform->delay = delay;
    return platform;
  };

  const std::vector<std::string> words(argv + 1, argv + argc);
  cli::Environment context;
  context.makePlatform = makePlatform;
  context.interrupted = cli::InstallInterruptHandler();
  context.progress = Env("QUORVEL_SIM_PROGRESS").has_value() || cli::IsTerminal(stderr);
  // The data folder is the system's: the tests that run this program set it.
  testing::FakeEnvironment environment(fileio::DataFolder());
  environment.dateTimeStamp = [] { return std::string("2026-01-02 03-04-05"); };
  context.process = &environment;
  const int status = cli::RunCli(words, context);

  for (const Storage& storage : kStorages)
    if (const auto path = Env(storage.saveVariable)) Save(sim.model.*storage.bytes, *path);
  return status;
}
