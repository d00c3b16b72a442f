// The cartridge operations, Detect, Read, Erase, Write and Verify and the
// reads and checks built on them, and the frame that every one of them runs
// in. Their bodies live by job: cart_operations.cpp (the frame, Detect),
// read.cpp, erase.cpp, write.cpp, compare.cpp (Verify and the flash check),
// blank_check.cpp, ranges.cpp (reads into memory) and keep_saves.cpp (the
// vault's copies); connection.* opens the cartridge, block_reader.* is the
// loop that every read goes through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/cart_link.h"
#include "ops/block_reader.h"
#include "ops/connection.h"
#include "ops/flash_plan.h"
#include "ops/kept_banks.h"
#include "ops/operation_host.h"
#include "ops/operation_request.h"
#include "ops/outcome.h"
#include "ops/save_vault.h"

namespace quorvel::ops {

inline constexpr std::string_view kVerifyOkLine = "Verify: OK";
// Followed by the first differing address in lower-case hexadecimal.
inline constexpr std::string_view kVerifyFailedPrefix = "Verify failed at address 0x";

// What BlankCheck found in the storage it read.
struct BlankCount {
  std::int64_t bytesChecked = 0;
  std::int64_t notBlank = 0;                   // bytes that are not 0xFF
  std::optional<std::uint32_t> firstNotBlank;  // the cartridge address of the first of them
  bool blank() const { return notBlank == 0; }
};

// A dump file that a front end makes for Read (DumpTarget::createFile).
struct DumpFile {
  std::FILE* stream = nullptr;  // open for writing in binary mode; null: it could not be made
  std::string whyNot;           // then, when not empty: a line that says why
};

// Where Read puts the dump besides the progress, for a front end that wants
// the bytes as they came (standard output, checksums) or keeps the file
// itself (whole or not at all).
struct DumpTarget {
  // Null (the default): Read creates the file that the save dialog chose,
  // tests it by its path and closes it at the end; a dump cut short keeps
  // the blocks read. Set: Read writes to this open stream instead, flushing
  // it after each block, and leaves it open; the caller owns it.
  std::FILE* stream = nullptr;
  // Set, with stream null: the front end makes the file. Read calls
  // createFile with the chosen path where it would create the file. A null
  // stream fails the dump with "Error: file is not exists" and then whyNot,
  // which becomes the outcome's line. Otherwise Read writes the blocks to
  // the stream, unbuffered, and at the end calls finishFile once, with
  // whether the dump is complete (every byte of the storage written), before
  // its closing empty line: true when the file ended as it should (in place
  // when complete, given up when not). False fails a complete dump with
  // "Error: cannot write file <path>".
  std::function<DumpFile(const std::string& path)> createFile;
  std::function<bool(bool complete)> finishFile;
  // Called with each block received and written to the dump, in order.
  std::function<void(std::span<const std::uint8_t, link::kBlockSize> block)> onBlock;
};

// What Write from a file sent: the outcome, and the image as it was read
// (what a done write sent), so that Verify can compare against those bytes
// instead of reading the file a second time.
struct WrittenFile {
  Outcome outcome;
  std::vector<std::uint8_t> image;
};

// What BlankCheck found, with how it went.
struct BlankCheckResult {
  Outcome outcome;
  BlankCount count;
};

// What CheckFlash found: how it went, and the plan (the default plan unless
// done).
struct FlashCheck {
  Outcome outcome;
  FlashPlan plan;
};

// Runs the operations for one front end. One object lives as long as the
// program, so that Detect's pattern generator keeps its sequence.
//
// The request: each operation but Detect and KeepSaves acts on the storage
// (and SRAM bank) its request names, and Write from a file erases first as
// the request says. The operation reads it at its start and goes by it to
// its end; the host is asked for a file only when the request names none.
//
// The frame: each operation first shows the busy controls, and on every
// path ends by showing the idle controls. Operations nest (Write runs the
// whole Erase as a step of its own); only the outermost one shows the idle
// controls at its end, and clears the host's stop at its start unless it
// runs as part of a Work.
//
// The connection (connection.h): Read, Erase and Write from a file send the
// echo first only when a failure has put the link in doubt, and keep their
// wire sequence otherwise; the other operations do it whenever no echo has
// come back right yet. Detect never does: it is itself an echo, and its
// result puts the link in step (the pattern came back unchanged) or in
// doubt.
//
// The save vault: with one set, an SRAM Erase and an SRAM Write (with or
// without its nested erase) first read the bank they will change, once
// connected and before anything is erased or written, and keep it as a new
// file of the vault, logging "Saves kept: PATH". One operation keeps each
// bank once: Write's nested Erase keeps nothing more. When the bank cannot be
// read or the file cannot be written, the operation logs why and an empty
// line, and fails (kVaultReadFailed, kVaultUnwritable) with the storage as
// it was.
class CartOperations {
 public:
  CartOperations(OperationHost& host, link::CartLink& link);

  // The front end the operations run for, whose stop they read.
  OperationHost& host() { return host_; }

  // The vault that SRAM changes are kept in; null (the default) keeps
  // nothing and sends nothing more, for tests of the bare wire and tools
  // that keep no saves. Every front end that users run sets one. The caller
  // owns it; it must outlive its use here.
  void SetVault(SaveVault* vault) { vault_ = vault; }
  SaveVault* vault() const { return vault_; }

  // An operation of its own, for a front end about to change several banks
  // (a restore): connects, reads one SRAM bank (or all 32 when bank is
  // nothing) and keeps them as one vault file, logging "Saves kept: PATH"
  // and an empty line. Until ForgetKeptSaves() those banks count as kept, so
  // that the erases and writes that follow keep nothing more. Done without a
  // vault (nothing read) and with one turned off (the log says so).
  Outcome KeepSaves(std::optional<int> bank);
  void ForgetKeptSaves();

  // Checks that the cartridge answers: loads a pseudo-random 64-byte pattern
  // and fetches it back, with no echo before it. Done, and the link in step,
  // when the same 64 bytes came back; otherwise the link is in doubt.
  Outcome Detect();
  // Dumps the request's storage (a whole flash, or one SRAM bank) to the
  // request's file or one chosen in the save dialog, or to the target's
  // stream. Done for a complete dump.
  Outcome Read(const OperationRequest& request, const DumpTarget& target = {});
  // Erases the request's storage and waits the erase time. Done when the
  // erase command reached the cartridge and the wait ran out; cancelled when
  // the command went out but the wait was cut short.
  Outcome Erase(const OperationRequest& request);
  // Programs the request's storage from its image (the request's file, or
  // one chosen in the open dialog), erasing it first when the request says
  // so. Done when the whole image was sent. An image that is empty or larger
  // than the storage holds is refused before anything is erased or sent.
  WrittenFile WriteFile(const OperationRequest& request);
  // Write with bytes in hand instead of a file: the same erase, refusals and
  // transfer, with imageName standing for the file in the lines.
  Outcome WriteImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                     const std::string& imageName);
  // Write with bytes in hand that sends only the blocks marked in blocks (one
  // per block of the image), each run of them from its own address, and never
  // erases: what a FlashPlan asks for.
  Outcome WriteBlocks(const OperationRequest& request, std::span<const std::uint8_t> image,
                      const std::string& imageName, const std::vector<bool>& blocks);
  // Reads the request's storage back (for SRAM from the start of its bank)
  // over the length of the image (the request's file, or one chosen in the
  // open dialog), rounded up to whole blocks, and compares: the bytes of the
  // last block past the image's end are expected to be 0xFF, as Write sends
  // them. Stops at the first differing block; done only when every byte of
  // the image was compared. The image is refused like Write's, before
  // connecting.
  Outcome VerifyFile(const OperationRequest& request);
  // Verify against bytes in hand; imageName stands for the file in the lines
  // (the request's file is not used).
  Outcome VerifyImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                      const std::string& imageName);
  // Reads the first bytes.size() bytes of the request's storage (for SRAM,
  // of its bank), at most the storage's size, into bytes: whole blocks from
  // its start, the last one cut to fit. Logs only what went wrong. Done when
  // every byte arrived.
  Outcome ReadInto(const OperationRequest& request, std::span<std::uint8_t> bytes);
  // Reads part of the request's flash (PRG or CHR): bytes.size() bytes from
  // offset, both multiples of kBlockSize, as ReadInto reads the whole. Done
  // when every byte arrived.
  Outcome ReadRange(const OperationRequest& request, std::uint32_t offset, std::span<std::uint8_t> bytes);
  // Before the request's flash storage (PRG or CHR) is programmed with image:
  // reads back the region the image will occupy, twice, plans from what it
  // holds (flash_plan.h) and logs the decision ("PRG is blank where the game
  // goes: no erase needed"). A plan without an erase also reads the rest of
  // the flash, once, up to the first byte that is not 0xFF: one there makes
  // it an erase, so that the flash is left as an erase and the write would
  // leave it, where a dump finds the game's own size. Done with the plan
  // made; failed, with no plan, when a transfer fails or the two reads
  // differ (kUnsteadyReadBack): nothing may be erased or skipped on the
  // strength of a read that cannot be trusted. The image is refused like
  // Write's, before connecting.
  FlashCheck CheckFlash(const OperationRequest& request, std::span<const std::uint8_t> image,
                        const std::string& imageName);
  // Reads the whole of the request's storage and counts the bytes that are
  // not 0xFF, the value of erased flash; logs "<storage> is blank." or what
  // is not. Done when every byte was read and all were 0xFF; failed with
  // kNotBlank when every byte was read and some were not.
  BlankCheckResult BlankCheck(const OperationRequest& request);

  // The cartridge an operation would use now, and the one the last
  // connection opened (Connection).
  std::optional<usb::DeviceInfo> CartDevice() { return connection_.CartDevice(); }
  std::optional<usb::DeviceInfo> ConnectedDevice() const { return connection_.ConnectedDevice(); }

  // True while an operation runs (nested ones included).
  bool Running() const { return depth_ > 0; }

  // While one lives, work of several operations runs (the game work): its
  // start clears the host's stop, and the operations it runs leave the stop
  // as it is, so that one asked for at any point of the work, between two
  // operations too, ends it.
  class Work {
   public:
    explicit Work(CartOperations& ops);
    ~Work() { --ops_.works_; }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

   private:
    CartOperations& ops_;
  };

 private:
  friend class OperationFrame;
  void EnterBusyState();
  void EnterIdleState();

  // Read's dump file, as its DumpTarget asks for it.
  struct Dump;
  // Read's steps: the dump file made; the blocks received into it; the file
  // closed, which may turn the outcome of the blocks into a failure.
  std::optional<Outcome> OpenDump(Dump& dump);
  Outcome ReceiveDump(link::Storage storage, Dump& dump);
  Outcome CloseDump(link::Storage storage, Dump& dump, Outcome received);
  // Write with bytes in hand: all the image's blocks (blocks null) or the
  // marked ones.
  Outcome WriteBytes(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName,
                     const std::vector<bool>* blocks);
  // The erase when asked for and allowed (blocks null), then the transfer of
  // every block, or of the marked ones.
  Outcome SendImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                    const std::vector<bool>* blocks = nullptr);
  // Write's transfer: the image's blocks (all, or the marked ones) to
  // storage from start, counted against total.
  Outcome SendBlocks(link::Storage storage, std::uint32_t start, std::span<const std::uint8_t> image,
                     const std::vector<bool>* blocks, std::int64_t total);
  // A read of the request's storage under phase: connects, then reads from
  // offset from of a flash (a whole block; 0 for SRAM, read from its bank's
  // start) on, over length bytes rounded up to whole blocks, up to the
  // storage's end at most. connected: false when the connection (or the echo
  // first) failed and has logged its lines in full.
  struct StorageRead {
    Outcome outcome;
    bool connected = false;
  };
  StorageRead ReadStorage(const OperationRequest& request, Phase phase, std::int64_t from, std::int64_t length,
                          const BlockSink& sink);
  // ReadInto and ReadRange: bytes from offset, and the empty line after a
  // failed read.
  Outcome ReadIntoFrom(const OperationRequest& request, std::int64_t offset, std::span<std::uint8_t> bytes);
  // After CheckFlash's plan needs no erase: reads the flash past the game's
  // region (from end) until a byte that is not 0xFF, which makes the plan an
  // erase, since a dump would take that byte for part of the game.
  struct PastTheGame {
    Outcome outcome;
    std::optional<std::uint32_t> firstNotBlank;
  };
  PastTheGame CheckPastTheGame(const OperationRequest& request, std::int64_t end);
  Outcome CompareWithStorage(const OperationRequest& request, std::span<const std::uint8_t> image,
                             const std::string& imageName);
  // Before an SRAM erase or write of the bank at address, once connected:
  // keeps the bank unless the running operation (or KeepSaves) already did.
  // Done when the change may go on; otherwise the failure, already logged.
  Outcome KeepBankBeforeChange(std::uint32_t address);
  // Reads the banks (one, or all when bank is nothing) and writes the vault
  // file; the KeepSaves operation shows its progress and may be stopped
  // (cancelled: nothing is kept).
  Outcome KeepBanks(std::optional<int> bank, bool showProgress);
  // The banks from first on into saves (whole banks), each from its own
  // address; with showProgress under the reading phase, and stopped by the
  // host's stop.
  Outcome ReadBanks(int first, std::span<std::uint8_t> saves, bool showProgress);
  bool WaitSeconds(int steps);
  std::string TimeLine(std::string_view prefix);

  OperationHost& host_;
  link::CartLink& link_;
  Connection connection_;
  int depth_ = 0;
  int works_ = 0;  // the Work objects alive
  SaveVault* vault_ = nullptr;
  // The banks kept in the vault for the running operation.
  KeptBanks keptBanks_;
  // Seeded once with its fixed default, so that every run of the program
  // draws the same sequence of patterns.
  std::mt19937 patternGenerator_;
};

}  // namespace quorvel::ops
