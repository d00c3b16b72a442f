// The few calls into the C runtime that differ between POSIX and Windows.
#pragma once

#include <cstdio>

namespace quorvel::cli {

// Whether the stream is attached to a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

}  // namespace quorvel::cli
