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
// before the cartridge is opened; then PRG and CHR are read back where the
// game goes and each is planned (ops/flash_plan.h): erased only when the game
// needs a bit set that it holds cleared (--erase: always, with no read-back),
// and only the blocks that differ written; unless --no-verify both are read
// back and compared. A step that is not done ends the command at once, naming
// it ("Interrupted during: write CHR" after a Ctrl-C), and the log says what
// state each storage is left in.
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
