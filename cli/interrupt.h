// Ctrl-C for the command line: the first one asks the running operation to
// stop as the window's Cancel does; the second one ends the process at once.
#pragma once

#include <csignal>
#include <string>

namespace quorvel::cli {

// Installs the SIGINT handler (idempotent) and returns the flag it sets.
const volatile std::sig_atomic_t* InstallInterruptHandler();

// While it lives, the file of that name is removed by a second Ctrl-C on
// its way out, as the process then ends without unwinding: the temporary
// file of a dump under way, which would else stay beside its target. A few
// may live at once (one per cartridge of --all); beyond those, and on
// Windows, where an open file cannot be removed, a file stays.
class RemovedOnQuit {
 public:
  explicit RemovedOnQuit(const std::string& path);
  ~RemovedOnQuit();
  RemovedOnQuit(const RemovedOnQuit&) = delete;
  RemovedOnQuit& operator=(const RemovedOnQuit&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace quorvel::cli
