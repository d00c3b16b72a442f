// A full disk for a test: while a FileSizeLimit lives, files this process
// writes may not grow past its limit. A write that would is cut at the limit
// and the next one fails (EFBIG), as on a disk that fills up. POSIX only.
#pragma once

#ifndef _WIN32

#include <sys/resource.h>

#include <csignal>

namespace quorvel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The write fails instead of ending the process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{limit, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace quorvel::testing

#endif
