// The soak on the in-memory simulated cartridge.
#pragma once

#include <cstdint>

#include "bench/soak_common.h"

namespace quorvel::soak {

// Runs that many random operations from the seed, with faults in a random
// share of them, and checks each; stops at the first check that fails (its
// seed, step and description are in the tally's problems). progress: a line
// on standard error every 10,000 operations; trace: each operation, its
// faults and outcome. powerCycle: a cartridge left waiting for a payload is
// power-cycled after the operation, as a user would replug it; without it
// the cartridge stays so, and the operations that follow must refuse until
// it is back in step.
Tally RunMemorySoak(std::uint64_t seed, std::int64_t operations, bool progress, bool trace, bool powerCycle = true);

}  // namespace quorvel::soak
