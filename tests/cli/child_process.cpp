/*
 * Launches a program with its standard output and error going to two files in a temporary folder
 * of its own, so a child that writes a lot never blocks on a pipe that nobody drains. The
 * constructor prepares environment and arguments, then starts the child with CreateProcessA or
 * fork and execve. Wait and WaitFor both finish in Collect, which stores the result and sets
 * waited_. That flag keeps an ended child from being waited for twice and tells the destructor
 * whether one is left to kill. The destructor deletes the folder, so only a returned ChildResult
 * outlives the object.
 */
#include "child_process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace quorvel::cli_test {

namespace {

constexpr std::string_view kSimPrefix = "QUORVEL_SIM_";

// The counter keeps two folders of one process apart even when both calls read the same clock
// tick; being atomic, it also holds across threads.
std::filesystem::path NewCaptureDir() {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quorvel-cli-capture-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
       std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

#ifndef _WIN32
// What a shell reports for waitpid's status: the exit code, 128 + N for signal N.
int ExitStatus(int status) {
  // A child ended by SIGKILL, signal 9, gives 137, the same value as a plain exit with code 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
#endif

// The test's environment less QUORVEL_SIM_* and less the names env sets,
// then env, as NAME=VALUE.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  // Names that env sets are dropped here so that the child doesn't get two entries for one name.
  const auto inherited = [&](std::string_view entry) {
    if (entry.substr(0, kSimPrefix.size()) == kSimPrefix) return false;
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::none_of(env.begin(), env.end(), [&](const auto& set) { return set.first == name; });
  };
#ifdef _WIN32
  char* block = GetEnvironmentStringsA();
  // The block is a run of NUL-terminated strings closed by an empty one, hence the step of length
  // plus one.
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
    if (inherited(entry)) entries.emplace_back(entry);
  FreeEnvironmentStringsA(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (inherited(*entry)) entries.emplace_back(*entry);
#endif
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

#ifdef _WIN32
// One argument quoted for the Windows command-line parser of the C runtime.
std::string Quoted(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: one backslash and a quote become three
    // backslashes and a quote, while those before another character stay as they are.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes are doubled so that the last one doesn't escape the closing quote.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}
#endif

}  // namespace

// A file that cannot be opened reads as an empty string, with no error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::filesystem::path& workDir)
    : captureDir_(NewCaptureDir()) {
  const std::vector<std::string> environment = ChildEnvironment(env);
  const std::string outPath = (captureDir_ / "stdout").string();
  const std::string errPath = (captureDir_ / "stderr").string();
#ifdef _WIN32
  std::string commandLine = Quoted(program);
  for (const std::string& arg : args) commandLine.append(1, ' ').append(Quoted(arg));
  std::string block;
  for (const std::string& entry : environment) block.append(entry).append(1, '\0');
  block.append(1, '\0');

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto create = [&](const std::string& path) {
    // The handles must be inheritable for the child to write through them, and FILE_SHARE_READ
    // lets OutputSoFar open the file meanwhile.
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = create(outPath);
  HANDLE err = create(errPath);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const std::string dir = workDir.string();
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(), dir.c_str(),
                                      &startup, &info);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + program);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
#else
  // These arrays only borrow the strings' memory. They are built before fork because allocating in
  // the child is not async-signal-safe.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string dir = workDir.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    // No PATH search takes place, and a relative program path is resolved against workDir, since
    // chdir came first. execve returns only on failure, so a program that cannot start shows up as
    // status 127 from Wait, where Windows throws from the constructor.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
#endif
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
#ifdef _WIN32
    TerminateProcess(process_, 1);
#else
    kill(pid_, SIGKILL);
#endif
    // Reaps the killed child before its capture folder is removed.
    Wait();
  }
  std::error_code ignored;
  std::filesystem::remove_all(captureDir_, ignored);
}

std::string ChildProcess::OutputSoFar() const { return ReadText(captureDir_ / "stdout"); }

#ifndef _WIN32
// Call this only before the child has been collected: once reaped, its process id may be given to
// another process.
void ChildProcess::Interrupt() { kill(pid_, SIGINT); }
#endif

ChildResult ChildProcess::Wait() {
  if (waited_) return result_;
#ifdef _WIN32
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  Collect(static_cast<int>(code));
#else
  int status = 0;
  // A signal handled in the test process can interrupt the wait, which then simply resumes.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Collect(ExitStatus(status));
#endif
  return result_;
}

std::optional<ChildResult> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  if (waited_) return result_;
#ifdef _WIN32
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  return Wait();
#else
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. The check comes before the deadline test, so even a
    // zero limit notices a child that has already ended.
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Collect(ExitStatus(status));
  return result_;
#endif
}

// Runs once, after the child has ended, so both files are read with all that it wrote.
void ChildProcess::Collect(int status) {
  waited_ = true;
  result_.status = status;
  result_.out = ReadText(captureDir_ / "stdout");
  result_.err = ReadText(captureDir_ / "stderr");
#ifdef _WIN32
  // The child's C runtime writes its text streams with CR LF line ends.
  for (std::string* text : {&result_.out, &result_.err})
    for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
#endif
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::filesystem::path& workDir) {
  // The temporary lives until the result has been copied out; then its destructor removes the
  // capture folder.
  return ChildProcess(program, args, env, workDir).Wait();
}

}  // namespace quorvel::cli_test
