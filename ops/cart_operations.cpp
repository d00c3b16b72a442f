#include "ops/cart_operations.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "ops/image_file.h"

namespace quorvel {

// Enters the busy state and clears cancelRequested on construction; enters
// the idle state on destruction, so that every path out of an operation,
// early returns included, ends the frame.
class OperationFrame {
 public:
  explicit OperationFrame(CartOperations& ops) : ops_(ops) {
    ops_.EnterBusyState();
    ops_.cancelRequested = false;
  }
  ~OperationFrame() { ops_.EnterIdleState(); }
  OperationFrame(const OperationFrame&) = delete;
  OperationFrame& operator=(const OperationFrame&) = delete;

 private:
  CartOperations& ops_;
};

namespace {

struct StorageCommands {
  std::uint8_t read;
  std::uint8_t write;
  std::uint8_t erase;
  const char* name;  // as the erase's closing line names it
};

StorageCommands CommandsFor(TStorageType storage) {
  switch (storage) {
    case stChr:
      return {cmdReadChr, cmdWriteChr, cmdEraseChr, "CHR"};
    case stSram:
      return {cmdReadSram, cmdWriteSram, cmdEraseSram, "SRAM"};
    case stPrg:
    default:
      return {cmdReadPrg, cmdWritePrg, cmdErasePrg, "PRG"};
  }
}

// Progress of a transfer: bytes done divided by a hundredth of the total, in
// integers. A total below 100 bytes has no whole hundredth, so the bar stays
// at 0 until the operation sets 100 at its end.
int TransferProgress(std::int64_t done, std::int64_t total) {
  const std::int64_t hundredth = total / 100;
  return hundredth > 0 ? static_cast<int>(done / hundredth) : 0;
}

std::string BytesText(std::int64_t count) { return std::to_string(count) + " bytes"; }

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

CartOperations::CartOperations(OperationHost& host, CartLink& link) : host_(host), link_(link) {}

void CartOperations::EnterBusyState() {
  if (depth_++ == 0) host_.ShowBusyControls();
}

void CartOperations::EnterIdleState() {
  if (--depth_ == 0) host_.ShowIdleControls();
}

std::uint32_t CartOperations::SramBankAddress() {
  const int bank = std::clamp(host_.SramBank(), 0, kSramBankCount - 1);
  sramAddress = static_cast<std::uint32_t>(bank) * kSramBankSize;
  return sramAddress;
}

std::string CartOperations::TimeLine(std::string_view prefix) {
  return std::string(prefix) + host_.TimeOfDayText();
}

void CartOperations::WaitSeconds(int steps) {
  for (int step = 0; step < steps && !cancelRequested; ++step) {
    host_.SleepOneSecond();
    host_.SetProgress(step * 100 / steps);
    host_.PumpMessages();
  }
}

bool CartOperations::Detect() {
  OperationFrame frame(*this);
  if (!link_.ConnectCart()) return false;

  // The generator's values reduced modulo 255: the pattern never holds 0xFF,
  // the value an absent or erased device tends to answer with.
  for (std::uint8_t& byte : link_.packetOut) byte = static_cast<std::uint8_t>(patternGenerator_() % 255);

  // A failed transfer counts as a mismatch, whatever packetIn held before.
  const bool answered = link_.SendPacket(cmdEchoLoad, link_.packetOut) &&
                        link_.ReceivePacket(cmdEchoFetch, link_.packetIn) &&
                        link_.packetIn == link_.packetOut;
  host_.AppendLog(answered ? "Quorvel is present!" : kNotFoundLine);
  host_.AppendLog("");
  return answered;
}

bool CartOperations::Read() {
  OperationFrame frame(*this);
  host_.SetProgress(0);
  host_.SetBarColor(kReadBarColor);
  if (!link_.ConnectCart()) return false;

  const TStorageType storage = host_.StorageType();
  const StorageCommands commands = CommandsFor(storage);
  std::string preset;
  std::int64_t dumpSize = kFlashDumpSize;
  if (storage == stSram) {
    const std::uint32_t address = SramBankAddress();
    // The bank's address goes out before the dialog, so the cartridge is
    // ready at the bank whatever the user takes to choose a file.
    if (!link_.SetCartAddress(address)) {
      host_.AppendLog(kTransferErrorLine);
      host_.AppendLog("");
      return false;
    }
    preset = "Dump SRAM Bank " + std::to_string(address / kSramBankSize) + ".srm";
    dumpSize = kSramBankSize;
  } else {
    preset = storage == stChr ? "Dump CHR.bin" : "Dump PRG.bin";
  }

  const std::optional<std::string> path = host_.RunSaveDialog(preset);
  if (!path) {
    host_.AppendLog("You should save file.");
    host_.AppendLog("");
    return false;
  }
  host_.AppendLog("Reading...");

  const bool ownFile = dumpStream == nullptr;
  std::FILE* file = dumpStream;
  if (ownFile) {
    // Both the create's own result and the path are tested: a stale file of
    // that name must not hide a create that failed.
    file = std::fopen(path->c_str(), "wb");
    if (file == nullptr || !FileExists(*path)) {
      host_.AppendLog("Error: file is not exists");
      if (file != nullptr) std::fclose(file);
      host_.SetProgress(100);
      host_.AppendLog("");
      return false;
    }
    // Unbuffered, so that a write error (a full disk) shows at the block that
    // caused it and the count below stays true.
    std::setvbuf(file, nullptr, _IONBF, 0);
  }

  host_.AppendLog("Save file: " + *path);
  host_.AppendLog(TimeLine("Time: "));

  bool failed = false;
  if (storage != stSram && !link_.SetCartAddress(0)) {
    host_.AppendLog(kTransferErrorLine);
    failed = true;
  }

  std::int64_t done = 0;
  while (!failed && done < dumpSize && !cancelRequested) {
    host_.SetProgress(TransferProgress(done, dumpSize));
    host_.SetStatusText(BytesText(done));
    host_.PumpMessages();
    if (!link_.ReceiveBlock(commands.read, link_.blockBuffer)) {
      host_.AppendLog(kTransferErrorLine);
      failed = true;
      break;
    }
    if (std::fwrite(link_.blockBuffer.data(), 1, link_.blockBuffer.size(), file) != link_.blockBuffer.size()) {
      host_.AppendLog("Error: cannot write file " + *path);
      failed = true;
      break;
    }
    if (onBlockRead) onBlockRead(link_.blockBuffer);
    done += static_cast<std::int64_t>(kBlockSize);
  }

  host_.AppendLog("Read size " + std::to_string(done) + " is done.");
  host_.SetStatusText("");
  host_.AppendLog(TimeLine("Time: "));
  const bool closeFailed = ownFile ? std::fclose(file) != 0 : std::fflush(file) != 0;
  if (closeFailed && !failed) {
    host_.AppendLog("Error: cannot write file " + *path);
    failed = true;
  }
  host_.SetProgress(100);
  host_.AppendLog("");
  return !failed && done == dumpSize;
}

bool CartOperations::Erase() {
  OperationFrame frame(*this);
  if (!link_.ConnectCart()) return false;

  host_.AppendLog("Erasing...");
  host_.SetProgress(0);
  host_.SetBarColor(kEraseBarColor);
  link_.packetOut.fill(0);

  const TStorageType storage = host_.StorageType();
  const StorageCommands commands = CommandsFor(storage);
  bool sent;
  int seconds;
  if (storage == stSram) {
    // The erase command carries the address packet that SetCartAddress left
    // in packetOut.
    sent = link_.SetCartAddress(SramBankAddress()) && link_.SendPacket(commands.erase, link_.packetOut);
    seconds = kSramEraseSeconds;
  } else {
    sent = link_.SendPacket(commands.erase, link_.packetOut);
    seconds = kFlashEraseSeconds;
  }

  if (sent) {
    WaitSeconds(seconds);
    host_.AppendLog(std::string(commands.name) + " Erasing is done.");
  } else {
    host_.AppendLog(kTransferErrorLine);
  }
  host_.SetProgress(100);
  host_.AppendLog("");
  return sent;
}

bool CartOperations::WriteImage(std::vector<std::uint8_t>* sentImage) {
  OperationFrame frame(*this);
  const std::optional<std::string> path = host_.RunOpenDialog();
  if (!path) return false;
  host_.AppendLog("Open file: " + *path);
  if (!link_.ConnectCart()) {
    host_.AppendLog("");
    return false;
  }
  host_.AppendLog(TimeLine("Time is "));

  // The image is read in full before anything is erased or sent: an image
  // that cannot be read, or that would spill past the storage into another
  // save, must not cost the user the storage's contents.
  LoadedImage loaded = LoadImage(*path, StorageCapacity(host_.StorageType()));
  if (loaded.refusal) {
    host_.AppendLog(*loaded.refusal);
    host_.AppendLog("");
    return false;
  }
  const std::vector<std::uint8_t>& image = loaded.bytes;

  // The nested erase reads the selectors itself, clears cancelRequested at
  // its start and leaves it set after a cancelled wait, which then stops the
  // write before its first block.
  bool failed = host_.EraseOnWriting() && !Erase();

  host_.SetProgress(0);
  host_.SetBarColor(kWriteBarColor);
  host_.AppendLog("Writing...");

  const TStorageType storage = host_.StorageType();
  const StorageCommands commands = CommandsFor(storage);
  // The selection is read again here; one changed during the erase must not
  // take an image larger than it holds.
  const std::int64_t imageSize = static_cast<std::int64_t>(image.size());
  if (!failed && imageSize > StorageCapacity(storage)) {
    host_.AppendLog(*ImageSizeRefusal(*path, imageSize, StorageCapacity(storage)));
    failed = true;
  }
  if (!failed) {
    const std::uint32_t address = storage == stSram ? SramBankAddress() : 0;
    if (!link_.SetCartAddress(address)) {
      host_.AppendLog(kTransferErrorLine);
      failed = true;
    }
  }

  std::array<std::uint8_t, kBlockSize> lastBlock;
  std::int64_t done = 0;
  while (!failed && done < imageSize && !cancelRequested) {
    host_.SetProgress(TransferProgress(done, imageSize));
    host_.SetStatusText(BytesText(done));
    host_.PumpMessages();

    const std::uint8_t* start = image.data() + done;
    const bool shortBlock = imageSize - done < static_cast<std::int64_t>(kBlockSize);
    if (shortBlock) {
      // The last, short block: the image's last bytes, then erased flash.
      lastBlock.fill(0xFF);
      std::copy(start, image.data() + imageSize, lastBlock.begin());
    }
    const std::span<const std::uint8_t, kBlockSize> block =
        shortBlock ? std::span<const std::uint8_t, kBlockSize>(lastBlock)
                   : std::span<const std::uint8_t, kBlockSize>(start, kBlockSize);
    if (!link_.SendBlock(commands.write, block)) {
      host_.AppendLog(kTransferErrorLine);
      failed = true;
      break;
    }
    done += static_cast<std::int64_t>(kBlockSize);
  }

  host_.AppendLog("Write size " + std::to_string(done) + " is done.");
  host_.SetStatusText("");
  host_.SetProgress(100);
  host_.AppendLog(TimeLine("Time is "));
  host_.AppendLog("");
  if (sentImage != nullptr) *sentImage = std::move(loaded.bytes);
  return !failed && done >= imageSize;
}

}  // namespace quorvel
