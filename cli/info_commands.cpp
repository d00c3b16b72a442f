#include "cli/info_commands.h"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/exit_codes.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "convert/ines_header.h"
#include "convert/printable.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatSupported;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;

namespace {

// Feeds up to count bytes of the file to checksums; the count fed, which is
// smaller only when the file ends first or an interrupt (when given) stops
// it. Sets failed on a read error. alsoInto, when given, is fed the same
// bytes.
std::uint64_t Digest(std::FILE* file, std::uint64_t count, Checksums& checksums, bool& failed,
                     const volatile std::sig_atomic_t* interrupted = nullptr, Checksums* alsoInto = nullptr) {
  std::array<std::uint8_t, 65536> chunk;
  std::uint64_t fed = 0;
  while (fed < count && (interrupted == nullptr || *interrupted == 0)) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - fed));
    const std::size_t got = std::fread(chunk.data(), 1, want, file);
    checksums.Update(std::span<const std::uint8_t>(chunk.data(), got));
    if (alsoInto != nullptr) alsoInto->Update(std::span<const std::uint8_t>(chunk.data(), got));
    fed += got;
    if (got < want) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  return fed;
}

// The largest ROM that info reads for its CRC32. No NES board maps anywhere
// near it (NES 2.0's plain size form ends below 64 MiB); a header that claims
// more is broken, and reading its claim from a stream would not end.
constexpr std::uint64_t kLargestRomRead = std::uint64_t{1} << 32;
constexpr const char* kImpossibleSize = "more than a cartridge or a file can hold";

std::string SizeText(std::uint64_t bytes) {
  if (bytes == convert::kRomSizeTooLarge) return std::string("too large to count (") + kImpossibleSize + ")";
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes > kLargestRomRead) return text + " (" + kImpossibleSize + ")";
  if (bytes >= 1024 && bytes % 1024 == 0) text += " (" + std::to_string(bytes / 1024) + " KiB)";
  return text;
}

const char* MirroringText(convert::Mirroring mirroring) {
  switch (mirroring) {
    case convert::Mirroring::kVertical: return "vertical";
    case convert::Mirroring::kFourScreen: return "four-screen";
    case convert::Mirroring::kHorizontal:
    default: return "horizontal";
  }
}

enum class RomRead { kComplete, kIncomplete, kInterrupted };

// The CRC32 line of one ROM, read from where the file stands, and the ROM's
// checksums; whole, when given, is fed the same bytes. A ROM that cannot
// exist is not read, and nothing after it can be found.
RomRead RomCrcLine(std::FILE* file, const char* name, std::uint64_t size, const CommandRun& run, std::string& lines,
                   CommandReport& report, Checksums& whole) {
  lines += std::string(name) + " CRC32: ";
  if (size == 0) {
    lines += "none\n";
    return RomRead::kComplete;
  }
  if (size > kLargestRomRead) {
    lines += std::string("not read, the size is ") + kImpossibleSize + "\n";
    return RomRead::kIncomplete;
  }
  Checksums checksums;
  bool failed = false;
  const std::uint64_t fed = Digest(file, size, checksums, failed, run.env.interrupted, &whole);
  if (failed) {
    lines += "unreadable\n";
    return RomRead::kIncomplete;
  }
  if (fed < size && run.env.Interrupted()) {
    lines += "interrupted\n";
    return RomRead::kInterrupted;
  }
  if (fed < size) {
    lines += "incomplete, the file holds " + std::to_string(fed) + " of its " + std::to_string(size) + " bytes\n";
    return RomRead::kIncomplete;
  }
  lines += checksums.crc32.Hex() + "\n";
  report.bytes += static_cast<std::int64_t>(size);
  report.checksums.push_back(ReportOf(name, static_cast<std::int64_t>(size), checksums));
  return RomRead::kComplete;
}

}  // namespace

int ShowHelp(const Arguments& args, const CommandRun& run, CommandReport&) {
  Print(run.out, args.helpTopic ? CommandHelpText(EntryOf(*args.helpTopic)) : UsageText() + "\n" + HelpText());
  return kExitOk;
}

int ShowVersion(const Arguments&, const CommandRun& run, CommandReport& report) {
  report.extra["version"] = QUORVEL_VERSION;
  Print(run.out, "quorvel-cli " QUORVEL_VERSION "\n");
  return kExitOk;
}

int ShowInfo(const Arguments& args, const CommandRun& run, CommandReport& report) {
  const std::string name = Printable(args.file);
  if (args.dat && !DatSupported()) {
    FailRefused(report, run.err, "unsupported",
                "quorvel-cli: --dat is not available: this build cannot read DAT files");
    return kExitFailed;
  }
  const fileio::File file(fileio::OpenFile(args.file, "rb"));
  std::array<std::uint8_t, convert::kInesHeaderSize> bytes{};
  const std::size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
  if (!file || std::ferror(file.get())) {
    FailRefused(report, run.err, "file-unreadable", "Error: cannot read file " + name);
    return kExitFailed;
  }
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(std::span(bytes.data(), got));
  if (!header) {
    FailRefused(
        report, run.err, "not-ines",
        "Error: not an iNES image: " + name +
            (got < bytes.size() ? " (shorter than the 16-byte header)" : " (it does not start with \"NES\" and 0x1A)"));
    return kExitFailed;
  }
  report.extra["header"] = {{"nes20", header->nes20},         {"prg_rom", header->prgRomSize},
                            {"chr_rom", header->chrRomSize},  {"mapper", header->mapper},
                            {"submapper", header->submapper}, {"mirroring", MirroringText(header->mirroring)},
                            {"battery", header->battery},     {"trainer", header->trainer}};

  std::string lines = "File: " + name + "\n";
  lines += "NES 2.0: " + std::string(header->nes20 ? "yes" : "no") + "\n";
  lines += "PRG ROM: " + SizeText(header->prgRomSize) + "\n";
  lines +=
      "CHR ROM: " + (header->chrRomSize == 0 ? std::string("none (CHR RAM)") : SizeText(header->chrRomSize)) + "\n";
  lines += "Mapper: " + std::to_string(header->mapper) + "\n";
  if (header->nes20) lines += "Submapper: " + std::to_string(header->submapper) + "\n";
  lines += "Mirroring: " + std::string(MirroringText(header->mirroring)) + "\n";
  lines += "Battery: " + std::string(header->battery ? "yes" : "no") + "\n";
  lines += "Trainer: " + std::string(header->trainer ? "yes (512 bytes)" : "no") + "\n";

  // The trainer is skipped by reading it, so that any stream will do.
  Checksums trainer;
  bool failed = false;
  const bool trainerRead =
      !header->trainer || Digest(file.get(), convert::kTrainerSize, trainer, failed) == convert::kTrainerSize;
  // The game's data as a DAT lists it: PRG then CHR, without header and
  // trainer.
  Checksums game;
  // After a short trainer or PRG ROM the file is at its end, and the lines
  // of what follows say so; after an impossible PRG ROM or an interrupt the
  // CHR ROM is not looked for.
  const RomRead prg = RomCrcLine(file.get(), "PRG", header->prgRomSize, run, lines, report, game);
  RomRead chr = RomRead::kIncomplete;
  if (prg == RomRead::kInterrupted || header->prgRomSize > kLargestRomRead)
    lines += header->chrRomSize == 0 ? "CHR CRC32: none\n" : "CHR CRC32: not read\n";
  else
    chr = RomCrcLine(file.get(), "CHR", header->chrRomSize, run, lines, report, game);
  const bool complete = trainerRead && !failed && prg == RomRead::kComplete && chr == RomRead::kComplete;
  Print(run.out, lines);
  if (!complete) {
    report.errorKind = "incomplete";
    report.errorText = "the image holds less than its header says";
    return kExitFailed;
  }
  if (!args.dat) return kExitOk;
  const std::variant<DatMatch, DatError> match =
      LookUpInDat(*args.dat, DigestOf(game, header->prgRomSize + header->chrRomSize));
  if (const DatError* error = std::get_if<DatError>(&match)) {
    FailRefused(report, run.err, "dat", error->text);
    return kExitFailed;
  }
  Print(run.out, DatMatchLines(std::get<DatMatch>(match), Printable(*args.dat)));
  report.extra["dat"] = DatMatchJson(std::get<DatMatch>(match));
  return kExitOk;
}

// Every attached cartridge: "<number> <serial> <path>" on a line of its own.
int ListCartridges(const Arguments&, const CommandRun& run, CommandReport& report) {
  const std::unique_ptr<usb::PipePlatform> platform = run.env.makePlatform();
  link::CartLink link(*platform);
  const std::vector<AttachedCartridge> carts = DescribeCartridges(link.ListCartDevices());
  std::string lines;
  report.extra["cartridges"] = nlohmann::json::array();
  for (const AttachedCartridge& cart : carts) {
    lines += std::to_string(cart.number) + " " + Printable(cart.serial) + " " + Printable(cart.path) + "\n";
    report.extra["cartridges"].push_back({{"number", cart.number}, {"serial", cart.serial}, {"path", cart.path}});
  }
  Print(run.out, lines);
  if (carts.empty()) Print(run.err, "No cartridge attached.\n");
  return kExitOk;
}

}  // namespace quorvel::cli
