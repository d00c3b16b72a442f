// The game work in both soaks: the games they flash, drawn against what the
// cartridge holds, and the rules that say what flash, dump, saves backup and
// restore, blank check and identify may leave on the cartridge, in their
// files and in the save vault. Each rule compares the cartridge's memory
// before and after with what the work reported; a rule broken returns what
// is wrong, nothing when it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/soak_common.h"
#include "convert/cart_game.h"

namespace quorvel::soak {

using Bytes = std::vector<std::uint8_t>;

// A game file to flash and what the cartridge must hold once it is flashed.
struct SoakGame {
  std::string kind;  // "new", "again", "smaller cut", "fits over", and the refused kinds
  Bytes file;        // the iNES file
  // What each flash must hold from its start; empty for a file to refuse.
  Bytes prg, chr;
  bool refused = false;  // the file must be refused before the cartridge is opened
};

// Draws a game: mostly a new one of random data, else the last one again, a
// smaller cut of it (a flash over a larger game), one whose every bit fits
// over what the flashes hold (a flash that needs no erase), a mapper 0 game
// (laid out for MMC3), and now and then a file that must be refused (not
// iNES, cut short, another mapper, no PRG ROM). largestPrg: the largest PRG
// ROM drawn (CHR up to half of it); a power of two from 32 KiB.
SoakGame DrawGame(Random& random, std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash,
                  const SoakGame& last, std::size_t largestPrg);

// The sizes a dump finds in the two flashes.
convert::GameSizes SizesOnCartridge(std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash);

// What a flash may leave in one flash storage whatever its outcome: each
// block of the game's region as it was, or programmed with the game's block
// over it; past the game's region as it was. erased: the storage got its
// erase command, which it then starts from.
std::optional<std::string> FlashLeftProblem(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                            std::span<const std::uint8_t> image, bool erased);

// A flash reported done: each flash holds its image from its start, and a
// dump of them finds the game's own sizes, as it would on an erased
// cartridge.
std::optional<std::string> HoldsGameProblem(const SoakGame& game, std::span<const std::uint8_t> prgFlash,
                                            std::span<const std::uint8_t> chrFlash);

// Whether the storage needs an erase for the image, and whether it needs one
// by its bits alone with nothing but 0xFF past the image (so that a flash
// that erases it erased for nothing).
bool NeedsErase(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image);
bool FitsWithBlankTail(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image);
// The blocks of the image a flash must send over before (all 0xFF after an
// erase): those that differ from what the storage holds.
std::int64_t BlocksToSend(std::span<const std::uint8_t> before, std::span<const std::uint8_t> image, bool erased);

// A dump reported done: an iNES image whose PRG and CHR are the flashes'
// starts, of the sizes a dump finds in them.
std::optional<std::string> DumpProblem(std::span<const std::uint8_t> file, std::span<const std::uint8_t> prgFlash,
                                       std::span<const std::uint8_t> chrFlash);

// A rule broken, and whether by work reported done (a false success).
struct Finding {
  std::string problem;
  bool falseSuccess = false;
};

// What a dump left in its game file and, with a save bank given, its save
// file, neither of which was there before: when done, the game as
// DumpProblem wants it and the save the bank's bytes; else neither file.
// bytesCompared grows by what was compared; game gets the game file's bytes.
std::optional<Finding> DumpFilesProblem(bool done, const std::string& gamePath, const std::string& savePath,
                                        std::optional<std::span<const std::uint8_t>> saveBank,
                                        std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash,
                                        std::int64_t& bytesCompared, Bytes& game);

// The bytes of these SRAM banks, in order.
Bytes BanksOf(std::span<const std::uint8_t> sram, std::span<const int> banks);

// What a restore may leave in SRAM whatever its outcome: the banks it does
// not restore as they were; each block of the others as it was or as the
// saves have it. done: every bank as the saves have it.
std::optional<std::string> RestoreLeftProblem(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                              std::span<const int> banks, std::span<const std::uint8_t> saves,
                                              bool done);

// SRAM changed (after differs from before): the log names the vault's new
// file ("Saves kept: PATH"), before any line that starts with
// firstChangeLine when one is given, and that file holds the banks it names
// as they were before, every bank that changed among them. log: the lines
// as the operation wrote them.
std::optional<std::string> VaultProblem(const std::vector<std::string>& log, std::span<const std::uint8_t> before,
                                        std::span<const std::uint8_t> after, const std::string& firstChangeLine = "");

// A blank check's verdict against the storage: blank when every byte is
// 0xFF; else the first address that is not, and how many are not.
struct BlankTruth {
  bool blank = true;
  std::int64_t notBlank = 0;
  std::uint32_t firstNotBlank = 0;  // the cartridge address
};
BlankTruth BlankTruthOf(std::span<const std::uint8_t> region, std::uint32_t start);

// The log's lines of text, one a line.
std::vector<std::string> LinesOf(const std::string& text);

}  // namespace quorvel::soak
