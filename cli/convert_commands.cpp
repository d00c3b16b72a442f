#include "cli/convert_commands.h"

#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "convert/converters.h"
#include "convert/printable.h"

namespace quorvel::cli {

using convert::Printable;

namespace {

// The converter's answer as the command's status: a refusal on standard
// error, with the box's caption before its text.
int StatusOf(const std::optional<convert::Refusal>& refusal, const CommandRun& run, CommandReport& report) {
  if (!refusal) return kExitOk;
  Fail(report, run.err, "refused", std::string(convert::kRefusalCaption) + " " + Printable(refusal->text));
  return kExitFailed;
}

}  // namespace

int RunNesToBin(const Arguments& args, const CommandRun& run, CommandReport& report) {
  return StatusOf(convert::ConvertNesToBin(args.file), run, report);
}

int RunNromToMmc3(const Arguments& args, const CommandRun& run, CommandReport& report) {
  return StatusOf(convert::ExpandNromToMmc3(args.file), run, report);
}

}  // namespace quorvel::cli
