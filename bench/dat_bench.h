// The DAT case of the benchmark: what reading a large DAT costs in memory
// and time.
#pragma once

namespace quorvel::bench {

// Writes a DAT of a million small entries (as much markup as a DAT may hold)
// and one of 40,000 games as No-Intro gives them, reads each, and prints the
// peak of the process's resident memory above what it held before, against
// the file's size, and the median time of the rounds.
void RunDatBench(int rounds);

}  // namespace quorvel::bench
