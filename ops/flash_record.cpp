/*
 * Turns the facts of a flash into a five-line text and back, and rebuilds a game image from flash
 * contents with their help. FlashRecords picks the file for a serial number and leaves the text to
 * FormatFlashRecord and ParseFlashRecord, so a change to a line has to be made in both. Parsing
 * ends with a check that header and sizes agree, and GameAsFlashed relies on that agreement when
 * it cuts banks out of the flashes. FlashesMatch is the separate test that the flashes still hold
 * the recorded bytes.
 */
#include "ops/flash_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "convert/checksums.h"
#include "convert/ines_header.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "ops/time_of_day.h"

namespace quorvel::ops {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The record's lines, in order:
//   Quorvel flash record
//   flashed 2026-12-24 17-07-55
//   header 4e45531a080840000000000000000000
//   prg 131072 363ddb54
//   chr 65536 c2335260
constexpr std::string_view kTitle = "Quorvel flash record";
// The space at the end of each prefix belongs to it: the formatter writes none of its own, and the
// parser strips exactly the prefix's length.
constexpr std::string_view kFlashed = "flashed ";
constexpr std::string_view kHeader = "header ";
constexpr std::string_view kPrg = "prg ";
constexpr std::string_view kChr = "chr ";
constexpr std::string_view kExtension = ".record";

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  convert::Crc32 crc;
  crc.Update(bytes);
  return crc.Value();
}

// The name brings its own trailing space. The zero padding matters, since ParsePart insists on
// eight digits: a CRC of 0x1a is written as 0000001a.
std::string PartLine(std::string_view name, std::uint32_t size, std::uint32_t crc32) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32));
  return std::string(name) + std::to_string(size) + " " + crc + "\n";
}

// A number that takes the whole text, in the base given, without sign.
std::optional<std::uint32_t> NumberOf(std::string_view text, int base) {
  std::uint32_t number = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // A value above 4294967295 is reported as an error, and text left over shows in end: "12x" stops
  // at the x and is refused, as is a "0x" prefix in base 16.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// "SIZE CRC32" after the part's name: a decimal size and eight hexadecimal
// digits.
bool ParsePart(std::string_view text, std::uint32_t& size, std::uint32_t& crc32) {
  const std::size_t space = text.find(' ');
  // The missing space is ruled out first, as the subtraction would be meaningless with npos. For
  // "131072 363ddb54" it is 15 - 6 - 1 = 8.
  if (space == std::string_view::npos || text.size() - space - 1 != 8) return false;
  const std::optional<std::uint32_t> parsedSize = NumberOf(text.substr(0, space), 10);
  const std::optional<std::uint32_t> parsedCrc = NumberOf(text.substr(space + 1), 16);
  if (!parsedSize || !parsedCrc) return false;
  // The outputs are set only after both numbers have parsed, so a refused line leaves them as they
  // were.
  size = *parsedSize;
  crc32 = *parsedCrc;
  return true;
}

// Two digits make one byte, so "4e" becomes 0x4e. The length is checked first, which keeps each
// substr inside the text; on a bad pair the header is left half filled and the caller drops the
// record.
bool ParseHeader(std::string_view hex, std::array<std::uint8_t, convert::kInesHeaderSize>& header) {
  if (hex.size() != 2 * header.size()) return false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::optional<std::uint32_t> byte = NumberOf(hex.substr(2 * i, 2), 16);
    if (!byte) return false;
    header[i] = static_cast<std::uint8_t>(*byte);
  }
  return true;
}

// Whether a flash could have made the record: a header flash takes, and the
// sizes it writes for it.
bool Consistent(const FlashRecord& record) {
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(record.header);
  if (!header || !IsDateTimeStamp(record.stamp)) return false;
  // For mapper 0 the two sizes differ on purpose: the header gives the game's one or two PRG
  // banks, while the record gives the full MMC3 layout that was written.
  if (header->mapper == 0) {
    return (header->prgRomSize == convert::kPrgBankSize || header->prgRomSize == 2 * convert::kPrgBankSize) &&
           header->chrRomSize == convert::kChrBankSize && record.prgSize == convert::kMmc3ImageSize &&
           record.chrSize == convert::kMmc3ImageSize;
  }
  // Here the flash holds the image's banks unchanged, so header and record must give the same
  // sizes, neither empty nor beyond the flash's capacity.
  return (header->mapper == 1 || header->mapper == 4) && record.prgSize > 0 && record.chrSize > 0 &&
         record.prgSize <= convert::kFlashCapacity && record.chrSize <= convert::kFlashCapacity &&
         header->prgRomSize == record.prgSize && header->chrRomSize == record.chrSize;
}

// The one place a record file is opened: only a regular file (never through
// a link, a FIFO or a device), and no more than kFlashRecordLimit bytes of
// it, far more than a record's lines can hold, so a larger file is no record.
std::optional<std::string> ReadRecordFile(const std::string& path) {
  std::error_code error;
  const std::optional<Bytes> bytes = fileio::ReadRegularFile(path, kFlashRecordLimit, error);
  // The reason for the failure is dropped: a file that is absent, refused or unreadable looks the
  // same to Find.
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

FlashRecord FlashRecordOf(const convert::FlashImages& images, std::string stamp) {
  FlashRecord record;
  // std::copy checks no bounds, so record.header must have room for all of headerBytes.
  std::copy(images.headerBytes.begin(), images.headerBytes.end(), record.header.begin());
  record.prgSize = static_cast<std::uint32_t>(images.prg.size());
  record.prgCrc32 = Crc32Of(images.prg);
  record.chrSize = static_cast<std::uint32_t>(images.chr.size());
  record.chrCrc32 = Crc32Of(images.chr);
  record.stamp = std::move(stamp);
  return record;
}

std::string FormatFlashRecord(const FlashRecord& record) {
  std::string text = std::string(kTitle) + "\n" + std::string(kFlashed) + record.stamp + "\n" + std::string(kHeader) +
                     convert::HexOf(record.header) + "\n";
  return text + PartLine(kPrg, record.prgSize, record.prgCrc32) + PartLine(kChr, record.chrSize, record.chrCrc32);
}

std::optional<FlashRecord> ParseFlashRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // This also refuses a file cut off inside its last line, before its fields are looked at.
    if (end == std::string_view::npos) return std::nullopt;  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // The count is tested first because the tests after it index all five lines. The title must
  // match exactly, so a file with CRLF line ends is refused.
  if (lines.size() != 5 || lines[0] != kTitle || !lines[1].starts_with(kFlashed) || !lines[2].starts_with(kHeader) ||
      !lines[3].starts_with(kPrg) || !lines[4].starts_with(kChr))
    return std::nullopt;
  FlashRecord record;
  record.stamp = std::string(lines[1].substr(kFlashed.size()));
  // Consistent has to come last: it reads the header and sizes that the calls before it fill in.
  if (!ParseHeader(lines[2].substr(kHeader.size()), record.header) ||
      !ParsePart(lines[3].substr(kPrg.size()), record.prgSize, record.prgCrc32) ||
      !ParsePart(lines[4].substr(kChr.size()), record.chrSize, record.chrCrc32) || !Consistent(record))
    return std::nullopt;
  return record;
}

FlashedGame GameAsFlashed(const FlashRecord& record, std::span<const std::uint8_t> prgFlash,
                          std::span<const std::uint8_t> chrFlash) {
  FlashedGame game;
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(record.header);
  if (header && header->mapper == 0) {
    // The MMC3 layout holds bank 0 in every 16 KiB slot but the last, which
    // holds the last bank.
    const std::span<const std::uint8_t> first = prgFlash.first(convert::kPrgBankSize);
    game.prg.assign(first.begin(), first.end());
    // A game with one PRG bank is complete with the first slot; taking the last one too would
    // double it.
    if (header->prgRomSize == 2 * convert::kPrgBankSize) {
      const std::span<const std::uint8_t> last =
          prgFlash.subspan(convert::kMmc3ImageSize - convert::kPrgBankSize, convert::kPrgBankSize);
      game.prg.insert(game.prg.end(), last.begin(), last.end());
    }
    const std::span<const std::uint8_t> chr = chrFlash.first(convert::kChrBankSize);
    game.chr.assign(chr.begin(), chr.end());
  } else {
    // Nothing here checks the spans' lengths, so a caller must make sure they cover the record's
    // sizes, as FlashesMatch does.
    game.prg.assign(prgFlash.begin(), prgFlash.begin() + record.prgSize);
    game.chr.assign(chrFlash.begin(), chrFlash.begin() + record.chrSize);
  }
  game.image.assign(record.header.begin(), record.header.end());
  // Only this bit changes, so flags of 0x46 become 0x42. Left set, it would make a reader of the
  // image look for trainer bytes between the header and the PRG.
  game.image[convert::kFlagsOffset] &= static_cast<std::uint8_t>(~0x04);  // no trainer
  game.image.insert(game.image.end(), game.prg.begin(), game.prg.end());
  game.image.insert(game.image.end(), game.chr.begin(), game.chr.end());
  return game;
}

// Both lengths are compared before any CRC is taken, because first() must not be asked for more
// than a span holds. A flash read too short is therefore no match.
bool FlashesMatch(const FlashRecord& record, std::span<const std::uint8_t> prgFlash,
                  std::span<const std::uint8_t> chrFlash) {
  return prgFlash.size() >= record.prgSize && chrFlash.size() >= record.chrSize &&
         Crc32Of(prgFlash.first(record.prgSize)) == record.prgCrc32 &&
         Crc32Of(chrFlash.first(record.chrSize)) == record.chrCrc32;
}

FlashRecords::FlashRecords(std::optional<std::string> folder, const ProcessEnvironment& environment)
    : folder_(std::move(folder)), environment_(&environment) {}

// Dereferences folder_ unchecked, so Keep and Find return early when there is no folder. The path
// goes back as UTF-8 bytes in a plain string.
std::string FlashRecords::PathOf(std::string_view serial) const {
  const std::u8string path =
      (fileio::PathOf(*folder_) / fileio::PathOf(std::string(serial) + std::string(kExtension))).u8string();
  return std::string(path.begin(), path.end());
}

std::optional<std::string> FlashRecords::Keep(std::string_view serial, FlashRecord record) const {
  if (!folder_ || folder_->empty()) return "no folder for it: the environment names no home";
  std::error_code error;
  // A folder that already exists is no error here, so only a real failure ends the work.
  std::filesystem::create_directories(fileio::PathOf(*folder_), error);
  if (error) return *folder_ + ": " + error.message();
  // Replaces whatever stamp the caller gave; KeepFlashRecord passes an empty one.
  record.stamp = environment_->DateTimeStamp();
  const std::string text = FormatFlashRecord(record);
  const std::string path = PathOf(serial);
  if (fileio::WriteWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             fileio::Replace::kExisting, &error))
    return std::nullopt;
  return path + ": " + error.message();
}

std::optional<FlashRecord> FlashRecords::Find(std::string_view serial, std::string_view formerSerial) const {
  if (!folder_ || folder_->empty()) return std::nullopt;
  // The former name is tried only when nothing could be read under the present one. A file that
  // was read but does not parse ends the search with no record.
  std::optional<std::string> text = ReadRecordFile(PathOf(serial));
  // A record is replaced under its new name at the next flash; until then
  // the one of the former name stands.
  if (!text && !formerSerial.empty() && formerSerial != serial) text = ReadRecordFile(PathOf(formerSerial));
  if (!text) return std::nullopt;
  return ParseFlashRecord(*text);
}

}  // namespace quorvel::ops
