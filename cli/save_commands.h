// The commands on the saves in SRAM: back them up, restore them, and list
// what the save vault keeps.
#pragma once

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"
#include "ops/save_vault.h"

namespace quorvel::cli {

// saves backup: all 32 SRAM banks (or the --bank one) into one file, which is
// written only once every bank has arrived. Without -o the file is a new
// "Saves <date> <time>.srm" in the current folder (Environment::dateTimeStamp);
// when that name is taken, " (2)", " (3)" ... goes before ".srm", so that no
// backup replaces another.
int RunSavesBackup(const Arguments& args, const CommandRun& run, CommandReport& report);
// saves restore FILE: bank by bank, each written and read back; a file of any
// other size than the banks hold is refused before the cartridge is opened.
// A vault file's name says what it holds: "all banks" restores all, "bank N"
// restores bank N unless --bank names another. The banks are kept in the
// vault first, as one file, before the first is written.
int RunSavesRestore(const Arguments& args, const CommandRun& run, CommandReport& report);
// saves vault: the vault's files, newest first, one line each: the path,
// serial number, bank, size and CRC32 (in --json a "vault" array).
int ListVault(const Arguments& args, const CommandRun& run, CommandReport& report);

// The vault a command's operations keep SRAM in: the environment's vault
// folder, off under --no-vault, its files named with the
// environment's date and time.
ops::SaveVault VaultOf(const Arguments& args, const Environment& env);

}  // namespace quorvel::cli
