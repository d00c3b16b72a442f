// The commands that run several operations for one piece of work: flash a
// game, back up or restore the saves, check that a storage is blank. Each
// takes the parsed command line and fills the command's report.
#pragma once

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/command_report.h"
#include "ops/cart_operations.h"

namespace quorvel::cli {

// flash GAME.nes: every refusal of the image (convert/flash_image.h) comes
// before the cartridge is opened; then erase and write PRG, erase and write
// CHR, and unless --no-verify read both back and compare. A step that is not
// done ends the command at once, naming it ("Interrupted during: write CHR"
// after a Ctrl-C).
int RunFlash(const Arguments& args, CliContext& context, CommandReport& report);
// saves backup: all 32 SRAM banks (or the --bank one) into one file, which is
// written only once every bank has arrived. Without -o the file is a new
// "Saves <date> <time>.srm" in the current folder (CliContext::dateTimeStamp);
// when that name is taken, " (2)", " (3)" ... goes before ".srm", so that no
// backup replaces another.
int RunSavesBackup(const Arguments& args, CliContext& context, CommandReport& report);
// saves restore FILE: bank by bank, each written and read back; a file of any
// other size than the banks hold is refused before the cartridge is opened.
int RunSavesRestore(const Arguments& args, CliContext& context, CommandReport& report);
// blank-check: exit 0 only when every byte of the storage read 0xFF.
int RunBlankCheck(const Arguments& args, CliContext& context, CommandReport& report);

// One of the four above, by args.command; sets report.command and exitStatus.
int RunCartCommand(const Arguments& args, CliContext& context, CommandReport& report);

// The blank check's result as the command's status and report (also for
// erase --check): its outcome, and the counts as the report's own fields.
int BlankCheckStatus(const Outcome& outcome, const BlankCount& count, CommandReport& report);

}  // namespace quorvel::cli
