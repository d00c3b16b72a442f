// The commands that run several operations for one piece of work: flash a
// game, back up or restore the saves, check that a storage is blank, dump or
// name the game on the cartridge. Each
// takes the parsed command line and fills the command's report.
#pragma once

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/command_report.h"
#include "ops/cart_operations.h"
#include "ops/save_vault.h"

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
// A vault file's name says what it holds: "all banks" restores all, "bank N"
// restores bank N unless --bank names another. The banks are kept in the
// vault first, as one file, before the first is written.
int RunSavesRestore(const Arguments& args, CliContext& context, CommandReport& report);
// saves vault: the vault's files, newest first, one line each: the path,
// serial number, bank, size and CRC32 (in --json a "vault" array).
int ListVault(const Arguments& args, CliContext& context, CommandReport& report);
// The vault a command's operations keep SRAM in: the context's folder (or
// the platform's), off under --no-vault, its files named with the context's
// date and time.
SaveVault VaultOf(const Arguments& args, const CliContext& context);

// blank-check: exit 0 only when every byte of the storage read 0xFF.
int RunBlankCheck(const Arguments& args, CliContext& context, CommandReport& report);

// dump GAME.nes: PRG and CHR flash read (whole, or with --dat only as far as
// an entry that names the game needs), the game's size in each found from the
// data or from that entry, written as an iNES image for mapper 4; --saves adds the SRAM bank as GAME.sav, which never
// replaces a file. Both files are created before the cartridge is read and
// appear only when complete.
int RunDump(const Arguments& args, CliContext& context, CommandReport& report);
// identify: the game's size, the CRC32 and SHA-1 of its PRG and CHR, and what
// the DAT (--dat, or those kept in the data folder's "dat") says of it.
int RunIdentify(const Arguments& args, CliContext& context, CommandReport& report);

// detect, read, erase, write or verify, by args.command.
int RunOperation(const Arguments& args, CliContext& context, CommandReport& report);

// One of the commands above, by args.command; sets report.command and exitStatus.
int RunCartCommand(const Arguments& args, CliContext& context, CommandReport& report);

// The blank check's result as the command's status and report (also for
// erase --check): its outcome, and the counts as the report's own fields.
int BlankCheckStatus(const Outcome& outcome, const BlankCount& count, CommandReport& report);

}  // namespace quorvel::cli
