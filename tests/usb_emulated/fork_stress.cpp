// Run under the virtual cartridge: forks children while another thread keeps
// opening the cartridge's node, as a browser forks while its threads work.
// Each child opens the node too (umockdev translates the path under its lock)
// and exits. Prints "forked N children, none hung" and exits 0 when every
// child has ended within its time; exits 1, naming the child, when one hangs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr const char* kNode = "/dev/bus/usb/001/002";

// Whether the child ended before the limit; a hung one is killed.
bool AwaitChild(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int children = argc > 1 ? std::atoi(argv[1]) : 200;
  std::atomic<bool> stop = false;
  std::thread opener([&stop] {
    while (!stop) {
      const int fd = open(kNode, O_RDWR | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  });
  int hung = 0;
  for (int i = 0; i < children && hung == 0; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(kNode, O_RDWR | O_CLOEXEC);
      _exit(fd >= 0 ? 0 : 3);
    }
    if (child < 0 || !AwaitChild(child, std::chrono::seconds(5))) {
      std::printf("child %d hung\n", i);
      hung = 1;
    }
  }
  stop = true;
  opener.join();
  if (hung != 0) return 1;
  std::printf("forked %d children, none hung\n", children);
  return 0;
}
