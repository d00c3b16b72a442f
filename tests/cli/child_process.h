// Runs a program as a child process with its standard output and error
// captured in files, in a working folder and an environment of the test's
// choosing: how the command-line tests run quorvel-cli.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::cli_test {

struct ChildResult {
  int status = -1;  // the exit status; 128 + N for a child ended by signal N
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts program with args in workDir. The child's environment is the
  // test's, less every QUORVEL_SIM_ variable, plus env.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& workDir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // What the child has written to its standard output so far.
  std::string OutputSoFar() const;
#ifndef _WIN32
  // Sends SIGINT, as Ctrl-C in a terminal does.
  void Interrupt();
#endif
  // Waits for the child to end.
  ChildResult Wait();
  // Waits at most limit for the child to end; nothing if it still runs.
  std::optional<ChildResult> WaitFor(std::chrono::milliseconds limit);

 private:
  // Records the exit status and the captured output.
  void Collect(int status);

  std::filesystem::path captureDir_;
  bool waited_ = false;
  ChildResult result_;
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

// Starts the program and waits for it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& workDir);

// The file's whole content.
std::string ReadText(const std::filesystem::path& path);

}  // namespace quorvel::cli_test
