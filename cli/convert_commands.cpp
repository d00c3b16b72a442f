#include "cli/convert_commands.h"

#include <optional>
#include <string>

#include "cli/output.h"
#include "convert/converters.h"
#include "convert/printable.h"

namespace quorvel::cli {

using convert::Printable;

int Convert(const Arguments& args, CliContext& context, CommandReport& report) {
  const std::optional<convert::Refusal> refusal =
      args.command == Command::kNesToBin ? convert::ConvertNesToBin(args.file) : convert::ExpandNromToMmc3(args.file);
  if (!refusal) return kExitOk;
  Fail(report, context.err, "refused", std::string(convert::kRefusalCaption) + " " + Printable(refusal->text));
  return kExitFailed;
}

}  // namespace quorvel::cli
