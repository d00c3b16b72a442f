// libFuzzer target over the DAT reader and matcher. Every input is read as a
// DAT's text; the entries it gives are matched against the data its first
// entry names (so that matches happen), and the answer is checked against a
// plain search of the entries: a match is an entry that agrees with the data
// on every field it gives, preferring one with a SHA-1; an entry whose size
// is no plain number never agrees. The size reader, and the lines printed
// for the answer, which must hold no control character a DAT put there, are
// checked on the same input, and so is the file read in pieces against the
// file read whole.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/checksums.h"
#include "convert/dat.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace quorvel::convert;

struct Tally {
  std::size_t notADat = 0, empty = 0, found = 0, badDump = 0, notInDat = 0, unreadableSizes = 0;
  ~Tally() {
    std::fprintf(stderr,
                 "dat_fuzzer outcomes: not a DAT %zu, no entries %zu, found %zu, bad dump %zu, not in DAT %zu, "
                 "entries with an unreadable size %zu\n",
                 notADat, empty, found, badDump, notInDat, unreadableSizes);
  }
} tally;

using Given = DatRom::Given;

// The search MatchInDat does, written out.
bool Agrees(const DatRom& rom, const RomDigest& digest) {
  if (rom.sizeGiven == Given::kUnreadable) return false;
  if (rom.sizeGiven == Given::kValue && rom.size != digest.size) return false;
  const DigestValues values = ValuesOf(digest);
  const bool crcAgrees =
      rom.crc32Given == Given::kNone || (rom.crc32Given == Given::kValue && rom.crc32 == values.crc32);
  if (rom.sha1Given != Given::kNone) return rom.sha1Given == Given::kValue && rom.sha1 == values.sha1 && crcAgrees;
  return rom.crc32Given == Given::kValue && crcAgrees;
}

// The digest of the data the entry names, as far as it names any.
RomDigest DigestNamedBy(const DatRom& rom) {
  const std::array<std::uint8_t, 4> crc32 = {
      static_cast<std::uint8_t>(rom.crc32 >> 24), static_cast<std::uint8_t>(rom.crc32 >> 16),
      static_cast<std::uint8_t>(rom.crc32 >> 8), static_cast<std::uint8_t>(rom.crc32)};
  return {rom.size, rom.crc32Given == Given::kValue ? HexOf(crc32) : "",
          rom.sha1Given == Given::kValue ? HexOf(rom.sha1) : ""};
}

void CheckSizeReader(std::string_view text) {
  const std::optional<std::uint64_t> size = DatSizeOf(text);
  const bool digits =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    FUZZ_CHECK(!size);
    return;
  }
  // Digits: read exactly when they fit 64 bits, and then they are the number.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  const std::string_view significant = text.substr(first);
  const bool fits = significant.size() < 20 || (significant.size() == 20 && significant <= "18446744073709551615");
  FUZZ_CHECK(size.has_value() == fits);
  if (size) FUZZ_CHECK(std::to_string(*size) == (significant.empty() ? std::string("0") : std::string(significant)));
}

// No control character but the newline that ends each line.
void CheckPrintable(const std::string& lines) {
  FUZZ_CHECK(!lines.empty() && lines.back() == '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto byte = static_cast<unsigned char>(lines[i]);
    if (byte == '\n') continue;
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    if (byte == 0xC2 && i + 1 < lines.size()) FUZZ_CHECK((static_cast<unsigned char>(lines[i + 1]) & 0xE0) != 0x80);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSizeReader(text.substr(0, 24));
  const auto parsed = ParseDat(text, "fuzz.dat");
  // Read in pieces of any size, the file gives what it gives read whole.
  const auto whole = ParseDatInPieces(text, "fuzz.dat", 0);
  const auto inPieces = ParseDatInPieces(text, "fuzz.dat", 1 + size % 64);
  for (const auto* other : {&whole, &inPieces}) {
    FUZZ_CHECK(other->index() == parsed.index());
    if (const Dat* dat = std::get_if<Dat>(other)) {
      const Dat& first = std::get<Dat>(parsed);
      FUZZ_CHECK(dat->roms() == first.roms());
      for (std::size_t i = 0; i < dat->roms().size(); ++i)
        FUZZ_CHECK(dat->GameOf(dat->roms()[i]) == first.GameOf(first.roms()[i]));
    } else {
      FUZZ_CHECK(std::get<DatError>(*other).text == std::get<DatError>(parsed).text);
    }
  }
  if (std::holds_alternative<DatError>(parsed)) {
    ++tally.notADat;
    FUZZ_CHECK(!std::get<DatError>(parsed).text.empty());
    return 0;
  }
  const Dat& dat = std::get<Dat>(parsed);
  const std::vector<DatRom>& roms = dat.roms();
  if (roms.empty()) {
    ++tally.empty;
    FUZZ_CHECK(MatchInDat(dat, RomDigest{}).kind == DatMatch::Kind::kNotInDat);
    return 0;
  }
  for (const DatRom& rom : roms) {
    if (rom.sizeGiven == Given::kUnreadable) ++tally.unreadableSizes;
    FUZZ_CHECK(rom.sizeGiven == Given::kValue || rom.size == 0);
  }
  const RomDigest digest = DigestNamedBy(roms.front());
  const DatMatch match = MatchInDat(dat, digest);
  const auto withSha1 = std::find_if(roms.begin(), roms.end(), [&](const DatRom& rom) {
    return rom.sha1Given == Given::kValue && Agrees(rom, digest);
  });
  const auto any = withSha1 != roms.end()
                       ? withSha1
                       : std::find_if(roms.begin(), roms.end(), [&](const DatRom& rom) { return Agrees(rom, digest); });
  if (any == roms.end()) {
    ++tally.notInDat;
    FUZZ_CHECK(match.kind == DatMatch::Kind::kNotInDat);
  } else {
    ++(any->badDump ? tally.badDump : tally.found);
    FUZZ_CHECK(match.kind == (any->badDump ? DatMatch::Kind::kBadDump : DatMatch::Kind::kFound));
    FUZZ_CHECK(match.game == dat.GameOf(*any));
  }
  CheckPrintable(DatMatchLines(match, "fuzz.dat"));
  return 0;
}
