// quorvel-cli as a library: the commands over the operations and converters,
// run against whatever platform and terminal the caller provides. The
// shipped program passes the system's USB platform; the tests pass the
// simulated cartridge.
#pragma once

#include <span>
#include <string>

#include "cli/environment.h"
#include "cli/exit_codes.h"

namespace quorvel::cli {

// Runs the command named by words (the arguments after the program's name)
// and returns the exit status: kExitOk, kExitFailed, kExitUsage, or
// kExitInterrupted when an interrupt arrived and the command did not do all
// its work (an interrupt after the work was done, the file in place, leaves
// the command's success as it is).
int RunCli(std::span<const std::string> words, const Environment& env);

}  // namespace quorvel::cli
