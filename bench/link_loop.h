// The link loop: the transfers and file writes of an 8 MiB PRG dump and an
// 8 MiB PRG write, straight through the link to whatever platform it is given
// (the simulated cartridge, in process), with no operation or front end
// around them: the floor the operations and the windows are measured against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/cart_link.h"

namespace quorvel::bench {

inline constexpr int kFlashBlocks = 4096;

// Connects, sets address 0 and reads every block into an unbuffered file, as
// Read does. Returns false when anything failed.
bool LinkLoopDump(link::CartLink& link, const std::string& path);
// Connects, reads the image file whole, sets address 0 and sends every block.
bool LinkLoopWrite(link::CartLink& link, const std::string& imagePath);

// Writes size bytes of a fixed pattern to path.
void MakeImage(const std::string& path, std::size_t size);

// Seconds since an arbitrary start, monotonic.
double Now();

// The middle value (of an odd count; the upper middle of an even one).
double Median(std::vector<double> values);

}  // namespace quorvel::bench
