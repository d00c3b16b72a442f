#include "fileio/program_start.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quorvel::fileio {

bool OpenClosedStandardStreams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so the lowest free one is fd.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0) close(opened);
    return false;
  }
#endif
  return true;
}

void IgnoreFileSizeSignal() {
#ifndef _WIN32
  signal(SIGXFSZ, SIG_IGN);
#endif
}

bool StartProgram() {
  if (!OpenClosedStandardStreams()) return false;
  IgnoreFileSizeSignal();
  return true;
}

}  // namespace quorvel::fileio
