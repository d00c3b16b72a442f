// The operations on one storage, as the window's buttons run them: detect,
// read, erase, write and verify, and the blank check.
#pragma once

#include "cli/arguments.h"
#include "cli/command_report.h"
#include "cli/environment.h"

namespace quorvel::cli {

// detect: whether the cartridge answers.
int RunDetect(const Arguments& args, const CommandRun& run, CommandReport& report);
// read: the storage into a file, whole or not at all, or to standard output
// (-o -, the log then on standard error); a complete dump ends with its
// CRC32 and SHA-1.
int RunRead(const Arguments& args, const CommandRun& run, CommandReport& report);
// erase: the storage to 0xFF; with --check the blank check after the wait
// decides the status.
int RunErase(const Arguments& args, const CommandRun& run, CommandReport& report);
// write: the storage from FILE; with --verify read back and compared with the
// bytes that went out.
int RunWrite(const Arguments& args, const CommandRun& run, CommandReport& report);
// verify: the storage compared with FILE.
int RunVerify(const Arguments& args, const CommandRun& run, CommandReport& report);
// blank-check: exit 0 only when every byte of the storage read 0xFF.
int RunBlankCheck(const Arguments& args, const CommandRun& run, CommandReport& report);

}  // namespace quorvel::cli
