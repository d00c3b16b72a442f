// quorvel-virtual-cartridge serves a program it starts: the stand-in window
// finds the emulated cartridge and moves data through it from its own process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

Outcome RunVirtualCartridge(const std::string& arguments) {
  // The programs run under umockdev's preload library; a sanitizer build's
  // runtime must then be told not to insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  const std::string command = "ASAN_OPTIONS='" + options + "' " + QUORVEL_VIRTUAL_CARTRIDGE + " " +
                              arguments + " 2>&1";
  Outcome outcome;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
  const int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(VirtualCartridgeTest, ServesTheProgramItStarts) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quorvel-virtual-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const Outcome outcome =
      RunVirtualCartridge(std::string("--window ") + QUORVEL_WINDOW_STAND_IN + " -- " + dir.string());
  std::filesystem::remove_all(dir);

  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("vid_0a3c&pid_0004#QVEMU0001#"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("Quorvel is present!"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("Read size 8192 is done."), std::string::npos) << outcome.output;
}

TEST(VirtualCartridgeTest, RefusesAProgramThatIsNotThere) {
  const Outcome outcome = RunVirtualCartridge("--window /nonexistent/quorvel");
  EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("no window program found"), std::string::npos) << outcome.output;
}

}  // namespace
