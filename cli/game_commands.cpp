#include "cli/game_commands.h"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cart_session.h"
#include "cli/dat_lookup.h"
#include "cli/fleet.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "convert/flash_image.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "ops/dat_files.h"

namespace quorvel::cli {

using ops::FlashOptions;
using ops::FlashResult;
using ops::GameResult;
using ops::LoadedDat;
using ops::OpenedGame;
using ops::OpenGameFile;
using ops::SaveFileBeside;

using convert::DatError;
using convert::DatMatch;
using convert::DatSupported;
using convert::DatVerdict;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;

int RunFlash(const Arguments& args, const CommandRun& run, CommandReport& report) {
  const OpenedGame opened = OpenGameFile(args.file);
  if (!opened.images)
    return Refuse(run, report, opened.refusal,
                  opened.unreadable ? "file-unreadable"
                  : opened.notInes  ? "not-ines"
                                    : "refused");
  const convert::FlashImages& images = *opened.images;
  // The game is named before anything is erased: a DAT that cannot be read
  // stops the command while the cartridge is still as it was.
  if (args.dat) {
    if (!DatSupported())
      return Refuse(run, report, "quorvel-cli: --dat is not available: this build cannot read DAT files",
                    "unsupported");
    const std::variant<DatMatch, DatError> match = LookUpInDat(*args.dat, DigestOf(images.romData));
    if (const DatError* error = std::get_if<DatError>(&match)) return Refuse(run, report, error->text, "dat");
    Print(run.out, DatMatchLines(std::get<DatMatch>(match), Printable(*args.dat)));
    report.extra["dat"] = DatMatchJson(std::get<DatMatch>(match));
  }

  report.extra["mapper"] = images.header.mapper;

  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const FlashResult result =
      session.game().FlashGame(images, args.file, FlashOptions{.forceErase = args.forceErase, .verify = args.verify});
  if (!session.Took(result)) return session.status();
  AddChecksums(report, result.checksums);
  return kExitOk;
}

namespace {

// Reads the DAT given, or those kept in the data folder; false (the error on
// standard error) when the one given cannot be read. A kept one that cannot
// be read is passed over with a warning: the command was not asked for it.
bool LoadDats(const Arguments& args, const CommandRun& run, CommandReport& report, std::vector<LoadedDat>& dats) {
  ops::DatsLoaded loaded =
      ops::LoadDats(args.dat, *run.env.process, [&run](const std::string& line) { Print(run.err, line + "\n"); });
  if (loaded.unsupported) {
    Refuse(run, report, "quorvel-cli: --dat is not available: this build cannot read DAT files", "unsupported");
    return false;
  }
  if (loaded.error) {
    Refuse(run, report, loaded.error->text, "dat");
    return false;
  }
  dats = std::move(loaded.dats);
  return true;
}

const char* VerdictToken(DatVerdict::Kind kind) {
  switch (kind) {
    case DatVerdict::Kind::kMatches: return "matches";
    case DatVerdict::Kind::kBadDump: return "bad-dump";
    case DatVerdict::Kind::kDiffers: return "differs";
    case DatVerdict::Kind::kNotInDat:
    default: return "not-in-dat";
  }
}

// What the DAT holds of the game, as JSON.
nlohmann::json VerdictJson(const DatVerdict& verdict, const std::string& datPath) {
  return {
      {"file", datPath},
      {"verdict", VerdictToken(verdict.kind)},
      {"game", verdict.kind == DatVerdict::Kind::kNotInDat ? nlohmann::json(nullptr) : nlohmann::json(verdict.game)},
      {"nrom_layout", verdict.nromLayout}};
}

std::string CannotCreateLine(const fileio::AtomicFile& file) {
  return "Error: cannot create " + Printable(file.path()) + ": " + file.error().message();
}

// Where the game's sizes came from and what the DATs say, as the report's
// fields.
void ReportGame(CommandReport& report, const GameResult& result) {
  report.extra["size_from"] = result.record ? "record" : result.sizeFromDat ? "dat" : "data";
  report.extra["flashed_on"] = result.record ? nlohmann::json(result.record->Date()) : nlohmann::json(nullptr);
  if (result.verdict) report.extra["dat"] = VerdictJson(*result.verdict, result.datPath);
}

}  // namespace

int RunDump(const Arguments& args, const CommandRun& run, CommandReport& report) {
  // Under --all each cartridge's game carries its serial number.
  const std::string gamePath = TaggedFileName(args.file, run.fileTag);
  const std::string savePath = SaveFileBeside(gamePath);
  std::vector<LoadedDat> dats;
  if (args.dat && !LoadDats(args, run, report, dats)) return kExitFailed;
  // A save that stands there may hold play that the cartridge's does not.
  if (args.saves && fileio::FileExists(savePath)) return Refuse(run, report, ops::SaveFileExistsLine(savePath));
  // Both files are made before the cartridge is read, so that a folder that
  // takes none costs no read.
  fileio::AtomicFile game(gamePath);
  if (!game.ok()) return Refuse(run, report, CannotCreateLine(game), "dump-not-created");
  std::optional<fileio::AtomicFile> save;
  if (args.saves) {
    save.emplace(savePath, fileio::Replace::kNever);
    if (!save->ok()) return Refuse(run, report, CannotCreateLine(*save), "dump-not-created");
  }

  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const GameResult result = session.game().DumpGame(dats, args.saves ? std::optional(args.bank) : std::nullopt, game,
                                                    save ? &*save : nullptr);
  ReportGame(report, result);
  if (!session.Took(result)) return session.status();
  if (result.blank) {
    // The JSON outcome agrees with the exit status: nothing was there to take.
    report.errorKind = "blank";
    report.errorText = result.outcome.errorLine;
    return kExitFailed;
  }
  AddChecksums(report, result.checksums);
  if (!result.outcome.done()) {
    report.errorKind = "dump-unwritable";
    report.errorText = result.outcome.errorLine;
    return kExitFailed;
  }
  report.extra["file"] = gamePath;
  report.extra["prg_size"] = result.sizes.prg;
  report.extra["chr_size"] = result.sizes.chr;
  if (save) report.extra["save_file"] = savePath;
  return kExitOk;
}

int RunIdentify(const Arguments& args, const CommandRun& run, CommandReport& report) {
  std::vector<LoadedDat> dats;
  if (!LoadDats(args, run, report, dats)) return kExitFailed;
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const GameResult result = session.game().Identify(dats, args.dat.has_value());
  ReportGame(report, result);
  if (!session.Took(result)) return session.status();
  report.extra["blank"] = result.blank;
  if (result.blank) return kExitOk;
  AddChecksums(report, result.checksums);
  report.extra["prg_size"] = result.sizes.prg;
  report.extra["chr_size"] = result.sizes.chr;
  return kExitOk;
}

}  // namespace quorvel::cli
