// The commands on the game on the cartridge: put one there from an iNES
// image (flash), get it back as one (dump), and name it (identify).
#pragma once

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"

namespace quorvel::cli {

// flash GAME.nes: every refusal of the image (convert/flash_image.h) comes
// before the cartridge is opened; then PRG and CHR are read back where the
// game goes and each is planned (ops/flash_plan.h): erased only when the game
// needs a bit set that it holds cleared (--erase: always, with no read-back),
// and only the blocks that differ written; unless --no-verify both are read
// back and compared. A step that is not done ends the command at once, naming
// it ("Interrupted during: write CHR" after a Ctrl-C), and the log says what
// state each storage is left in.
int RunFlash(const Arguments& args, const CommandRun& run, CommandReport& report);
// dump GAME.nes: PRG and CHR flash read (whole, or with --dat only as far as
// an entry that names the game needs), the game's size in each found from the
// data or from that entry, written as an iNES image for mapper 4; --saves adds the SRAM bank as GAME.sav, which never
// replaces a file. Both files are created before the cartridge is read and
// appear only when complete.
int RunDump(const Arguments& args, const CommandRun& run, CommandReport& report);
// identify: the game's size, the CRC32 and SHA-1 of its PRG and CHR, and what
// the DAT (--dat, or those kept in the data folder's "dat") says of it.
int RunIdentify(const Arguments& args, const CommandRun& run, CommandReport& report);

}  // namespace quorvel::cli
