// The work that takes several operations one after the other for one game or
// one set of saves: flash a game, back up and restore the saves, check that
// a storage is blank, name the game on the cartridge and dump it. Each runs
// its operations as steps ("Step: write CHR"), logs through the operation
// host what it did and decided, and returns what it found as data; a step
// that is not done ends the work there, named in one line ("Interrupted
// during: write CHR", "Error: stopped during: check PRG").
//
// game_operations.cpp holds the steps; the work lives by kind in
// flash_game.cpp, saves_work.cpp and identify_game.cpp (identify and dump),
// and game_files.cpp opens the files it takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/cart_game.h"
#include "convert/dat.h"
#include "convert/flash_image.h"
#include "fileio/atomic_file.h"
#include "ops/cart_operations.h"
#include "ops/dat_files.h"
#include "ops/flash_plan.h"
#include "ops/flash_record.h"
#include "ops/operation_host.h"
#include "ops/operation_request.h"
#include "ops/outcome.h"

namespace quorvel::ops {

// Where the work stopped, when it did.
struct StepStop {
  std::string step;  // "write CHR"
  std::string line;  // as given to OperationHost::WorkStopped
  // The user stopped it (before or during the step); else the step failed.
  bool interrupted = false;
};

// What every piece of work returns.
struct WorkResult {
  // The last step's outcome; Cancelled(0) for a stop before a step began;
  // the refusal or failure of the work's own end (a blank flash, a file
  // that could not be written).
  Outcome outcome = Outcome::Done();
  std::int64_t bytes = 0;  // moved by all steps together
  std::optional<StepStop> stop;
  bool done() const { return !stop && outcome.done(); }
};

// The checksums of one run of bytes.
struct GameChecksums {
  std::string what;  // "PRG", "CHR", "saves"
  std::int64_t bytes = 0;
  std::string crc32;  // lower-case hexadecimal
  std::string sha1;
};
GameChecksums ChecksumsOf(std::string what, std::span<const std::uint8_t> bytes);
// Logs their "CRC32: " and "SHA-1: " lines, each led by prefix.
void LogChecksums(OperationHost& host, const GameChecksums& checksums, const std::string& prefix = "");

struct FlashOptions {
  bool forceErase = false;  // erase both flashes, read nothing back first
  bool verify = true;       // read both back at the end and compare
};

// One storage of a flash: the plan it was given and the state it is left in.
struct FlashPart {
  link::Storage storage = link::Storage::kPrg;
  FlashPlan plan;
  FlashState state;
};

struct FlashResult : WorkResult {
  FlashPart prg{link::Storage::kPrg, {}, {}};
  FlashPart chr{link::Storage::kChr, {}, {}};
  std::vector<GameChecksums> checksums;  // PRG, CHR, when done
};

struct SavesResult : WorkResult {
  std::vector<std::uint8_t> saves;  // the banks read, in order (backup)
  std::string path;                 // where they went (backup)
  std::optional<GameChecksums> checksums;
};

// A backup's file could not be written: why, and the line that says it.
struct SaveFailure {
  Failure failure = Failure::kDumpUnwritable;
  std::string line;
  std::error_code error;
};

// Stores a backup's bytes (whole or not at all) and gives the path it used,
// or why it could not.
using StoreSaves = std::function<std::optional<SaveFailure>(std::span<const std::uint8_t> saves, std::string& path)>;

struct GameResult : WorkResult {
  bool blank = false;  // the PRG flash holds no game
  convert::GameSizes sizes;
  bool sizeFromDat = false;  // the sizes are those of the DAT entry that names the game
  // The record of the flash that put the game there, when the flashes still
  // hold what it says: the sizes and the header are then the game's own.
  std::optional<FlashRecord> record;
  // What the DATs say, when any was read and the flashes were read as far as
  // it needs: the verdict and the DAT it comes from (all the paths when none
  // names the game).
  std::optional<convert::DatVerdict> verdict;
  std::string datPath;
  std::vector<GameChecksums> checksums;  // PRG, CHR
  std::vector<std::uint8_t> image;       // dump: the iNES image written
  std::vector<std::uint8_t> save;        // dump: the SRAM bank written
};

// A game file opened for flashing: its images, or the line that refuses it
// ("Error: cannot read file NAME", "Error: cannot flash NAME: ..."), before
// the cartridge is opened.
struct OpenedGame {
  std::optional<convert::FlashImages> images;
  std::string refusal;
  bool unreadable = false;  // the file could not be read; else its image was refused
  bool notInes = false;     // refused as no iNES image (no signature, or shorter than the header)
};
OpenedGame OpenGameFile(const std::string& path);

// Where a dump with the saves writes the SRAM bank: "GAME.sav" beside
// "GAME.nes" (beside any name, its extension replaced).
std::string SaveFileBeside(const std::string& game);
// The line that refuses such a dump when that file is there already: it may
// hold play that the cartridge's save does not, and is never replaced.
std::string SaveFileExistsLine(const std::string& savePath);

// A saves file opened for restoring: the banks it goes to and its bytes, or
// the line that refuses it (unreadable, or a size other than the banks
// hold). bank: the one asked for; else a vault file's name says its bank
// ("bank N"), and any other file goes to all 32.
struct OpenedSaves {
  std::vector<int> banks;
  std::vector<std::uint8_t> saves;
  std::string refusal;  // empty when opened
  bool unreadable = false;
};
OpenedSaves OpenSavesFile(const std::string& path, std::optional<int> bank);

// What BlankCheck found, as the work's result.
struct BlankCheckWork : WorkResult {
  BlankCount count;
};

// The game work over one cartridge's operations, for their host: each piece
// of work clears the host's stop at its start, and no step begins once it is
// asked for. The operations must outlive the object; all calls come from the
// thread that runs the operations.
class GameOperations {
 public:
  explicit GameOperations(CartOperations& ops) : host_(ops.host()), ops_(ops) {}

  // Where a flash keeps its record and dump and identify look for it; null
  // (the default): nothing is kept, and every game gets the board's header.
  // The caller owns it; it must outlive its use here.
  void SetFlashRecords(const FlashRecords* records) { records_ = records; }

  // Puts a game on the cartridge. fileName names it in the log. PRG and CHR
  // are read back where the game goes and each planned (ops/flash_plan.h):
  // erased only when the game needs a bit set that it holds cleared (always,
  // without read-back, with forceErase), and only the blocks that differ
  // written; with verify both are read back and compared. Both are read
  // back before either is touched. On a stop the log says what state each
  // storage is left in. A flash that is done keeps its record (a failure to
  // is a warning in the log).
  FlashResult FlashGame(const convert::FlashImages& images, const std::string& fileName, const FlashOptions& options);

  // Reads the banks, in order, and hands them to store only once every one
  // has come; logs where they went, or the store's failure line.
  SavesResult BackUpSaves(std::span<const int> banks, const StoreSaves& store);

  // Writes saves (one bank's bytes per bank, in order) back, each bank
  // written and read back; every bank it changes is kept in the vault first,
  // in one file (the work stops when that fails). fileName names the source
  // in the log.
  SavesResult RestoreSaves(std::span<const std::uint8_t> saves, std::span<const int> banks,
                           const std::string& fileName);

  // Reads the request's storage (and SRAM bank) whole: done only when every
  // byte is 0xFF.
  BlankCheckWork BlankCheck(const OperationRequest& request);

  // Reads the flashes as far as naming the game needs and logs its sizes,
  // CRC32 and SHA-1 and what the DATs say of it. With a record of the flash
  // that the flashes' starts still match, the game is the record's, read no
  // further ("Header: as flashed on DATE"); otherwise its sizes come from a
  // DAT or the data ("Header: mapper 4 assumed (no record of this flash)").
  // datGiven: the DATs were asked for, so no hint to keep one is logged.
  GameResult Identify(const std::vector<LoadedDat>& dats, bool datGiven);

  // Reads the game as Identify does (and with saveBank that SRAM bank),
  // then writes the save file and the game file, an iNES image with the
  // header it was flashed with, else for mapper 4 with battery: both whole, or neither (a save that appeared meanwhile
  // is never replaced, and then no game file is written). Both files were made by the caller before; a blank flash is
  // refused with "Error: the PRG flash is blank: there is no game to dump.".
  GameResult DumpGame(const std::vector<LoadedDat>& dats, std::optional<int> saveBank, fileio::AtomicFile& game,
                      fileio::AtomicFile* save);

 private:
  struct Flashes;
  struct FlashStep;
  bool PlanPart(FlashResult& result, FlashStep& part, const FlashOptions& options);
  bool WritePart(FlashResult& result, FlashStep& part);
  bool Step(WorkResult& result, const std::string& name, const std::function<Outcome()>& run);
  bool ReadFlashes(WorkResult& result, Flashes& flashes, const convert::GameSizes& upTo);
  bool ReadGame(const std::vector<LoadedDat>& dats, Flashes& flashes, GameResult& result);
  void LogPart(GameResult& result, const char* part, std::span<const std::uint8_t> bytes);
  void LogGame(GameResult& result, const Flashes& flashes);
  std::optional<FlashRecord> RecordOfCartridge();
  void KeepFlashRecord(const convert::FlashImages& images);

  OperationHost& host_;
  CartOperations& ops_;
  const FlashRecords* records_ = nullptr;
};

}  // namespace quorvel::ops
