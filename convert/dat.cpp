#include "convert/dat.h"

#include <algorithm>
#include <charconv>
#include <system_error>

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

namespace {

// Hexadecimal digits of either case, exactly two for each byte of out,
// read into out; false for anything else.
bool ReadHex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::optional<std::uint32_t> Crc32Of(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  if (!ReadHex(text, bytes)) return std::nullopt;
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::optional<std::array<std::uint8_t, 20>> Sha1Of(std::string_view text) {
  std::array<std::uint8_t, 20> bytes{};
  if (!ReadHex(text, bytes)) return std::nullopt;
  return bytes;
}

// What an attribute's text gives: nothing when it is empty or missing, the
// value where it reads as one, else text that agrees with nothing.
template <typename T>
DatRom::Given Given(std::string_view text, const std::optional<T>& value) {
  if (value) return DatRom::Given::kValue;
  return text.empty() ? DatRom::Given::kNone : DatRom::Given::kUnreadable;
}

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

void Dat::Add(std::string_view game, const DatRomText& text) {
  // The roms of one game come one after another: its name is kept once.
  if (nameEnds_.empty() || NameOf(static_cast<std::uint32_t>(nameEnds_.size() - 1)) != game) {
    names_.append(game);
    nameEnds_.push_back(static_cast<std::uint32_t>(names_.size()));
  }
  DatRom rom;
  rom.game = static_cast<std::uint32_t>(nameEnds_.size() - 1);
  if (text.size) {
    const std::optional<std::uint64_t> size = DatSizeOf(*text.size);
    rom.size = size.value_or(0);
    rom.sizeGiven = size ? DatRom::Given::kValue : DatRom::Given::kUnreadable;
  }
  const std::optional<std::uint32_t> crc32 = Crc32Of(text.crc32);
  rom.crc32 = crc32.value_or(0);
  rom.crc32Given = Given(text.crc32, crc32);
  const std::optional<std::array<std::uint8_t, 20>> sha1 = Sha1Of(text.sha1);
  if (sha1) rom.sha1 = *sha1;
  rom.sha1Given = Given(text.sha1, sha1);
  rom.badDump = text.status == "baddump";
  roms_.push_back(rom);
}

std::string_view Dat::NameOf(std::uint32_t game) const {
  const std::uint32_t start = game == 0 ? 0 : nameEnds_[game - 1];
  return std::string_view(names_).substr(start, nameEnds_[game] - start);
}

std::string PassedOverLine(const DatError& error) {
  constexpr std::string_view kError = "Error: ";
  const std::string_view text = error.text;
  return "Warning: " + std::string(text.starts_with(kError) ? text.substr(kError.size()) : text) + " (passed over)";
}

std::variant<Dat, DatError> ReadDat(const std::string& path, std::size_t limit, DatSource source) {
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
  return ParseDatInPlace(std::move(*bytes), path);
}

DigestValues ValuesOf(const RomDigest& digest) { return {digest.size, Crc32Of(digest.crc32), Sha1Of(digest.sha1)}; }

bool AgreesWith(const DatRom& rom, const DigestValues& digest) {
  using Given = DatRom::Given;
  if (rom.sizeGiven == Given::kUnreadable || (rom.HasSize() && rom.size != digest.size)) return false;
  const bool crc32Agrees = rom.crc32Given == Given::kValue && digest.crc32 == rom.crc32;
  if (rom.sha1Given != Given::kNone)
    return rom.sha1Given == Given::kValue && digest.sha1 == rom.sha1 && (rom.crc32Given == Given::kNone || crc32Agrees);
  return crc32Agrees;
}

bool SharesAChecksum(const DatRom& rom, const DigestValues& digest) {
  return (rom.sha1Given == DatRom::Given::kValue && digest.sha1 == rom.sha1) ||
         (rom.crc32Given == DatRom::Given::kValue && digest.crc32 == rom.crc32);
}

DatIndex::DatIndex(const Dat& dat) : dat_(dat) {
  const std::vector<DatRom>& roms = dat.roms();
  for (std::size_t i = 0; i < roms.size(); ++i) {
    // An entry with neither checksum, or with one that is no checksum where
    // it would be looked up, agrees with no data.
    const auto entry = static_cast<std::uint32_t>(i);
    if (roms[i].sha1Given == DatRom::Given::kValue) {
      bySha1_.push_back(entry);
    } else if (roms[i].sha1Given == DatRom::Given::kNone && roms[i].crc32Given == DatRom::Given::kValue) {
      byCrc32_.push_back(entry);
    }
  }
  const auto sortBy = [&](std::vector<std::uint32_t>& index, auto checksum) {
    std::sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
      return checksum(roms[a]) != checksum(roms[b]) ? checksum(roms[a]) < checksum(roms[b]) : a < b;
    });
  };
  sortBy(bySha1_, [](const DatRom& rom) { return rom.sha1; });
  sortBy(byCrc32_, [](const DatRom& rom) { return rom.crc32; });
}

DatMatch DatIndex::Match(const RomDigest& digest) const {
  // An entry with a SHA-1 first, so that one that names the data by CRC32
  // alone never wins over one that names it by both. An entry agrees only
  // with the data of its SHA-1, or without one of its CRC32: those of the
  // data's are all there is to look at.
  const DigestValues values = ValuesOf(digest);
  const std::vector<DatRom>& roms = dat_.roms();
  const auto firstAgreeing = [&](const std::vector<std::uint32_t>& index, const auto& checksum,
                                 auto of) -> const DatRom* {
    const auto below = [&](std::uint32_t entry, const auto& value) { return of(roms[entry]) < value; };
    for (auto at = std::lower_bound(index.begin(), index.end(), checksum, below);
         at != index.end() && of(roms[*at]) == checksum; ++at)
      if (AgreesWith(roms[*at], values)) return &roms[*at];
    return nullptr;
  };
  const DatRom* found = nullptr;
  if (values.sha1) found = firstAgreeing(bySha1_, *values.sha1, [](const DatRom& rom) { return rom.sha1; });
  if (found == nullptr && values.crc32)
    found = firstAgreeing(byCrc32_, *values.crc32, [](const DatRom& rom) { return rom.crc32; });
  if (found == nullptr) return {DatMatch::Kind::kNotInDat, {}};
  return {found->badDump ? DatMatch::Kind::kBadDump : DatMatch::Kind::kFound, std::string(dat_.GameOf(*found))};
}

DatMatch MatchInDat(const Dat& dat, const RomDigest& digest) { return DatIndex(dat).Match(digest); }

std::variant<DatMatch, DatError> LookUpInDat(const std::string& datPath, const RomDigest& digest, DatSource source) {
  std::variant<Dat, DatError> dat = ReadDat(datPath, kLargestDat, source);
  if (const DatError* error = std::get_if<DatError>(&dat)) return *error;
  return MatchInDat(std::get<Dat>(dat), digest);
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
