// What the cartridge operations need from the front end that runs them: the
// window, a terminal, or a test double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/cart_link.h"

namespace quorvel {

// The storage chosen in "Storage Type:", as its item index.
enum TStorageType : int { stPrg = 0, stChr = 1, stSram = 2 };

// Bar colours, as Windows colour values laid out 0x00BBGGRR.
inline constexpr std::uint32_t kReadBarColor = 0x008000;   // green
inline constexpr std::uint32_t kWriteBarColor = 0x0000FF;  // red
inline constexpr std::uint32_t kEraseBarColor = 0xFFFFFF;  // white

// All calls come from the one thread that runs the operations.
class OperationHost : public LogSink {
 public:
  // The log: appends one whole line and scrolls it into view.
  void AppendLog(std::string_view line) override = 0;
  // The status text; an empty text clears it.
  virtual void SetStatusText(std::string_view text) = 0;
  // The progress bar position, 0 to 100.
  virtual void SetProgress(int position) = 0;
  // The progress bar colour, 0x00BBGGRR. Queued: it may show a little later.
  virtual void SetBarColor(std::uint32_t color) = 0;
  // Handles every pending user event (a click on Cancel among them), then
  // returns. Handlers run from here may re-enter the operations.
  virtual void PumpMessages() = 0;

  // The two control sets. The operations call these only for the outermost
  // operation, so a host need not count nesting itself.
  virtual void ShowBusyControls() = 0;
  virtual void ShowIdleControls() = 0;

  // The selectors.
  virtual TStorageType StorageType() = 0;
  virtual int SramBank() = 0;  // the bank chosen in "SRAM Bank:", 0 to 31
  virtual bool EraseOnWriting() = 0;

  // Modal file dialogs: the chosen full path, or nothing when cancelled.
  virtual std::optional<std::string> RunSaveDialog(const std::string& presetFileName) = 0;
  virtual std::optional<std::string> RunOpenDialog() = 0;

  // The current local time of day as text, in the system's long time format.
  virtual std::string TimeOfDayText() = 0;
  // Blocks the calling thread for one second (a double may return at once).
  virtual void SleepOneSecond() = 0;
};

}  // namespace quorvel
