// The converters: an iNES image to raw binaries (nes2bin), an NROM image to
// MMC3 binaries (nrom2mmc3).
#pragma once

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"

namespace quorvel::cli {

// nes2bin FILE: "FILE PRG.bin" and "FILE CHR.bin", or "FILE.bin", beside
// FILE; or the refusal on standard error.
int RunNesToBin(const Arguments& args, const CommandRun& run, CommandReport& report);
// nrom2mmc3 FILE: "FILE MMC3 PRG.bin" and "FILE MMC3 CHR.bin" beside FILE; or
// the refusal on standard error.
int RunNromToMmc3(const Arguments& args, const CommandRun& run, CommandReport& report);

}  // namespace quorvel::cli
