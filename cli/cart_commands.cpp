#include "cli/cart_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/terminal_host.h"
#include "convert/checksums.h"
#include "convert/flash_image.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatRom;
using convert::DatSupported;
using convert::DatVerdict;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;
using convert::ReadDat;

int RunCartCommand(const Arguments& args, CliContext& context, CommandReport& report) {
  switch (args.command) {
    case Command::kFlash:
      report.command = "flash";
      report.exitStatus = RunFlash(args, context, report);
      break;
    case Command::kSavesBackup:
      report.command = "saves backup";
      report.exitStatus = RunSavesBackup(args, context, report);
      break;
    case Command::kSavesRestore:
      report.command = "saves restore";
      report.exitStatus = RunSavesRestore(args, context, report);
      break;
    case Command::kDump:
      report.command = "dump";
      report.exitStatus = RunDump(args, context, report);
      break;
    case Command::kIdentify:
      report.command = "identify";
      report.exitStatus = RunIdentify(args, context, report);
      break;
    case Command::kBlankCheck:
    default:
      report.command = "blank-check";
      report.exitStatus = RunBlankCheck(args, context, report);
      break;
  }
  return report.exitStatus;
}

}  // namespace quorvel::cli
