// Writing to the command's streams: text flushed at once, binary data
// unchanged, and the line that says what went wrong kept for the report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/command_report.h"

namespace quorvel::cli {

// The text as it is, flushed at once, so that the lines of a long operation
// show as they come.
void Print(std::FILE* stream, std::string_view text);

// Binary mode where text mode would change the bytes (Windows writes CR LF
// for every 0x0A); nothing elsewhere.
void SetBinaryMode(std::FILE* stream);

// The system's words for why a file could not be made or written ("No such
// file or directory"), without the line end or full stop some systems add.
std::string ReasonOf(const std::error_code& error);

// Prints the line that says what went wrong and keeps it, with its kind,
// for the report.
void Fail(CommandReport& report, std::FILE* stream, std::string kind, const std::string& line);
// The same for a command that stops before it has done anything (a file it
// cannot take, before the cartridge is opened): its result is "refused".
void FailRefused(CommandReport& report, std::FILE* stream, std::string kind, const std::string& line);

}  // namespace quorvel::cli
