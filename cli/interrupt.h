// Ctrl-C for the command line: the first one asks the running operation to
// stop as the window's Cancel does; the second one ends the process at once.
#pragma once

#include <csignal>

namespace quorvel::cli {

// Installs the SIGINT handler (idempotent) and returns the flag it sets.
const volatile std::sig_atomic_t* InstallInterruptHandler();

}  // namespace quorvel::cli
