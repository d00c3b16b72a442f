// The --all case of the benchmark: quorvel-cli writes 1 MiB to each of N
// simulated cartridges at once, each transfer taking a fixed time.
#pragma once

namespace quorvel::bench {

// Measures N = 1, 4 and 8, prints the wall times and the ratio of N = 8 to
// N = 1 against its target of 1.3.
void RunFleetBench(int rounds);

}  // namespace quorvel::bench
