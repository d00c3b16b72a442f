// The four cartridge operations, Detect, Read, Erase and Write, and the frame
// that every one of them runs in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/cart_link.h"
#include "ops/operation_host.h"

namespace quorvel {

inline constexpr std::int64_t kFlashDumpSize = 8'388'608;  // a whole PRG or CHR flash
inline constexpr int kFlashEraseSeconds = 45;
inline constexpr int kSramEraseSeconds = 2;

inline constexpr std::string_view kTransferErrorLine = "Error: the cartridge stopped answering.";

// Runs the operations for one front end. One object lives as long as the
// program, so that Detect's pattern generator keeps its sequence.
//
// The frame: each operation first shows the busy controls and clears
// cancelRequested, and on every path ends by showing the idle controls.
// Operations nest (Write runs the whole Erase as a step of its own); only the
// end of the outermost one shows the idle controls.
class CartOperations {
 public:
  CartOperations(OperationHost& host, CartLink& link);

  // Checks that the cartridge answers: loads a pseudo-random 64-byte pattern
  // and fetches it back. Returns true when the same 64 bytes came back.
  bool Detect();
  // Dumps the selected storage (a whole flash, or one SRAM bank) to a file
  // chosen in the save dialog. Returns true for a complete dump.
  bool Read();
  // Erases the selected storage and waits the erase time. Returns true when
  // the erase command reached the cartridge (also when the wait was cancelled).
  bool Erase();
  // Programs the selected storage from an image chosen in the open dialog,
  // erasing it first when "Erase on Writing" is ticked. Returns true when the
  // whole image was sent. An image that is empty or larger than the storage
  // holds is refused before anything is erased or sent.
  bool Write() { return WriteImage(nullptr); }
  // Write, and sentImage receives the image as it was read (what a true
  // result sent), so that a check can compare against those bytes instead of
  // reading the file a second time.
  bool Write(std::vector<std::uint8_t>& sentImage) { return WriteImage(&sentImage); }

  // The Cancel command: the running operation stops at its next loop test.
  void Cancel() { cancelRequested = true; }

  // True while an operation runs (nested ones included).
  bool Running() const { return depth_ > 0; }

  bool cancelRequested = false;
  std::uint32_t sramAddress = 0;  // the last SRAM bank address used

  // Where Read writes its dump. Null (the default): it creates the file that
  // the save dialog chose, tests it by its path and closes it at the end.
  // Set: Read writes to this open stream (standard output, say) instead,
  // flushes it at the end and leaves it open; the caller owns it.
  std::FILE* dumpStream = nullptr;
  // Called by Read with each block it received and wrote to the dump, in
  // order: the dump's bytes as they came from the cartridge.
  std::function<void(std::span<const std::uint8_t, kBlockSize> block)> onBlockRead;

 private:
  friend class OperationFrame;
  void EnterBusyState();
  void EnterIdleState();

  bool WriteImage(std::vector<std::uint8_t>* sentImage);
  std::uint32_t SramBankAddress();
  void WaitSeconds(int steps);
  std::string TimeLine(std::string_view prefix);

  OperationHost& host_;
  CartLink& link_;
  int depth_ = 0;
  // Seeded once with its fixed default, so that every run of the program
  // draws the same sequence of patterns.
  std::mt19937 patternGenerator_;
};

}  // namespace quorvel
