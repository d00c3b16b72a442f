// The terminal front end in process, where a test can time an interrupt to
// the step: Ctrl-C during an erase wait and before a write's erase, and the
// progress line on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// A platform the command may own that forwards to the test's cartridge.
struct Forward final : usb::PipePlatform {
  explicit Forward(testing::SimulatedCartridge& sim) : sim(sim) {}
  std::vector<std::string> ListDevicePaths() override { return sim.ListDevicePaths(); }
  usb::OpenResult OpenPipe(std::string_view name) override { return sim.OpenPipe(name); }
  usb::TransferResult Write(usb::PipeHandle p, std::span<const std::uint8_t> b) override { return sim.Write(p, b); }
  usb::TransferResult Read(usb::PipeHandle p, std::span<std::uint8_t> b) override { return sim.Read(p, b); }
  void Close(usb::PipeHandle pipe) override { sim.Close(pipe); }
  testing::SimulatedCartridge& sim;
};

class TerminalHostTest : public ::testing::Test {
 protected:
  testing::SimulatedCartridge sim;
  // Each test's own files: CTest runs the tests of this program side by side.
  testing::TempFolder temp{"quorvel-cli-host"};
  volatile std::sig_atomic_t interrupted = 0;
  CliContext context;
  int sleeps = 0;

  void SetUp() override {
    context.makePlatform = [this] { return std::make_unique<Forward>(sim); };
    context.interrupted = &interrupted;
    context.sleepOneSecond = [this] { ++sleeps; };
    context.timeOfDay = [] { return std::string("12:34:56"); };
  }

  Outcome RunWords(std::vector<std::string> words) {
    context.out = std::tmpfile();
    context.err = std::tmpfile();
    const int status = RunCli(words, context);
    return {status, Drain(context.out), Drain(context.err)};
  }
};

TEST_F(TerminalHostTest, CtrlCEndsAnEraseWaitLikeCancel) {
  context.sleepOneSecond = [this] {
    if (++sleeps == 3) interrupted = 1;
  };
  const Outcome run = RunWords({"erase", "prg"});
  EXPECT_EQ(run.status, kExitInterrupted);
  EXPECT_EQ(run.out, "Erasing...\nPRG Erasing is done.\n\n");
  EXPECT_EQ(sleeps, 3);  // of 45
  EXPECT_NE(run.err.find("Interrupted"), std::string::npos);
}

TEST_F(TerminalHostTest, CtrlCBeforeTheEraseOfAWriteKeepsTheStorage) {
  const std::filesystem::path image = temp.PathOf("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(4096, '\x5A');
  sim.model.prg.assign(kFlashSize, 0x12);
  // The time is asked for just before the image is loaded and the erase runs.
  context.timeOfDay = [this] {
    interrupted = 1;
    return std::string("12:34:56");
  };
  const Outcome run = RunWords({"write", "prg", "--verify", image.string()});
  EXPECT_EQ(run.status, kExitInterrupted);
  EXPECT_EQ(run.out, "Open file: " + image.string() +
                         "\nTime is 12:34:56\nWriting...\nWrite size 0 is done.\nTime is 12:34:56\n\n");
  EXPECT_EQ(sim.model.prgErases, 0);
  EXPECT_EQ(sim.model.prg[0], 0x12);
}

TEST_F(TerminalHostTest, ProgressLineIsDrawnInPlaceAndClearedBeforeLogLines) {
  context.progress = true;
  const Outcome run = RunWords({"read", "sram", "-o", temp.PathOf("dump.srm")});
  EXPECT_EQ(run.status, kExitOk);
  // Redrawn with carriage returns only, never a line of its own.
  EXPECT_EQ(run.err.find('\n'), std::string::npos);
  EXPECT_NE(run.err.find("\r0 bytes  0%"), std::string::npos) << run.err;
  // Every drawing is wiped again: the terminal ends on a blank line start.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\r');
  EXPECT_EQ(run.err.substr(run.err.rfind('\r', run.err.size() - 2) + 1).find_first_not_of(" \r"), std::string::npos);
  // The log is what it is without the progress line.
  EXPECT_EQ(run.out.substr(0, run.out.find("CRC32")).find('\r'), std::string::npos);
}

TEST_F(TerminalHostTest, NoProgressWhenStandardErrorIsNoTerminal) {
  const Outcome run = RunWords({"read", "sram", "-o", temp.PathOf("dump.srm")});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace quorvel::cli
