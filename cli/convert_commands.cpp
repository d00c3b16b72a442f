#include "cli/convert_commands.h"

#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "convert/converters.h"
#include "convert/printable.h"
#include "fileio/file_io.h"

namespace quorvel::cli {

using convert::Printable;

namespace {

// The kind of a converter's refusal: the faults other commands share (a file
// that cannot be read, one that is no iNES image, an output that cannot be
// written) by their kinds, the conversion's own by "refused".
const char* KindOf(const convert::Refusal& refusal, const std::string& image) {
  if (refusal.text == convert::kCannotReadText) return "file-unreadable";
  if (refusal.text == convert::kNotInesText) return "not-ines";
  // Too short for the header is no iNES image either; too short for its ROMs
  // is the conversion's own refusal.
  if (refusal.text == convert::kTooShortText &&
      fileio::FileSize(image).value_or(convert::kInesHeaderSize) < convert::kInesHeaderSize)
    return "not-ines";
  if (refusal.text.starts_with(convert::kCannotWritePrefix)) return "dump-unwritable";
  return "refused";
}

// The converter's answer as the command's status: a refusal on standard
// error, with the box's caption before its text.
int StatusOf(const std::optional<convert::Refusal>& refusal, const std::string& image, const CommandRun& run,
             CommandReport& report) {
  if (!refusal) return kExitOk;
  FailRefused(report, run.err, KindOf(*refusal, image),
              std::string(convert::kRefusalCaption) + " " + Printable(refusal->text));
  return kExitFailed;
}

}  // namespace

int RunNesToBin(const Arguments& args, const CommandRun& run, CommandReport& report) {
  return StatusOf(convert::ConvertNesToBin(args.file), args.file, run, report);
}

int RunNromToMmc3(const Arguments& args, const CommandRun& run, CommandReport& report) {
  return StatusOf(convert::ExpandNromToMmc3(args.file), args.file, run, report);
}

}  // namespace quorvel::cli
