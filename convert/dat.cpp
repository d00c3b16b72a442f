#include "convert/dat.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "convert/printable.h"
#include "fileio/file_io.h"

namespace quorvel::convert {

RomDigest DigestOf(const Checksums& checksums, std::uint64_t size) {
  return {size, checksums.crc32.Hex(), checksums.sha1.Hex()};
}

RomDigest DigestOf(std::span<const std::uint8_t> data) {
  Checksums checksums;
  checksums.Update(data);
  return DigestOf(checksums, data.size());
}

std::optional<std::uint64_t> DatSizeOf(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

namespace {

// Whether the reader's tree of the text stays within a few times the text:
// each element, text or other node costs the tree some 64 bytes, each
// attribute some 40, whatever their length. A DAT's entries, with their
// names and checksums, cost it about twice their text; a file of little
// but tags ("<game/>" on end) many times more.
bool MarkupWithinBounds(std::string_view text) {
  constexpr std::uint64_t kNodeCost = 64;
  constexpr std::uint64_t kAttributeCost = 40;
  constexpr std::uint64_t kTextMultiple = 4;
  constexpr std::uint64_t kAlways = std::uint64_t{1} << 20;  // a small file is read whatever its markup
  const auto count = [&](char c) { return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), c)); };
  return count('<') * kNodeCost + count('=') * kAttributeCost <= kTextMultiple * text.size() + kAlways;
}

}  // namespace

std::string PassedOverLine(const DatError& error) {
  constexpr std::string_view kError = "Error: ";
  const std::string_view text = error.text;
  return "Warning: " + std::string(text.starts_with(kError) ? text.substr(kError.size()) : text) + " (passed over)";
}

std::variant<std::vector<DatRom>, DatError> ReadDat(const std::string& path, std::size_t limit, DatSource source) {
  std::optional<std::vector<std::uint8_t>> bytes;
  bool tooLarge = false;
  if (source == DatSource::kKept) {
    std::error_code error;
    bytes = fileio::ReadRegularFile(path, limit, error);
    tooLarge = error == std::errc::file_too_large;
  } else {
    // A file with a size is refused by it; one without (a pipe, a device)
    // is read up to one byte past the limit.
    const std::optional<std::uintmax_t> size = fileio::FileSize(path);
    tooLarge = size && *size > limit;
    if (!tooLarge) bytes = fileio::ReadFileUpTo(path, limit + 1);
    tooLarge = tooLarge || (bytes && bytes->size() > limit);
  }
  if (tooLarge) {
    return DatError{"Error: " + Printable(path) + " is larger than a DAT file can be (" + std::to_string(limit) +
                    " bytes)"};
  }
  if (!bytes) return DatError{"Error: cannot read DAT file " + Printable(path)};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!MarkupWithinBounds(text))
    return DatError{"Error: " + Printable(path) + " is not a DAT file: it is almost all markup, as no DAT is"};
  return ParseDat(text, path);
}

bool AgreesWith(const DatRom& rom, const RomDigest& digest) {
  if (rom.sizeUnreadable || (rom.size && *rom.size != digest.size)) return false;
  if (!rom.sha1.empty()) return rom.sha1 == digest.sha1 && (rom.crc32.empty() || rom.crc32 == digest.crc32);
  return !rom.crc32.empty() && rom.crc32 == digest.crc32;
}

DatIndex::DatIndex(const std::vector<DatRom>& roms) : roms_(roms) {
  for (std::size_t i = 0; i < roms.size(); ++i) {
    // An entry with neither checksum agrees with no data.
    const auto entry = static_cast<std::uint32_t>(i);
    if (!roms[i].sha1.empty()) {
      bySha1_.push_back({roms[i].sha1, entry});
    } else if (!roms[i].crc32.empty()) {
      byCrc32_.push_back({roms[i].crc32, entry});
    }
  }
  std::sort(bySha1_.begin(), bySha1_.end());
  std::sort(byCrc32_.begin(), byCrc32_.end());
}

DatMatch DatIndex::Match(const RomDigest& digest) const {
  // An entry with a SHA-1 first, so that one that names the data by CRC32
  // alone never wins over one that names it by both. An entry agrees only
  // with the data of its SHA-1, or without one of its CRC32: those of the
  // data's are all there is to look at.
  const auto firstAgreeing = [&](const std::vector<Key>& index, std::string_view checksum) -> const DatRom* {
    for (auto at = std::lower_bound(index.begin(), index.end(), Key{checksum, 0});
         at != index.end() && at->checksum == checksum; ++at)
      if (AgreesWith(roms_[at->entry], digest)) return &roms_[at->entry];
    return nullptr;
  };
  const DatRom* found = firstAgreeing(bySha1_, digest.sha1);
  if (found == nullptr) found = firstAgreeing(byCrc32_, digest.crc32);
  if (found == nullptr) return {DatMatch::Kind::kNotInDat, {}};
  return {found->status == "baddump" ? DatMatch::Kind::kBadDump : DatMatch::Kind::kFound, found->game};
}

DatMatch MatchInDat(const std::vector<DatRom>& roms, const RomDigest& digest) { return DatIndex(roms).Match(digest); }

std::variant<DatMatch, DatError> LookUpInDat(const std::string& datPath, const RomDigest& digest, DatSource source) {
  std::variant<std::vector<DatRom>, DatError> roms = ReadDat(datPath, kLargestDat, source);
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
