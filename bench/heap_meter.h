// Counts the bytes the program holds on the heap, and the highest count since
// the last reset, by replacing the global operator new and delete of the
// benchmark program that links heap_meter.cpp.
#pragma once

#include <cstddef>

namespace quorvel::bench {

std::size_t HeapInUse();
std::size_t HeapPeak();
// Starts a new peak from what is held now.
void ResetHeapPeak();

}  // namespace quorvel::bench
