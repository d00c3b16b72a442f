// The soak through the emulated USB cartridge (umockdev) and the shipped
// quorvel-cli, one program run per operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/soak_common.h"

namespace quorvel::soak {

// Whether this process runs with umockdev's preload library.
bool UnderPreload();
// Runs this program again under umockdev-wrapper with args and waits for
// it; its exit status (1 when it could not start).
int RunUnderWrapper(const std::vector<std::string>& args);

// Runs that many random quorvel-cli commands (the program at cliPath) against
// the emulated cartridge, with unplugs, silences, short answers, Ctrl-C, full
// and read-only output folders and images changed during the run; checks exit
// statuses, files and the cartridge's memory against the shadow. Stops at
// the first check that fails. trace: each command, its faults, exit status
// and time on standard error. powerCycle: as for RunMemorySoak (a replug
// after an unplug power-cycles the cartridge either way).
Tally RunEmulatedSoak(std::uint64_t seed, std::int64_t operations, const std::string& cliPath, bool trace,
                      bool powerCycle = true);

}  // namespace quorvel::soak
