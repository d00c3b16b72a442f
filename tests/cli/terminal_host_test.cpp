// The terminal front end in process, where a test can time an interrupt to
// the step: Ctrl-C during an erase wait and before a write's erase, and the
// progress line on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli.h"
#include "cli/progress_meter.h"
#include "cli/terminal_host.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {

using link::kFlashSize;
using ops::Phase;
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class TerminalHostTest : public ::testing::Test {
 protected:
  testing::SimulatedCartridge sim;
  // Each test's own files: CTest runs the tests of this program side by side.
  testing::TempFolder temp{"quorvel-cli-host"};
  testing::FakeEnvironment environment{temp.path().string()};
  volatile std::sig_atomic_t interrupted = 0;
  Environment context;
  int sleeps = 0;
  // The progress line's clock: each one-second sleep moves it on by a
  // second, and each reading by tick.
  ProgressMeter::Clock::time_point now{};
  std::chrono::milliseconds tick{0};

  void SetUp() override {
    context.makePlatform = [this] { return std::make_unique<testing::ForwardingPlatform>(sim); };
    context.interrupted = &interrupted;
    context.process = &environment;
    environment.onSleep = [this] {
      ++sleeps;
      now += std::chrono::seconds(1);
    };
    environment.clock = [this] { return now += tick; };
  }

  Outcome RunWords(std::vector<std::string> words) {
    context.out = std::tmpfile();
    context.err = std::tmpfile();
    const int status = RunCli(words, context);
    return {status, testing::DrainStream(context.out), testing::DrainStream(context.err)};
  }
  // Both streams into one file, as when both go to the same terminal.
  std::string RunOnOneTerminal(std::vector<std::string> words) {
    context.out = context.err = std::tmpfile();
    RunCli(words, context);
    return testing::DrainStream(context.out);
  }
};

// What a terminal shows for the text, line by line: a carriage return goes
// back to the line's start, and what follows overwrites what stood there.
// Blanks at the ends of lines do not show.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// The drawings of the progress line, each as it was sent, without the
// blanks that wipe a longer one.
std::vector<std::string> Drawings(const std::string& err) {
  std::vector<std::string> drawings;
  std::size_t start = 0;
  while ((start = err.find('\r', start)) != std::string::npos) {
    const std::size_t end = std::min(err.find('\r', start + 1), err.size());
    std::string drawing = err.substr(start + 1, end - start - 1);
    drawing.erase(drawing.find_last_not_of(' ') + 1);
    if (!drawing.empty()) drawings.push_back(drawing);
    start = end;
  }
  return drawings;
}

// The log keeps the erase's closing line, and the line after it says that
// the erase may not have finished; it is the error's text too.
TEST_F(TerminalHostTest, CtrlCEndsAnEraseWaitLikeCancelAndSaysSo) {
  const std::filesystem::path image = temp.PathOf("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(4096, '\x5A');
  const std::filesystem::path game = temp.PathOf("game.nes");
  std::ofstream(game, std::ios::binary) << std::string("NES\x1a\x02\x01\x10", 7) << std::string(9, '\0')
                                        << std::string(32768 + 8192, '\x33');
  const struct Case {
    std::vector<std::string> words;
    int interruptedSleep;  // the sleep (from 1) in which Ctrl-C comes
    std::string line;
  } cases[] = {
      // In the first second: none of it has passed.
      {{"erase", "prg"}, 1, "Erase interrupted after 0 of 45 s: PRG may be partly erased."},
      {{"erase", "chr"}, 3, "Erase interrupted after 2 of 45 s: CHR may be partly erased."},
      {{"erase", "sram", "--bank", "4"}, 2, "Erase interrupted after 1 of 2 s: SRAM may be partly erased."},
      // The erase of a write, and the one flash decides on for PRG.
      {{"write", "prg", "--verify", image.string()}, 5, "Erase interrupted after 4 of 45 s: PRG may be partly erased."},
      {{"flash", game.string()}, 1, "Erase interrupted after 0 of 45 s: PRG may be partly erased."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    for (const bool json : {false, true}) {
      sleeps = 0;
      interrupted = 0;
      sim.model.prg.assign(kFlashSize, 0x00);  // another game: flash must erase it
      environment.onSleep = [this, &c] {
        if (++sleeps == c.interruptedSleep) interrupted = 1;
      };
      std::vector<std::string> words = c.words;
      if (json) words.push_back("--json");
      const Outcome run = RunWords(words);
      EXPECT_EQ(run.status, kExitInterrupted);
      EXPECT_EQ(sleeps, c.interruptedSleep);  // the wait ends at the interrupt
      const std::string& log = json ? run.err : run.out;
      EXPECT_NE(log.find(" Erasing is done.\n" + c.line + "\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("Write size 4096"), std::string::npos) << log;  // no block after the erase
      if (json) {
        EXPECT_NE(run.out.find("\"error\":{\"kind\":\"interrupted\",\"text\":\"" + c.line + "\"}"), std::string::npos)
            << run.out;
      }
    }
  }
  EXPECT_EQ(sim.model.prgErases + sim.model.chrErases + sim.model.sramErases, 10);
}

TEST_F(TerminalHostTest, CtrlCBeforeTheEraseOfAWriteKeepsTheStorage) {
  const std::filesystem::path image = temp.PathOf("image.bin");
  std::ofstream(image, std::ios::binary) << std::string(4096, '\x5A');
  sim.model.prg.assign(kFlashSize, 0x12);
  // The time is asked for just before the image is loaded and the erase runs.
  environment.timeOfDay = [this] {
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

TEST_F(TerminalHostTest, OnOneTerminalTheLogReadsAsWithoutProgress) {
  const std::string image = temp.WriteFile("save.srm", testing::BlockPattern(5000));
  // Without the vault, whose second file would have another name.
  const std::vector<std::string> words = {"write", "sram", "--bank", "1", "--verify", "--no-vault", image};
  const Outcome plain = RunWords(words);
  ASSERT_EQ(plain.status, kExitOk) << plain.err;
  ASSERT_EQ(plain.err, "");

  // Drawn at every step, through the erase wait, the write and the verify:
  // each log line must start on a wiped line and wipe all of it.
  context.progress = true;
  tick = std::chrono::milliseconds(150);
  const std::string shared = RunOnOneTerminal(words);
  EXPECT_EQ(Screen(shared), Screen(plain.out)) << shared;
  EXPECT_GT(Drawings(shared).size(), 8u) << shared;
}

TEST_F(TerminalHostTest, VerifyOfAWriteIsLabelledAndTimedAfresh) {
  context.progress = true;
  tick = std::chrono::milliseconds(150);
  const Outcome run = RunWords({"write", "sram", "--verify", temp.WriteFile("s.srm", testing::BlockPattern(8192))});
  ASSERT_EQ(run.status, kExitOk) << run.out;
  // The write's drawings carry no label; the verify's all do, and its first
  // byte count has neither a speed nor a time left from the write before it.
  const std::vector<std::string> drawings = Drawings(run.err);
  const auto firstVerify = std::find_if(drawings.begin(), drawings.end(),
                                        [](const std::string& d) { return d.starts_with("Verifying..."); });
  ASSERT_NE(firstVerify, drawings.end()) << run.err;
  EXPECT_TRUE(std::all_of(drawings.begin(), firstVerify, [](const std::string& d) { return !d.starts_with("V"); }));
  EXPECT_TRUE(std::all_of(firstVerify, drawings.end(), [](const std::string& d) {
    return d.starts_with("Verifying...  ");
  })) << run.err;
  const auto firstCount =
      std::find_if(firstVerify, drawings.end(), [](const std::string& d) { return d.find("bytes") != d.npos; });
  ASSERT_NE(firstCount, drawings.end()) << run.err;
  EXPECT_EQ(*firstCount, "Verifying...  0 bytes  0%");
  // Its percent starts from 0, before any byte count too, and only rises:
  // the write's 100 % is not shown for it.
  int shown = 0;
  for (auto d = firstVerify; d != drawings.end(); ++d) {
    const std::size_t sign = d->find('%');
    ASSERT_NE(sign, std::string::npos) << *d;
    const std::size_t digits = d->find_last_not_of("0123456789", sign - 1) + 1;
    const int percent = std::stoi(d->substr(digits, sign - digits));
    if (d == firstVerify) {
      EXPECT_EQ(percent, 0) << *d;
    }
    EXPECT_GE(percent, shown) << *d;
    shown = percent;
  }
  EXPECT_EQ(shown, 75);  // drawn before the last block
}

TEST_F(TerminalHostTest, EraseCountsDownFromItsWait) {
  struct Case {
    const char* storage;
    int seconds;
  } cases[] = {{"prg", 45}, {"chr", 45}, {"sram", 2}};
  context.progress = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storage);
    const Outcome run = RunWords({"erase", c.storage});
    ASSERT_EQ(run.status, kExitOk);
    std::vector<std::string> left, expected;
    for (const std::string& drawing : Drawings(run.err))
      if (drawing.ends_with(" left")) left.push_back(drawing.substr(drawing.rfind("  ") + 2));
    for (int second = c.seconds; second >= 0; --second)
      expected.push_back("0:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + " left");
    EXPECT_EQ(left, expected) << run.err;
  }
}

TEST_F(TerminalHostTest, ShorterProgressLineLeavesNothingOfTheLongerOne) {
  const Arguments args;
  context.progress = true;
  context.err = std::tmpfile();
  {
    const CommandRun run{context, context.out, context.err, context.progress, {}, {}};
    TerminalHost host(args, run, run.out);
    host.ReportProgress({Phase::kReading, 0, 100'000});
    now += std::chrono::hours(1);
    host.ReportProgress({Phase::kReading, 10'000, 100'000});  // an hour for a tenth: "9:00:00 left"
    now += std::chrono::seconds(10);
    host.ReportProgress({Phase::kReading, 95'000, 100'000});  // "3:10 left": a line two characters shorter
  }
  const std::string err = testing::DrainStream(context.err);
  ASSERT_EQ(Drawings(err).size(), 3u) << err;
  EXPECT_EQ(Screen(err), std::vector<std::string>{"95000 bytes  95%  26 B/s  3:10 left"}) << err;
}

#ifndef _WIN32
TEST_F(TerminalHostTest, OutputThatCannotBeWrittenFails) {
  const std::uint8_t header[16] = {'N', 'E', 'S', 0x1A};  // no ROM: nothing to read past the header
  const std::string image = temp.WriteFile("game.nes", header);
  const std::vector<std::vector<std::string>> cases = {{"--version"}, {"--help"}, {"detect"}, {"info", image}};
  for (const std::vector<std::string>& words : cases) {
    SCOPED_TRACE(words[0]);
    context.out = std::fopen("/dev/full", "w");
    context.err = std::tmpfile();
    ASSERT_NE(context.out, nullptr);
    const int status = RunCli(words, context);
    std::fclose(context.out);
    EXPECT_EQ(status, kExitFailed);
    EXPECT_EQ(testing::DrainStream(context.err), "quorvel-cli: cannot write standard output\n");
  }
}
#endif

// Two cartridges listed, the simulated one second: the words that reach it,
// and those that must not send a byte anywhere.
TEST_F(TerminalHostTest, DeviceChoosesTheCartridgeOrStopsBeforeAnythingIsSent) {
  const std::string other = "\\\\?\\usb#vid_0a3c&pid_0004#OTHER1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  sim.devices = {{other, "OTHER1", {}}, sim.CartDevice()};
  struct Case {
    std::vector<std::string> words;
    int status;
    bool sent;         // whether anything reached the simulated cartridge's pipes
    std::string note;  // on standard error
  };
  const std::vector<Case> cases = {
      {{"erase", "sram", "--device", "SIM0001"}, kExitOk, true, ""},
      {{"erase", "sram", "--device=2"}, kExitOk, true, ""},
      {{"erase", "sram", "--device", "3"},
       kExitFailed,
       false,
       "quorvel-cli: no cartridge matches --device 3 (2 attached; see quorvel-cli list)\n"},
      {{"erase", "sram", "--device", "SIM0002"},
       kExitFailed,
       false,
       "quorvel-cli: no cartridge matches --device SIM0002 (2 attached; see quorvel-cli list)\n"},
      // No --device: the first, which is not the simulated cartridge; its
      // pipes open, but nothing answers there.
      {{"detect"},
       kExitFailed,
       false,
       "quorvel-cli: 2 cartridges attached; using 1 (OTHER1). Choose one with --device SERIAL|NUMBER (see "
       "quorvel-cli list).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    sim.transfers.clear();
    sim.openedNames.clear();
    const Outcome run = RunWords(c.words);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (!c.note.empty()) {
      EXPECT_TRUE(run.err.starts_with(c.note)) << run.err;
    }
    const bool reachedSim = std::any_of(sim.openedNames.begin(), sim.openedNames.end(), [](const std::string& name) {
      return name.starts_with(testing::kSimulatedCartPath);
    });
    EXPECT_EQ(reachedSim, c.sent);
    if (c.status == kExitFailed && c.words.size() > 2) {
      EXPECT_TRUE(sim.transfers.empty());
    }
  }
}

// A write and its read-back stay on the chosen cartridge even when the list
// changes between them: the read-back does not fall to whichever is first.
TEST_F(TerminalHostTest, TheReadBackOfAWriteGoesToTheSameCartridge) {
  sim.devices = {sim.CartDevice()};
  const std::vector<std::uint8_t> image(2048, 0x5A);
  const std::string file = temp.WriteFile("save.srm", image);
  const std::string other = "\\\\?\\usb#vid_0a3c&pid_0004#AAAA#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  // During the erase's wait, before the write and its read-back connect,
  // another cartridge shows up in front of it.
  environment.onSleep = [&] { sim.devices = {{other, "AAAA", {}}, sim.CartDevice()}; };
  const Outcome run = RunWords({"write", "sram", "--verify", file});
  EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("Verify: OK\n\n")) << run.out;
  for (const std::string& name : sim.openedNames) EXPECT_TRUE(name.starts_with(testing::kSimulatedCartPath)) << name;
}

TEST_F(TerminalHostTest, NoProgressWhenStandardErrorIsNoTerminal) {
  const Outcome run = RunWords({"read", "sram", "-o", temp.PathOf("dump.srm")});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
}

// Ctrl-C reaches the same stop as the window's Cancel: each look asks for
// it again (the start of each operation clears it), and the notice that the
// work stops comes once, from within an operation; between two steps the
// line that names the step not begun says it all.
TEST_F(TerminalHostTest, CtrlCReachesTheStopAtEachLook) {
  const Arguments args;
  const CommandRun run{context, std::tmpfile(), std::tmpfile(), false, {}, {}};
  TerminalHost host(args, run, run.out);
  host.CheckStop();
  EXPECT_FALSE(host.stop().requested());

  interrupted = 1;
  host.CheckStop();
  EXPECT_EQ(host.stop().reason(), ops::StopReason::kInterrupt);
  EXPECT_EQ(std::ftell(run.err), 0) << "no operation runs";

  host.ShowBusyControls();
  for (int look = 0; look < 2; ++look) {
    host.stop().Clear();
    host.PumpMessages();
    EXPECT_EQ(host.stop().reason(), ops::StopReason::kInterrupt);
  }
  host.ShowIdleControls();
  std::fclose(run.out);
  EXPECT_EQ(testing::DrainStream(run.err),
            "Interrupted: stopping after the current step (Ctrl-C again to quit at once).\n");
}

}  // namespace
}  // namespace quorvel::cli
