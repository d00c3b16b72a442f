// The converters: an iNES image to raw binaries (nes2bin), an NROM image to
// MMC3 binaries (nrom2mmc3).
#pragma once

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/command_report.h"

namespace quorvel::cli {

// nes2bin or nrom2mmc3 FILE, by args.command: the files beside FILE, or the
// refusal on standard error.
int Convert(const Arguments& args, CliContext& context, CommandReport& report);

}  // namespace quorvel::cli
