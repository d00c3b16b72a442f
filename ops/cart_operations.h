// The five cartridge operations, Detect, Read, Erase, Write and Verify, and
// the frame that every one of them runs in.
#pragma once

#include <array>
#include <bitset>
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
#include "ops/flash_plan.h"
#include "ops/operation_host.h"
#include "ops/operation_request.h"
#include "ops/outcome.h"
#include "ops/save_vault.h"

namespace quorvel::ops {

inline constexpr std::string_view kNotFoundLine = "Quorvel is not found!";
inline constexpr std::string_view kNoPermissionLine =
    "No permission to open the cartridge: install the udev rule (see README).";
inline constexpr std::string_view kTransferErrorLine = "Error: the cartridge stopped answering.";
// In place of kNotFoundLine when another program holds the cartridge.
inline constexpr std::string_view kBusyLine = "Error: the cartridge is in use by another program.";
// The echo that must come first came back wrong (see CartOperations).
inline constexpr std::string_view kOutOfStepLine =
    "Error: the cartridge may be out of step: unplug it and plug it in again.";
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

// Runs the operations for one front end. One object lives as long as the
// program, so that Detect's pattern generator keeps its sequence.
//
// The request: each operation but Detect and KeepSaves acts on the storage
// (and SRAM bank) its request names, and Write from a file erases first as
// the request says. The operation reads it at its start and goes by it to
// its end; the host is asked for a file only when the request names none.
//
// The frame: each operation first shows the busy controls and clears
// cancelRequested, and on every path ends by showing the idle controls.
// Operations nest (Write runs the whole Erase as a step of its own); only the
// end of the outermost one shows the idle controls.
//
// A failed connection logs "Quorvel is not found!" (or kBusyLine when
// another program holds the cartridge), the permission line when access was
// denied and the platform's udev rule can mend that, and an empty line.
//
// The echo first: once connected, an operation whose link may be out of
// step (CartLink::Step) first loads a fresh random pattern into the echo and
// fetches it back. When it comes back changed, the operation logs
// kOutOfStepLine and an empty line, fails with Failure::kOutOfStep and sends
// nothing more (when a transfer of it fails: kTransferErrorLine and that
// transfer's failure); the link stays in doubt, so the next operation tries
// again.
// Read, Erase and Write from a file do this only when a failure has put the
// link in doubt, and keep their wire sequence otherwise; the other
// operations do it whenever no echo has come back right yet. Detect never
// does: it is itself an echo, and its result puts the link in step (the
// pattern came back unchanged) or in doubt. The patterns of this check come
// from a generator seeded afresh in every run, so that the echo a swallowed
// load left from an earlier run cannot match.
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
  Outcome Write(const OperationRequest& request) { return WriteImage(request, nullptr); }
  // Write, and sentImage receives the image as it was read (what a done
  // write sent), so that Verify can compare against those bytes instead of
  // reading the file a second time.
  Outcome Write(const OperationRequest& request, std::vector<std::uint8_t>& sentImage) {
    return WriteImage(request, &sentImage);
  }
  // Reads the request's storage back (for SRAM from the start of its bank)
  // over the length of the image (the request's file, or one chosen in the
  // open dialog), rounded up to whole blocks, and compares: the bytes of the
  // last block past the image's end are expected to be 0xFF, as Write sends
  // them. Stops at the first differing block; done only when every byte of
  // the image was compared. The image is refused like Write's, before
  // connecting.
  Outcome Verify(const OperationRequest& request);
  // Verify against bytes in hand; imageName stands for the file in the lines
  // (the request's file is not used).
  Outcome Verify(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName);
  // Write with bytes in hand instead of a file: the same erase, refusals and
  // transfer, with imageName standing for the file in the lines.
  Outcome Write(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName);
  // Write with bytes in hand that sends only the blocks marked in blocks (one
  // per block of the image), each run of them from its own address, and never
  // erases: what a FlashPlan asks for.
  Outcome Write(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName,
                const std::vector<bool>& blocks);
  // Reads the first bytes.size() bytes of the request's storage (for SRAM,
  // of its bank), at most the storage's size, into bytes: whole blocks from
  // its start, the last one cut to fit. Logs only what went wrong. Done when
  // every byte arrived.
  Outcome ReadInto(const OperationRequest& request, std::span<std::uint8_t> bytes);
  // Before the request's flash storage (PRG or CHR) is programmed with image:
  // reads back the region the image will occupy, twice, plans from what it
  // holds (flash_plan.h) and logs the decision ("PRG is blank where the game
  // goes: no erase needed"). A plan without an erase also reads the rest of
  // the flash, once, up to the first byte that is not 0xFF: one there makes
  // it an erase, so that the flash is left as an erase and the write would
  // leave it, where a dump finds the game's own size. Done with the plan
  // made; failed, with no plan,
  // when a transfer fails or the two reads differ (kUnsteadyReadBack): nothing
  // may be erased or skipped on the strength of a read that cannot be trusted.
  // The image is refused like Write's, before connecting.
  Outcome CheckFlash(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName,
                     FlashPlan& plan);
  // Reads part of the request's flash (PRG or CHR): bytes.size() bytes from
  // offset, both multiples of kBlockSize, as ReadInto reads the whole. Done
  // when every byte arrived.
  Outcome ReadRange(const OperationRequest& request, std::uint32_t offset, std::span<std::uint8_t> bytes);
  // Reads the whole of the request's storage and counts the bytes that are
  // not 0xFF, the value of erased flash, into count; logs "<storage> is
  // blank." or what is not. Done when every byte was read and all were 0xFF;
  // failed with kNotBlank when every byte was read and some were not.
  Outcome BlankCheck(const OperationRequest& request, BlankCount& count);

  // The cartridge that an operation would use now (the one chosen, else the
  // first present), from a search of the devices present; nothing when none
  // is.
  std::optional<usb::DeviceInfo> CartDevice();
  // The cartridge the last connection opened (what a flash that just ended
  // wrote to), with no new search; nothing when that connection found none.
  std::optional<usb::DeviceInfo> ConnectedDevice() const;

  // The Cancel command: the running operation stops at its next loop test.
  void Cancel() { cancelRequested = true; }

  // True while an operation runs (nested ones included).
  bool Running() const { return depth_ > 0; }

  bool cancelRequested = false;
  std::uint32_t sramAddress = 0;  // the last SRAM bank address used

 private:
  friend class OperationFrame;
  void EnterBusyState();
  void EnterIdleState();

  // When the echo must come first: never (Detect, an echo itself), only with
  // the link in doubt, or also before the first good echo.
  enum class EchoFirst { kNever, kWhenInDoubt, kUntilInStep };
  // Connects, then runs the echo first when it is due; when either fails,
  // logs the lines that say so and returns the failed outcome.
  std::optional<Outcome> Connect(EchoFirst echoFirst);
  // Loads a fresh pattern into the echo and fetches it back: kNone, and the
  // link marked in step, when it came back unchanged; kOutOfStep when it came
  // back changed; the transfer's failure when one failed.
  Failure EchoFirstFailure();
  // How a transfer loop got on: the bytes moved, and what stopped it.
  struct Transfer;
  // Read's dump file, as its DumpTarget asks for it.
  struct Dump;
  // Read's steps: the SRAM bank's address sent and the save dialog's preset
  // name; the dump file made; the blocks received into it; the file closed.
  // The first two return the failed outcome, their lines logged.
  std::optional<Outcome> PrepareDump(const OperationRequest& request, std::string& preset);
  std::optional<Outcome> OpenDump(Dump& dump);
  void ReceiveDump(link::Storage storage, Dump& dump, Transfer& transfer);
  void CloseDump(link::Storage storage, Dump& dump, Transfer& transfer);
  Outcome WriteImage(const OperationRequest& request, std::vector<std::uint8_t>* sentImage);
  // Write with bytes in hand: all the image's blocks (blocks null) or the
  // marked ones.
  Outcome WriteBytes(const OperationRequest& request, std::span<const std::uint8_t> image, const std::string& imageName,
                     const std::vector<bool>* blocks);
  // The erase when asked for and allowed (blocks null), then the transfer of
  // every block, or of the marked ones.
  Outcome SendImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                    const std::vector<bool>* blocks = nullptr);
  // Write's transfer: the image's blocks (all, or the marked ones) to
  // storage from start, counted in transfer against total.
  void SendBlocks(link::Storage storage, std::uint32_t start, std::span<const std::uint8_t> image,
                  const std::vector<bool>* blocks, std::int64_t total, Transfer& transfer);
  // Connects and reads the request's storage block by block from its start,
  // over length bytes rounded up to whole blocks (at most the storage),
  // handing each block and its offset to onBlock, under the given phase.
  // connected: false when the connection (or the echo first) failed and has
  // logged its lines in full.
  Outcome ReceiveStorage(
      const OperationRequest& request, Phase phase, std::int64_t length,
      const std::function<void(std::span<const std::uint8_t, link::kBlockSize>, std::int64_t)>& onBlock,
      bool& connected);
  // ReceiveStorage from offset from of a flash (a whole block; 0 for SRAM)
  // on, over length bytes up to its end at most; onBlock (given each block's
  // offset from from) returns false to stop after that block, and the read
  // is then done with the blocks so far.
  Outcome ReceiveBlocks(
      const OperationRequest& request, Phase phase, std::int64_t from, std::int64_t length,
      const std::function<bool(std::span<const std::uint8_t, link::kBlockSize>, std::int64_t)>& onBlock,
      bool& connected);
  // After CheckFlash's plan needs no erase: reads the flash past the game's
  // region (from end) until a byte that is not 0xFF, which makes the plan an
  // erase, since a dump would take that byte for part of the game.
  Outcome CheckPastTheGame(const OperationRequest& request, std::span<const std::uint8_t> image, std::int64_t end,
                           FlashPlan& plan);
  Outcome CompareWithStorage(const OperationRequest& request, std::span<const std::uint8_t> image,
                             const std::string& imageName);
  // The request's SRAM bank's address, kept in sramAddress.
  std::uint32_t UseSramBank(const OperationRequest& request);
  // Before an SRAM erase or write of the bank at address, once connected:
  // keeps the bank unless the running operation (or KeepSaves) already did.
  // kNone when the change may go on; otherwise the failure, already logged,
  // and line the line that said what went wrong.
  Failure KeepBankBeforeChange(std::uint32_t address, std::string& line);
  // Reads the banks (one, or all when bank is nothing) and writes the vault
  // file; the KeepSaves operation shows its progress and may be cancelled
  // (cancelled is then set and nothing is kept). line as above.
  Failure KeepBanks(std::optional<int> bank, bool showProgress, std::int64_t& done, bool& cancelled, std::string& line);
  bool WaitSeconds(int steps);
  std::string TimeLine(std::string_view prefix);

  OperationHost& host_;
  link::CartLink& link_;
  int depth_ = 0;
  SaveVault* vault_ = nullptr;
  // The banks kept in the vault for the running operation, cleared at its
  // end unless KeepSaves holds them.
  std::bitset<link::kSramBankCount> keptBanks_;
  bool holdKeptBanks_ = false;
  // Seeded once with its fixed default, so that every run of the program
  // draws the same sequence of patterns.
  std::mt19937 patternGenerator_;
  // The echo first's patterns: seeded from the system's entropy.
  std::mt19937 freshGenerator_;
};

}  // namespace quorvel::ops
