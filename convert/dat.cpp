/*
 * Finds the DAT entry that describes given data and words the answer. LookUpInDat runs the whole
 * path: ReadDat loads the file and passes its text to ParseDat, then MatchInDat picks an entry by
 * the rule in AgreesWith. A failure to read or parse travels back as a DatError in place of the
 * entries. Checksums are compared as text, so both sides must be lower-case hexadecimal.
 */
#include "convert/dat.h"

#include <algorithm>
#include <charconv>

#include "convert/printable.h"
#include "fileio/file_io.h"

namespace quorvel::convert {

// Checksums gives out no byte count, so size must be the total the caller fed into it.
RomDigest DigestOf(const Checksums& checksums, std::uint64_t size) {
  return {size, checksums.crc32.Hex(), checksums.sha1.Hex()};
}

RomDigest DigestOf(std::span<const std::uint8_t> data) {
  Checksums checksums;
  checksums.Update(data);
  return DigestOf(checksums, data.size());
}

std::optional<std::uint64_t> DatSizeOf(std::string_view text) {
  // from_chars alone would stop at the space in "16384 " and still report success.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // With only digits left, this catches a value too big for 64 bits, such as 18446744073709551616.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

std::variant<std::vector<DatRom>, DatError> ReadDat(const std::string& path, std::size_t limit) {
  // The one byte past the limit tells a file that is too large from one of exactly limit bytes.
  const std::optional<std::vector<std::uint8_t>> bytes = fileio::ReadFileUpTo(path, limit + 1);
  if (!bytes) return DatError{"Error: cannot read DAT file " + Printable(path)};
  if (bytes->size() > limit) {
    return DatError{"Error: " + Printable(path) + " is larger than a DAT file can be (" + std::to_string(limit) +
                    " bytes)"};
  }
  return ParseDat(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
}

bool AgreesWith(const DatRom& rom, const RomDigest& digest) {
  // A missing size rules nothing out; an unreadable one rules the entry out whatever its checksums
  // say.
  if (rom.sizeUnreadable || (rom.size && *rom.size != digest.size)) return false;
  if (!rom.sha1.empty()) return rom.sha1 == digest.sha1 && (rom.crc32.empty() || rom.crc32 == digest.crc32);
  // The test for an empty CRC32 keeps an entry with no checksum at all from matching by size.
  return !rom.crc32.empty() && rom.crc32 == digest.crc32;
}

DatMatch MatchInDat(const std::vector<DatRom>& roms, const RomDigest& digest) {
  // An entry with a SHA-1 first, so that one that names the data by CRC32
  // alone never wins over one that names it by both.
  auto found = std::find_if(roms.begin(), roms.end(),
                            [&](const DatRom& rom) { return !rom.sha1.empty() && AgreesWith(rom, digest); });
  // Since no entry with a SHA-1 agreed, this pass can only find one without. In both passes the
  // first in file order wins.
  if (found == roms.end())
    found = std::find_if(roms.begin(), roms.end(), [&](const DatRom& rom) { return AgreesWith(rom, digest); });
  if (found == roms.end()) return {DatMatch::Kind::kNotInDat, {}};
  // The status must be exactly "baddump"; an entry with any other status, "nodump" included,
  // counts as found.
  return {found->status == "baddump" ? DatMatch::Kind::kBadDump : DatMatch::Kind::kFound, found->game};
}

std::variant<DatMatch, DatError> LookUpInDat(const std::string& datPath, const RomDigest& digest) {
  std::variant<std::vector<DatRom>, DatError> roms = ReadDat(datPath);
  if (const DatError* error = std::get_if<DatError>(&roms)) return *error;
  return MatchInDat(std::get<std::vector<DatRom>>(roms), digest);
}

std::string DatMatchLines(const DatMatch& match, const std::string& datPath) {
  switch (match.kind) {
    case DatMatch::Kind::kFound: return "Game: " + Printable(match.game) + "\n";
    case DatMatch::Kind::kBadDump:
      return "Warning: " + Printable(match.game) +
             " is marked as a bad dump in the DAT\nGame: " + Printable(match.game) + "\n";
    case DatMatch::Kind::kNotInDat:
    default: return "Game: not in " + datPath + "\n";
  }
}

}  // namespace quorvel::convert
