// The guard of the standard descriptors: in a child process with some of 0,
// 1 and 2 closed, each closed one becomes /dev/null in the direction its
// stream goes, each open one stays what it was, and the next file opened no
// longer takes one of them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileio/program_start.h"

namespace quorvel::fileio {
namespace {

// What went wrong in the child, one bit each; 0 when all is right.
enum ChildFault : int {
  kNotOpen = 1,
  kNotDevNull = 2,
  kWrongDirection = 4,
  kOpenOneChanged = 8,
  kNextFileTookOne = 16,
  kGuardFailed = 32,
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Runs in the child: closes the descriptors, runs the guard and checks.
int CheckInChild(const std::vector<int>& closed, const struct stat& devNull) {
  // Every open one is a pipe first, so that "unchanged" can be told apart
  // from /dev/null.
  int pipes[3][2];
  struct stat before[3];
  for (int fd = 0; fd <= 2; ++fd) {
    if (pipe(pipes[fd]) != 0 || dup2(pipes[fd][fd == 0 ? 0 : 1], fd) < 0 || fstat(fd, &before[fd]) != 0) return 64;
    close(pipes[fd][0]);
    close(pipes[fd][1]);
  }
  for (const int fd : closed) close(fd);
  int faults = OpenClosedStandardStreams() ? 0 : kGuardFailed;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat now;
    if (fstat(fd, &now) != 0) {
      faults |= kNotOpen;
      continue;
    }
    const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    if (!wasClosed) {
      if (!SameFile(now, before[fd])) faults |= kOpenOneChanged;
      continue;
    }
    if (!SameFile(now, devNull)) faults |= kNotDevNull;
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) faults |= kWrongDirection;
  }
  const int next = open("/dev/null", O_RDONLY);
  if (next >= 0 && next <= 2) faults |= kNextFileTookOne;
  return faults;
}

TEST(StandardStreams, EachClosedDescriptorBecomesDevNullAndTheOpenOnesStay) {
  struct stat devNull;
  ASSERT_EQ(stat("/dev/null", &devNull), 0);
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name = "closed:";
    for (const int fd : closed) name += " " + std::to_string(fd);
    SCOPED_TRACE(name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(CheckInChild(closed, devNull));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "fault bits (see ChildFault)";
  }
}

}  // namespace
}  // namespace quorvel::fileio
#endif
