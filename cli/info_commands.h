// The commands that tell what is there: the program's help and version, the
// iNES header of a file (info) and the attached cartridges (list).
#pragma once

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"

namespace quorvel::cli {

// --help: the overview, or the help of the command it follows.
int ShowHelp(const Arguments& args, const CommandRun& run, CommandReport& report);
// --version: the program's name and version.
int ShowVersion(const Arguments& args, const CommandRun& run, CommandReport& report);
// info FILE: the header's fields, the CRC32 of PRG and CHR ROM, and with
// --dat the game the DAT names.
int ShowInfo(const Arguments& args, const CommandRun& run, CommandReport& report);
// list: every attached cartridge's number, serial number and path.
int ListCartridges(const Arguments& args, const CommandRun& run, CommandReport& report);

}  // namespace quorvel::cli
