// The commands that tell what is there: the iNES header of a file (info) and
// the attached cartridges (list).
#pragma once

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/command_report.h"

namespace quorvel::cli {

// info FILE: the header's fields, the CRC32 of PRG and CHR ROM, and with
// --dat the game the DAT names.
int ShowInfo(const Arguments& args, CliContext& context, CommandReport& report);
// list: every attached cartridge's number, serial number and path.
int ListCartridges(CliContext& context, CommandReport& report);

}  // namespace quorvel::cli
