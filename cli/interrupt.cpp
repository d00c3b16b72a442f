#include "cli/interrupt.h"

#include <cstdlib>

#include "cli/cli.h"

namespace quorvel::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
  // A second Ctrl-C: the user does not want to wait for the block under way.
  if (interrupted) std::_Exit(kExitInterrupted);
  interrupted = 1;
  // Windows resets the handler on delivery; put it back for the second one.
  std::signal(SIGINT, OnInterrupt);
}

}  // namespace

const volatile std::sig_atomic_t* InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  return &interrupted;
}

}  // namespace quorvel::cli
