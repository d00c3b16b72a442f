// Naming a game from a No-Intro DAT file the user supplies (logiqx XML:
// <game name="..."><rom name size crc md5 sha1 status/></game>): the image's
// data without header and trainer is looked up by SHA-1 and CRC32, and by size
// where the entry gives one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/checksums.h"

namespace quorvel::convert {

// Whether this build reads DAT files: with pugixml, or on Windows with the
// system's XmlLite.
bool DatSupported();

// The largest DAT file read: the No-Intro DAT of every NES game is a few MiB,
// the largest DATs of any system a few tens; a larger file is refused by its
// size before it is read, and an endless source (/dev/zero) costs no more.
inline constexpr std::size_t kLargestDat = std::size_t{64} * 1024 * 1024;

// One <rom> as the file gives it: its attributes' text, none where it has
// none (or gives it empty).
struct DatRomText {
  std::optional<std::string_view> size;
  std::string_view crc32;
  std::string_view sha1;
  std::string_view status;
};

// One <rom>, kept small: a DAT can hold a million of them. Its checksums as
// numbers, its game as the place of its name in the Dat.
struct DatRom {
  // What the entry gives of its size or of one checksum: nothing, a value,
  // or text that is none ("abc", "-1", a digit short), which agrees with no
  // data.
  enum class Given : std::uint8_t { kNone, kValue, kUnreadable };
  std::uint64_t size = 0;
  std::array<std::uint8_t, 20> sha1{};
  std::uint32_t crc32 = 0;
  std::uint32_t game = 0;
  Given sizeGiven = Given::kNone;
  Given crc32Given = Given::kNone;
  Given sha1Given = Given::kNone;
  bool badDump = false;  // status="baddump"
  bool HasSize() const { return sizeGiven == Given::kValue; }
  friend bool operator==(const DatRom&, const DatRom&) = default;
};

// The entries of one DAT file, in file order, and the names of their games,
// each kept once for all the roms of its game.
class Dat {
 public:
  void Reserve(std::size_t roms) { roms_.reserve(roms); }
  // Adds a rom of the game of that name (as the DAT holds it): its size read
  // as DatSizeOf reads it, its checksums as hexadecimal of either case.
  void Add(std::string_view game, const DatRomText& rom);
  const std::vector<DatRom>& roms() const { return roms_; }
  // The name of the rom's game: show it through Printable.
  std::string_view GameOf(const DatRom& rom) const { return NameOf(rom.game); }

 private:
  std::string_view NameOf(std::uint32_t game) const;
  std::vector<DatRom> roms_;
  std::string names_;                    // every game's name, end to end
  std::vector<std::uint32_t> nameEnds_;  // where each ends in names_
};

struct DatError {
  std::string text;  // "Error: cannot read DAT file <path>" and the like
};

// The line that says a DAT the user did not name (one kept in the data
// folder) is passed over for the error: "Warning: <path> is not a DAT file:
// ... (passed over)".
std::string PassedOverLine(const DatError& error);

// Where a DAT comes from: named by the user (--dat), any file that reads,
// /dev/stdin included; or kept in the data folder, where anyone may have put
// anything: a regular file only, never through a link or from a FIFO.
enum class DatSource { kNamed, kKept };

// Every <rom> of every <game> (or <machine>) in the file, in file order.
// Only where DatSupported(). A file larger than limit is refused: by its
// size, unread, where it has one; else once limit bytes are read. So is one
// whose markup would cost the reader far more memory than a DAT's does.
std::variant<Dat, DatError> ReadDat(const std::string& path, std::size_t limit = kLargestDat,
                                    DatSource source = DatSource::kNamed);

// The same for the file's text in memory; path names it in an error. Each
// build has one XML reader behind it.
std::variant<Dat, DatError> ParseDat(std::string_view text, const std::string& path);
// ParseDat, reading the games in pieces of about pieceSize bytes where the
// reader does (pugixml: ParseDat's pieces are of 1 MiB), so that the XML
// tree of the whole file is never held at once; the answer is the same
// whatever the size of the pieces. A pieceSize of 0 reads the whole file at
// once.
std::variant<Dat, DatError> ParseDatInPieces(std::string_view text, const std::string& path, std::size_t pieceSize);
// The same for the file's bytes, which the reader may take over and change
// (pugixml reads them in place rather than a copy).
std::variant<Dat, DatError> ParseDatInPlace(std::vector<std::uint8_t> bytes, const std::string& path);

// A DAT's size attribute: decimal digits only, in 64 bits; nothing else.
std::optional<std::uint64_t> DatSizeOf(std::string_view text);

// The data's checksums and size, as the DAT lists a ROM.
struct RomDigest {
  std::uint64_t size = 0;
  std::string crc32;
  std::string sha1;
};
RomDigest DigestOf(std::span<const std::uint8_t> data);
RomDigest DigestOf(const Checksums& checksums, std::uint64_t size);

struct DatMatch {
  enum class Kind { kFound, kNotInDat, kBadDump };
  Kind kind = Kind::kNotInDat;
  std::string game;  // kFound, kBadDump
};

// The entry for the data: one whose SHA-1 is the data's, with its CRC32 and
// size (where given) agreeing; else, among the entries without a SHA-1, one
// whose CRC32 and size agree. An entry whose SHA-1 differs never matches by
// CRC32 alone. The first such in the file; a matching entry marked
// "baddump" is kBadDump.
DatMatch MatchInDat(const Dat& dat, const RomDigest& digest);

// A digest's checksums as the entries keep them, read once for the many
// entries it is held against; none for text that is no checksum.
struct DigestValues {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;
  std::optional<std::array<std::uint8_t, 20>> sha1;
};
DigestValues ValuesOf(const RomDigest& digest);

// Whether the entry agrees with the data as MatchInDat asks of it.
bool AgreesWith(const DatRom& rom, const DigestValues& digest);
// Whether the entry gives the data's SHA-1 or CRC32, whatever else it gives.
bool SharesAChecksum(const DatRom& rom, const DigestValues& digest);

// The entries of a DAT by their checksums, for many lookups in one DAT: each
// Match is MatchInDat's answer, in the time of the few entries that share
// the data's checksum rather than of all. Holds on to dat, which must
// outlive it.
class DatIndex {
 public:
  explicit DatIndex(const Dat& dat);
  DatMatch Match(const RomDigest& digest) const;

 private:
  // The places in dat's roms of the entries by one checksum, sorted by it
  // and then by place, so that those of one checksum stand together in file
  // order.
  const Dat& dat_;
  std::vector<std::uint32_t> bySha1_;   // the entries with a SHA-1
  std::vector<std::uint32_t> byCrc32_;  // those without one but with a CRC32
};

// Reads the DAT and matches in one go: what info and flash call with the
// game's headerless data.
std::variant<DatMatch, DatError> LookUpInDat(const std::string& datPath, const RomDigest& digest,
                                             DatSource source = DatSource::kNamed);

// The lines that say what the lookup found, each ending in '\n':
// "Game: NAME", "Game: not in DAT-FILE", or "Warning: NAME is marked as a bad
// dump in the DAT" before "Game: NAME". NAME comes from the DAT and is
// written through Printable; datPath is printed as it is given.
std::string DatMatchLines(const DatMatch& match, const std::string& datPath);

}  // namespace quorvel::convert
