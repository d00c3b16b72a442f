#include "ops/cart_operations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <system_error>
#include <vector>

#include "fileio/file_io.h"
#include "ops/image_file.h"

namespace quorvel::ops {

using link::CartLink;
using link::ClampSramBank;
using link::kBlockSize;
using link::kPacketSize;
using link::kSramBankCount;
using link::kSramBankSize;
using link::LinkStatus;
using link::SramBankAddress;
using link::StepState;
using link::Storage;
using link::StorageTraits;
using link::TraitsOf;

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

using Block = std::array<std::uint8_t, kBlockSize>;

// The end of a transfer loop: failed when something failed on the way (line
// said what), done when it got to its total, otherwise stopped by
// cancelRequested.
Outcome TransferOutcome(Failure failure, std::string line, std::int64_t done, std::int64_t total) {
  if (failure != Failure::kNone) return Outcome::Failed(failure, std::move(line), done);
  return done >= total ? Outcome::Done(done) : Outcome::Cancelled(done, std::move(line));
}

// A seed that differs from run to run: the system's entropy, and the clock
// for a platform whose random_device repeats itself.
std::mt19937 FreshGenerator() {
  std::random_device entropy;
  const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::seed_seq seed{entropy(),
                     entropy(),
                     entropy(),
                     entropy(),
                     static_cast<std::uint32_t>(now),
                     static_cast<std::uint32_t>(now >> 32)};
  return std::mt19937(seed);
}

// Whether Write sends the block at offset: every block, without marks.
bool BlockMarked(const std::vector<bool>* blocks, std::int64_t offset) {
  return blocks == nullptr || (*blocks)[static_cast<std::size_t>(offset / static_cast<std::int64_t>(kBlockSize))];
}

// The bytes Write sends of an image: all, or those of the marked blocks.
std::int64_t BytesToSend(std::int64_t imageSize, const std::vector<bool>* blocks) {
  if (blocks == nullptr) return imageSize;
  std::int64_t total = 0;
  for (std::int64_t offset = 0; offset < imageSize; offset += static_cast<std::int64_t>(kBlockSize))
    if (BlockMarked(blocks, offset)) total += std::min<std::int64_t>(imageSize - offset, kBlockSize);
  return total;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

CartOperations::CartOperations(OperationHost& host, CartLink& link)
    : host_(host), link_(link), freshGenerator_(FreshGenerator()) {}

void CartOperations::EnterBusyState() {
  if (depth_++ == 0) host_.ShowBusyControls();
}

void CartOperations::EnterIdleState() {
  if (--depth_ != 0) return;
  if (!holdKeptBanks_) keptBanks_.reset();
  host_.ShowIdleControls();
}

void CartOperations::ForgetKeptSaves() {
  holdKeptBanks_ = false;
  if (depth_ == 0) keptBanks_.reset();
}

Failure CartOperations::KeepBanks(std::optional<int> bank, bool showProgress, std::int64_t& done, bool& cancelled,
                                  std::string& line) {
  const int first = bank ? ClampSramBank(*bank) : 0;
  const int count = bank ? 1 : kSramBankCount;
  const auto markKept = [&] {
    for (int b = first; b < first + count; ++b) keptBanks_.set(static_cast<std::size_t>(b));
  };
  if (!vault_->on) {
    host_.AppendLog(kVaultOffLine);
    markKept();
    return Failure::kNone;
  }

  // A vault that cannot take a file stops the operation before anything is
  // sent.
  if (const SaveVault::Kept writable = vault_->CheckWritable(); !writable.ok) {
    line = VaultUnwritableLine(writable.path, writable.reason);
    host_.AppendLog(line);
    return Failure::kVaultUnwritable;
  }
  const std::int64_t total = static_cast<std::int64_t>(count) * kSramBankSize;
  std::vector<std::uint8_t> saves(static_cast<std::size_t>(total));
  if (showProgress) host_.BeginPhase(Phase::kReading);
  const auto endPhase = [&] {
    if (showProgress) host_.EndPhase(Phase::kReading);
  };
  LinkStatus status = LinkStatus::kOk;
  for (int b = first; status == LinkStatus::kOk && b < first + count; ++b) {
    status = link_.SetCartAddress(SramBankAddress(b));
    for (std::uint32_t at = 0; status == LinkStatus::kOk && at < kSramBankSize; at += kBlockSize) {
      if (showProgress) {
        host_.ReportProgress({Phase::kReading, done, total});
        host_.PumpMessages();
        if (cancelRequested) {
          cancelled = true;
          endPhase();
          return Failure::kNone;
        }
      }
      status = link_.ReadBlock(Storage::kSram, std::span<std::uint8_t, kBlockSize>(saves.data() + done, kBlockSize));
      if (status == LinkStatus::kOk) done += static_cast<std::int64_t>(kBlockSize);
    }
  }
  endPhase();
  if (status != LinkStatus::kOk) {
    host_.AppendLog(kTransferErrorLine);
    line = kVaultReadFailedLine;
    host_.AppendLog(line);
    return Failure::kVaultReadFailed;
  }
  const SaveVault::Kept kept = vault_->Keep(VaultSerialOf(link_.ConnectedDevice().value_or(usb::DeviceInfo{})),
                                            bank ? std::optional(first) : std::nullopt, saves);
  if (!kept.ok) {
    line = VaultUnwritableLine(kept.path, kept.reason);
    host_.AppendLog(line);
    return Failure::kVaultUnwritable;
  }
  host_.AppendLog(std::string(kSavesKeptPrefix) + kept.path);
  markKept();
  return Failure::kNone;
}

Failure CartOperations::KeepBankBeforeChange(std::uint32_t address, std::string& line) {
  const int bank = static_cast<int>(address / kSramBankSize);
  if (vault_ == nullptr || keptBanks_.test(static_cast<std::size_t>(bank))) return Failure::kNone;
  std::int64_t done = 0;
  bool cancelled = false;
  return KeepBanks(bank, false, done, cancelled, line);
}

Outcome CartOperations::KeepSaves(std::optional<int> bank) {
  OperationFrame frame(*this);
  if (vault_ == nullptr) return Outcome::Done();
  if (std::optional<Outcome> failed = Connect(EchoFirst::kUntilInStep)) return std::move(*failed);
  std::int64_t done = 0;
  bool cancelled = false;
  std::string line;
  const Failure failure = KeepBanks(bank, true, done, cancelled, line);
  host_.AppendLog("");
  if (failure != Failure::kNone) return Outcome::Failed(failure, std::move(line), done);
  if (cancelled) return Outcome::Cancelled(done);
  holdKeptBanks_ = true;
  return Outcome::Done(done);
}

std::optional<Outcome> CartOperations::Connect(EchoFirst echoFirst) {
  const LinkStatus status = link_.ConnectCart();
  if (status != LinkStatus::kOk) {
    std::string line(status == LinkStatus::kBusy ? kBusyLine : kNotFoundLine);
    host_.AppendLog(line);
    // Only where the rule decides the device's permissions does the hint
    // help; on Windows no rule decides them. The hint, when shown, is what
    // the user can act on.
    if (status == LinkStatus::kAccessDenied && link_.AccessDeniedMendableByRule()) {
      line = kNoPermissionLine;
      host_.AppendLog(line);
    }
    host_.AppendLog("");
    return Outcome::Failed(FailureOf(status), std::move(line));
  }
  const bool due =
      echoFirst != EchoFirst::kNever && (link_.Step() == StepState::kMayBeOutOfStep ||
                                         (echoFirst == EchoFirst::kUntilInStep && link_.Step() != StepState::kInStep));
  if (!due) return std::nullopt;
  const Failure failure = EchoFirstFailure();
  if (failure == Failure::kNone) return std::nullopt;
  // A transfer that failed is told as such; an echo that came back changed
  // is the cartridge answering out of step.
  std::string line(failure == Failure::kOutOfStep ? kOutOfStepLine : kTransferErrorLine);
  host_.AppendLog(line);
  host_.AppendLog("");
  return Outcome::Failed(failure, std::move(line));
}

Failure CartOperations::EchoFirstFailure() {
  std::array<std::uint8_t, kPacketSize> pattern;
  for (std::uint8_t& byte : pattern) byte = static_cast<std::uint8_t>(freshGenerator_() % 255);
  std::array<std::uint8_t, kPacketSize> echoed{};
  LinkStatus status = link_.LoadEcho(pattern);
  if (status == LinkStatus::kOk) status = link_.FetchEcho(echoed);
  if (status != LinkStatus::kOk) return FailureOf(status);  // the link is in doubt already
  if (echoed != pattern) {
    link_.MarkMayBeOutOfStep();
    return Failure::kOutOfStep;
  }
  link_.MarkInStep();
  return Failure::kNone;
}

std::uint32_t CartOperations::UseSramBank(const OperationRequest& request) {
  sramAddress = SramBankAddress(request.sramBank);
  return sramAddress;
}

std::string CartOperations::TimeLine(std::string_view prefix) { return std::string(prefix) + host_.TimeOfDayText(); }

bool CartOperations::WaitSeconds(int steps) {
  int step = 0;
  for (; step < steps && !cancelRequested; ++step) {
    host_.SleepOneSecond();
    host_.ReportProgress({Phase::kErasing, step, steps});
    host_.PumpMessages();
  }
  // A cancel seen in the last second's pump may have cut that second short:
  // the erase is not known to be over.
  return step == steps && !cancelRequested;
}

Outcome CartOperations::Detect() {
  OperationFrame frame(*this);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kNever)) return std::move(*failed);

  // The generator's values reduced modulo 255: the pattern never holds 0xFF,
  // the value an absent or erased device tends to answer with.
  std::array<std::uint8_t, kPacketSize> pattern;
  for (std::uint8_t& byte : pattern) byte = static_cast<std::uint8_t>(patternGenerator_() % 255);

  // A failed transfer counts as a mismatch, whatever the answer's bytes hold.
  std::array<std::uint8_t, kPacketSize> echoed{};
  LinkStatus status = link_.LoadEcho(pattern);
  if (status == LinkStatus::kOk) status = link_.FetchEcho(echoed);
  const bool answered = status == LinkStatus::kOk && echoed == pattern;
  // The echo is the step check as well: one that came back changed may be
  // one taken out of step.
  if (answered)
    link_.MarkInStep();
  else
    link_.MarkMayBeOutOfStep();
  host_.AppendLog(answered ? "Quorvel is present!" : kNotFoundLine);
  host_.AppendLog("");
  if (status != LinkStatus::kOk) return Outcome::Failed(FailureOf(status), std::string(kNotFoundLine));
  return answered ? Outcome::Done() : Outcome::Failed(Failure::kNoEcho, std::string(kNotFoundLine));
}

// How a transfer loop got on: the bytes moved, and what stopped it (line
// said what).
struct CartOperations::Transfer {
  std::int64_t done = 0;
  Failure failure = Failure::kNone;
  std::string errorLine;

  bool failed() const { return failure != Failure::kNone; }
  // Logs line and keeps it as the failure's.
  void Fail(OperationHost& host, Failure why, std::string line) {
    host.AppendLog(line);
    failure = why;
    errorLine = std::move(line);
  }
};

struct CartOperations::Dump {
  const DumpTarget& target;
  std::string path;
  // The target's createFile makes the file; else, without a stream, Read
  // makes it itself.
  bool madeFile = target.stream == nullptr && target.createFile;
  bool ownFile = target.stream == nullptr && !madeFile;
  std::FILE* file = target.stream;
};

Outcome CartOperations::Read(const OperationRequest& request, const DumpTarget& target) {
  OperationFrame frame(*this);
  host_.BeginPhase(Phase::kReading);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kWhenInDoubt)) return std::move(*failed);

  std::string preset;
  if (std::optional<Outcome> failed = PrepareDump(request, preset)) return std::move(*failed);
  const std::optional<std::string> path = request.path ? request.path : host_.RunSaveDialog(preset);
  if (!path) {
    const std::string line = "You should save file.";
    host_.AppendLog(line);
    host_.AppendLog("");
    return Outcome::Refused(Failure::kNoFileChosen, line);
  }
  host_.AppendLog("Reading...");

  Dump dump{target, *path};
  if (std::optional<Outcome> failed = OpenDump(dump)) return std::move(*failed);
  host_.AppendLog("Save file: " + *path);
  host_.AppendLog(TimeLine("Time: "));

  Transfer transfer;
  ReceiveDump(request.storage, dump, transfer);
  host_.AppendLog("Read size " + std::to_string(transfer.done) + " is done.");
  host_.AppendLog(TimeLine("Time: "));
  CloseDump(request.storage, dump, transfer);
  host_.EndPhase(Phase::kReading);
  host_.AppendLog("");
  return TransferOutcome(transfer.failure, std::move(transfer.errorLine), transfer.done,
                         TraitsOf(request.storage).size);
}

std::optional<Outcome> CartOperations::PrepareDump(const OperationRequest& request, std::string& preset) {
  if (request.storage != Storage::kSram) {
    preset = "Dump " + std::string(TraitsOf(request.storage).name) + ".bin";
    return std::nullopt;
  }
  const std::uint32_t address = UseSramBank(request);
  // The bank's address goes out before the dialog, so the cartridge is
  // ready at the bank whatever the user takes to choose a file.
  if (const LinkStatus status = link_.SetCartAddress(address); status != LinkStatus::kOk) {
    host_.AppendLog(kTransferErrorLine);
    host_.AppendLog("");
    return Outcome::Failed(FailureOf(status), std::string(kTransferErrorLine));
  }
  preset = "Dump SRAM Bank " + std::to_string(address / kSramBankSize) + ".srm";
  return std::nullopt;
}

std::optional<Outcome> CartOperations::OpenDump(Dump& dump) {
  if (dump.madeFile) {
    DumpFile made = dump.target.createFile(dump.path);
    if (made.stream == nullptr) {
      std::string line = "Error: file is not exists";
      host_.AppendLog(line);
      if (!made.whyNot.empty()) {
        line = std::move(made.whyNot);
        host_.AppendLog(line);
      }
      host_.EndPhase(Phase::kReading);
      host_.AppendLog("");
      return Outcome::Failed(Failure::kDumpNotCreated, std::move(line));
    }
    dump.file = made.stream;
  } else if (dump.ownFile) {
    // Both the create's own result and the path are tested: a stale file of
    // that name must not hide a create that failed.
    dump.file = fileio::OpenFile(dump.path, "wb");
    if (dump.file == nullptr || !fileio::FileExists(dump.path)) {
      const std::string line = "Error: file is not exists";
      host_.AppendLog(line);
      if (dump.file != nullptr) std::fclose(dump.file);
      host_.EndPhase(Phase::kReading);
      host_.AppendLog("");
      return Outcome::Failed(Failure::kDumpNotCreated, line);
    }
  }
  // A file, unbuffered, so that a write error (a full disk) shows at the
  // block that caused it and the count below stays true.
  if (dump.target.stream == nullptr) std::setvbuf(dump.file, nullptr, _IONBF, 0);
  return std::nullopt;
}

void CartOperations::ReceiveDump(Storage storage, Dump& dump, Transfer& transfer) {
  if (storage != Storage::kSram) {
    if (const LinkStatus status = link_.SetCartAddress(0); status != LinkStatus::kOk)
      transfer.Fail(host_, FailureOf(status), std::string(kTransferErrorLine));
  }
  const std::int64_t dumpSize = TraitsOf(storage).size;
  Block block;
  while (!transfer.failed() && transfer.done < dumpSize && !cancelRequested) {
    host_.ReportProgress({Phase::kReading, transfer.done, dumpSize});
    host_.PumpMessages();
    if (const LinkStatus status = link_.ReadBlock(storage, block); status != LinkStatus::kOk) {
      transfer.Fail(host_, FailureOf(status), std::string(kTransferErrorLine));
      break;
    }
    // The caller's stream is flushed block by block, so that a block counts
    // once it has got through (a full disk behind a buffer fails only at a
    // flush).
    if (std::fwrite(block.data(), 1, block.size(), dump.file) != block.size() ||
        (dump.target.stream != nullptr && std::fflush(dump.file) != 0)) {
      transfer.Fail(host_, Failure::kDumpUnwritable, "Error: cannot write file " + dump.path);
      break;
    }
    if (dump.target.onBlock) dump.target.onBlock(block);
    transfer.done += static_cast<std::int64_t>(kBlockSize);
  }
}

void CartOperations::CloseDump(Storage storage, Dump& dump, Transfer& transfer) {
  const bool complete = !transfer.failed() && transfer.done >= TraitsOf(storage).size;
  const bool closeFailed = dump.madeFile  ? !dump.target.finishFile(complete)
                           : dump.ownFile ? std::fclose(dump.file) != 0
                                          : std::fflush(dump.file) != 0;
  if (closeFailed && !transfer.failed())
    transfer.Fail(host_, Failure::kDumpUnwritable, "Error: cannot write file " + dump.path);
  // A disk that fills up in the middle of a block keeps the part of it that
  // fitted: the file is cut back to the whole blocks counted above, so that
  // it holds what "Read size" says. (A device such as /dev/full has no size
  // to cut; a stream is the caller's.)
  if (dump.ownFile && transfer.failure == Failure::kDumpUnwritable) {
    std::error_code ignored;
    const auto done = static_cast<std::uintmax_t>(transfer.done);
    if (fileio::FileSize(dump.path).value_or(0) > done)
      std::filesystem::resize_file(fileio::PathOf(dump.path), done, ignored);
  }
}

Outcome CartOperations::Erase(const OperationRequest& request) {
  OperationFrame frame(*this);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kWhenInDoubt)) return std::move(*failed);

  const Storage storage = request.storage;
  const std::uint32_t address = storage == Storage::kSram ? UseSramBank(request) : 0;
  if (storage == Storage::kSram) {
    std::string line;
    if (const Failure failure = KeepBankBeforeChange(address, line); failure != Failure::kNone) {
      host_.AppendLog("");
      return Outcome::Failed(failure, std::move(line));
    }
  }

  host_.AppendLog("Erasing...");
  host_.EraseBegins(storage);
  host_.BeginPhase(Phase::kErasing);

  const StorageTraits& traits = TraitsOf(storage);
  const LinkStatus status = link_.Erase(storage, address);
  bool waited = false;
  std::string cutShortLine;
  if (status == LinkStatus::kOk) {
    waited = WaitSeconds(traits.eraseSeconds);
    host_.AppendLog(std::string(traits.name) + " Erasing is done.");
    if (!waited) cutShortLine = host_.EraseCutShortLine(storage);
    if (!cutShortLine.empty()) host_.AppendLog(cutShortLine);
  } else {
    host_.AppendLog(kTransferErrorLine);
  }
  host_.EndPhase(Phase::kErasing);
  host_.AppendLog("");
  if (status != LinkStatus::kOk) return Outcome::Failed(FailureOf(status), std::string(kTransferErrorLine));
  return waited ? Outcome::Done() : Outcome::Cancelled(0, std::move(cutShortLine));
}

Outcome CartOperations::WriteImage(const OperationRequest& request, std::vector<std::uint8_t>* sentImage) {
  OperationFrame frame(*this);
  const std::optional<std::string> path = request.path ? request.path : host_.RunOpenDialog();
  if (!path) return Outcome::Refused(Failure::kNoFileChosen, "");
  host_.AppendLog("Open file: " + *path);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kWhenInDoubt)) {
    host_.AppendLog("");
    return std::move(*failed);
  }
  host_.AppendLog(TimeLine("Time is "));

  // The image is read in full before anything is erased or sent: an image
  // that cannot be read, or that would spill past the storage into another
  // save, must not cost the user the storage's contents.
  LoadedImage loaded = LoadImage(*path, TraitsOf(request.storage).size);
  if (loaded.refusal) {
    host_.AppendLog(loaded.refusal->line);
    host_.AppendLog("");
    return Outcome::Refused(loaded.refusal->failure, loaded.refusal->line);
  }

  Outcome outcome = SendImage(request, loaded.bytes);
  if (sentImage != nullptr) *sentImage = std::move(loaded.bytes);
  return outcome;
}

Outcome CartOperations::Write(const OperationRequest& request, std::span<const std::uint8_t> image,
                              const std::string& imageName) {
  return WriteBytes(request, image, imageName, nullptr);
}

Outcome CartOperations::Write(const OperationRequest& request, std::span<const std::uint8_t> image,
                              const std::string& imageName, const std::vector<bool>& blocks) {
  return WriteBytes(request, image, imageName, &blocks);
}

Outcome CartOperations::WriteBytes(const OperationRequest& request, std::span<const std::uint8_t> image,
                                   const std::string& imageName, const std::vector<bool>* blocks) {
  OperationFrame frame(*this);
  const std::int64_t capacity = TraitsOf(request.storage).size;
  if (const std::optional<ImageRefusal> refusal =
          ImageSizeRefusal(imageName, static_cast<std::int64_t>(image.size()), capacity)) {
    host_.AppendLog(refusal->line);
    host_.AppendLog("");
    return Outcome::Refused(refusal->failure, refusal->line);
  }
  if (std::optional<Outcome> failed = Connect(EchoFirst::kUntilInStep)) return std::move(*failed);
  host_.AppendLog(TimeLine("Time is "));
  return SendImage(request, image, blocks);
}

// The erase when asked for, then the transfer; the image has passed the
// size check for the request's storage.
Outcome CartOperations::SendImage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                  const std::vector<bool>* blocks) {
  // The nested erase clears cancelRequested at its start and leaves it set
  // after a cancelled wait, which then stops the write before its first
  // block.
  const Storage storage = request.storage;
  Transfer transfer;
  // The bank is kept before the nested erase, which then keeps nothing more.
  if (storage == Storage::kSram) {
    if (const Failure kept = KeepBankBeforeChange(SramBankAddress(request.sramBank), transfer.errorLine);
        kept != Failure::kNone) {
      host_.AppendLog("");
      return Outcome::Failed(kept, std::move(transfer.errorLine));
    }
  }
  if (blocks == nullptr && !host_.StopBeforeWriting() && request.eraseOnWriting) {
    Outcome erased = Erase(request);
    // A failed erase ends the write; a cancelled one leaves cancelRequested
    // set, and what it said of its wait is the write's word on it too.
    if (erased.result == Result::kFailed) transfer.failure = erased.failure;
    transfer.errorLine = std::move(erased.errorLine);
  }

  host_.BeginPhase(Phase::kWriting);
  host_.AppendLog("Writing...");
  const std::int64_t total = BytesToSend(static_cast<std::int64_t>(image.size()), blocks);
  const std::uint32_t start = !transfer.failed() && storage == Storage::kSram ? UseSramBank(request) : 0;
  SendBlocks(storage, start, image, blocks, total, transfer);

  host_.AppendLog("Write size " + std::to_string(transfer.done) + " is done.");
  host_.EndPhase(Phase::kWriting);
  host_.AppendLog(TimeLine("Time is "));
  host_.AppendLog("");
  return TransferOutcome(transfer.failure, std::move(transfer.errorLine), transfer.done, total);
}

void CartOperations::SendBlocks(Storage storage, std::uint32_t start, std::span<const std::uint8_t> image,
                                const std::vector<bool>* blocks, std::int64_t total, Transfer& transfer) {
  // The cartridge advances its address after each block by itself: the
  // address goes out before the first block, and again only where marked
  // blocks leave a gap.
  const auto setAddress = [&](std::int64_t offset) {
    if (const LinkStatus status = link_.SetCartAddress(start + static_cast<std::uint32_t>(offset));
        status != LinkStatus::kOk)
      transfer.Fail(host_, FailureOf(status), std::string(kTransferErrorLine));
  };
  const auto marked = [&](std::int64_t offset) { return BlockMarked(blocks, offset); };
  const std::int64_t imageSize = static_cast<std::int64_t>(image.size());
  if (!transfer.failed() && blocks == nullptr) setAddress(0);

  Block lastBlock;
  std::optional<std::int64_t> addressAt = blocks == nullptr ? std::optional<std::int64_t>(0) : std::nullopt;
  for (std::int64_t offset = 0; !transfer.failed() && offset < imageSize && !cancelRequested;
       offset += static_cast<std::int64_t>(kBlockSize)) {
    if (!marked(offset)) continue;
    host_.ReportProgress({Phase::kWriting, transfer.done, total});
    host_.PumpMessages();
    if (addressAt != offset) {
      setAddress(offset);
      if (transfer.failed()) break;
    }

    const std::uint8_t* from = image.data() + offset;
    const bool shortBlock = imageSize - offset < static_cast<std::int64_t>(kBlockSize);
    if (shortBlock) {
      // The last, short block: the image's last bytes, then erased flash.
      lastBlock.fill(0xFF);
      std::copy(from, image.data() + imageSize, lastBlock.begin());
    }
    const std::span<const std::uint8_t, kBlockSize> block =
        shortBlock ? std::span<const std::uint8_t, kBlockSize>(lastBlock)
                   : std::span<const std::uint8_t, kBlockSize>(from, kBlockSize);
    if (const LinkStatus status = link_.WriteBlock(storage, block); status != LinkStatus::kOk) {
      transfer.Fail(host_, FailureOf(status), std::string(kTransferErrorLine));
      break;
    }
    transfer.done += static_cast<std::int64_t>(kBlockSize);
    addressAt = offset + static_cast<std::int64_t>(kBlockSize);
  }
}

Outcome CartOperations::Verify(const OperationRequest& request) {
  OperationFrame frame(*this);
  const std::optional<std::string> path = request.path ? request.path : host_.RunOpenDialog();
  if (!path) return Outcome::Refused(Failure::kNoFileChosen, "");
  const LoadedImage image = LoadImage(*path, TraitsOf(request.storage).size);
  if (image.refusal) {
    host_.AppendLog(image.refusal->line);
    host_.AppendLog("");
    return Outcome::Refused(image.refusal->failure, image.refusal->line);
  }
  return CompareWithStorage(request, image.bytes, *path);
}

Outcome CartOperations::Verify(const OperationRequest& request, std::span<const std::uint8_t> image,
                               const std::string& imageName) {
  OperationFrame frame(*this);
  return CompareWithStorage(request, image, imageName);
}

Outcome CartOperations::CompareWithStorage(const OperationRequest& request, std::span<const std::uint8_t> image,
                                           const std::string& imageName) {
  const Storage storage = request.storage;
  const std::int64_t total = static_cast<std::int64_t>(image.size());
  if (const std::optional<ImageRefusal> refusal = ImageSizeRefusal(imageName, total, TraitsOf(storage).size)) {
    host_.AppendLog(refusal->line);
    host_.AppendLog("");
    return Outcome::Refused(refusal->failure, refusal->line);
  }

  host_.BeginPhase(Phase::kVerifying);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kUntilInStep)) return std::move(*failed);

  // Every way out from here: the closing line (the outcome's word, unless it
  // is done), the bar put back, the empty line.
  Outcome outcome;
  const auto finish = [&](const std::string& line) {
    host_.AppendLog(line);
    if (!outcome.done()) outcome.errorLine = line;
    host_.EndPhase(Phase::kVerifying);
    host_.AppendLog("");
    return outcome;
  };

  const std::uint32_t start = storage == Storage::kSram ? UseSramBank(request) : 0;
  if (const LinkStatus status = link_.SetCartAddress(start); status != LinkStatus::kOk) {
    outcome = Outcome::Failed(FailureOf(status), "");
    return finish(std::string(kTransferErrorLine));
  }

  Block expected;
  Block received;
  std::int64_t done = 0;
  while (done < total && !cancelRequested) {
    expected.fill(0xFF);  // what Write sends past the image's end
    const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(total - done, kBlockSize));
    std::copy_n(image.begin() + done, length, expected.begin());

    host_.ReportProgress({Phase::kVerifying, done, total});
    host_.PumpMessages();
    if (const LinkStatus status = link_.ReadBlock(storage, received); status != LinkStatus::kOk) {
      outcome = Outcome::Failed(FailureOf(status), "", done);
      return finish(std::string(kTransferErrorLine));
    }

    const auto difference = std::mismatch(expected.begin(), expected.end(), received.begin());
    if (difference.first != expected.end()) {
      outcome = Outcome::Failed(Failure::kMismatch, "", done);
      outcome.firstDifference =
          start + static_cast<std::uint32_t>(done) + static_cast<std::uint32_t>(difference.first - expected.begin());
      return finish(std::string(kVerifyFailedPrefix) + Hex(*outcome.firstDifference));
    }
    done += static_cast<std::int64_t>(kBlockSize);
  }
  // Only a check that covered the whole image is a match.
  outcome = TransferOutcome(Failure::kNone, "", done, total);
  return finish(outcome.done() ? std::string(kVerifyOkLine)
                               : "Verify cancelled after " + std::to_string(done) + " bytes.");
}

Outcome CartOperations::ReceiveStorage(
    const OperationRequest& request, Phase phase, std::int64_t length,
    const std::function<void(std::span<const std::uint8_t, kBlockSize>, std::int64_t)>& onBlock, bool& connected) {
  return ReceiveBlocks(
      request, phase, 0, length,
      [&](std::span<const std::uint8_t, kBlockSize> block, std::int64_t offset) {
        onBlock(block, offset);
        return true;
      },
      connected);
}

Outcome CartOperations::ReceiveBlocks(
    const OperationRequest& request, Phase phase, std::int64_t from, std::int64_t length,
    const std::function<bool(std::span<const std::uint8_t, kBlockSize>, std::int64_t)>& onBlock, bool& connected) {
  host_.BeginPhase(phase);
  connected = false;
  if (std::optional<Outcome> failed = Connect(EchoFirst::kUntilInStep)) return std::move(*failed);
  connected = true;

  const Storage storage = request.storage;
  constexpr auto kBlock = static_cast<std::int64_t>(kBlockSize);
  std::int64_t total = std::min((std::max<std::int64_t>(length, 0) + kBlock - 1) / kBlock * kBlock,
                                static_cast<std::int64_t>(TraitsOf(storage).size) - from);
  Failure failure = Failure::kNone;
  const std::uint32_t start = storage == Storage::kSram ? UseSramBank(request) : static_cast<std::uint32_t>(from);
  if (const LinkStatus status = link_.SetCartAddress(start); status != LinkStatus::kOk) {
    host_.AppendLog(kTransferErrorLine);
    failure = FailureOf(status);
  }
  Block block;
  std::int64_t done = 0;
  while (failure == Failure::kNone && done < total && !cancelRequested) {
    host_.ReportProgress({phase, done, total});
    host_.PumpMessages();
    if (const LinkStatus status = link_.ReadBlock(storage, block); status != LinkStatus::kOk) {
      host_.AppendLog(kTransferErrorLine);
      failure = FailureOf(status);
      break;
    }
    const bool goOn = onBlock(block, done);
    done += static_cast<std::int64_t>(kBlockSize);
    if (!goOn) total = done;
  }
  host_.EndPhase(phase);
  return TransferOutcome(failure, failure == Failure::kNone ? "" : std::string(kTransferErrorLine), done, total);
}

Outcome CartOperations::ReadInto(const OperationRequest& request, std::span<std::uint8_t> bytes) {
  OperationFrame frame(*this);
  bool connected = false;
  Outcome outcome = ReceiveStorage(
      request, Phase::kReading, static_cast<std::int64_t>(bytes.size()),
      [&](std::span<const std::uint8_t, kBlockSize> block, std::int64_t offset) {
        const std::size_t at = static_cast<std::size_t>(offset);
        if (at < bytes.size())
          std::copy_n(block.begin(), std::min(block.size(), bytes.size() - at), bytes.subspan(at).begin());
      },
      connected);
  // The bytes asked for, not the whole blocks that brought them.
  outcome.bytesDone = std::min(outcome.bytesDone, static_cast<std::int64_t>(bytes.size()));
  // A failed connection has logged its lines in full.
  if (outcome.result == Result::kFailed && connected) host_.AppendLog("");
  return outcome;
}

Outcome CartOperations::CheckFlash(const OperationRequest& request, std::span<const std::uint8_t> image,
                                   const std::string& imageName, FlashPlan& plan) {
  OperationFrame frame(*this);
  plan = FlashPlan{};
  const StorageTraits& traits = TraitsOf(request.storage);
  if (const std::optional<ImageRefusal> refusal =
          ImageSizeRefusal(imageName, static_cast<std::int64_t>(image.size()), traits.size)) {
    host_.AppendLog(refusal->line);
    host_.AppendLog("");
    return Outcome::Refused(refusal->failure, refusal->line);
  }

  // Twice: a cell that reads back differently from one read to the next
  // would make any decision taken from one read a guess.
  const std::size_t length = (image.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  std::vector<std::uint8_t> reads[2] = {std::vector<std::uint8_t>(length), std::vector<std::uint8_t>(length)};
  std::int64_t bytesRead = 0;
  for (std::vector<std::uint8_t>& read : reads) {
    bool connected = false;
    Outcome outcome = ReceiveStorage(
        request, Phase::kReading, static_cast<std::int64_t>(length),
        [&](std::span<const std::uint8_t, kBlockSize> block, std::int64_t offset) {
          std::copy(block.begin(), block.end(), read.begin() + static_cast<std::ptrdiff_t>(offset));
        },
        connected);
    bytesRead += outcome.bytesDone;
    outcome.bytesDone = bytesRead;
    if (outcome.done()) continue;
    // A failed connection has logged its lines in full.
    if (connected) host_.AppendLog("");
    return outcome;
  }
  const std::int64_t unsteady = static_cast<std::int64_t>(std::inner_product(
      reads[0].begin(), reads[0].end(), reads[1].begin(), std::size_t{0}, std::plus<>(), std::not_equal_to<>()));
  if (unsteady > 0) {
    const std::string line = "Error: " + std::string(traits.name) +
                             " reads back differently each time: " + std::to_string(unsteady) +
                             " bytes changed from one read to the next";
    host_.AppendLog(line);
    host_.AppendLog("");
    return Outcome::Failed(Failure::kUnsteadyReadBack, line, bytesRead);
  }
  FlashPlan planned = PlanFlash(reads[0], image);
  if (!planned.erase) {
    Outcome past = CheckPastTheGame(request, image, static_cast<std::int64_t>(length), planned);
    bytesRead += past.bytesDone;
    past.bytesDone = bytesRead;
    if (!past.done()) return past;
  }
  plan = std::move(planned);
  host_.AppendLog(FlashPlanLine(traits.name, plan));
  host_.AppendLog("");
  return Outcome::Done(bytesRead);
}

std::optional<usb::DeviceInfo> CartOperations::CartDevice() {
  return link_.FindCartDevice() ? std::optional(link_.FoundDevice()) : std::nullopt;
}

std::optional<usb::DeviceInfo> CartOperations::ConnectedDevice() const {
  std::optional<usb::DeviceInfo> device = link_.ConnectedDevice();
  if (device && device->path == link::kFallbackDevicePath) return std::nullopt;
  return device;
}

Outcome CartOperations::CheckPastTheGame(const OperationRequest& request, std::span<const std::uint8_t> image,
                                         std::int64_t end, FlashPlan& plan) {
  const std::int64_t size = TraitsOf(request.storage).size;
  if (end >= size) return Outcome::Done(0);
  std::optional<std::int64_t> firstNotBlank;
  bool connected = false;
  Outcome outcome = ReceiveBlocks(
      request, Phase::kReading, end, size - end,
      [&](std::span<const std::uint8_t, kBlockSize> block, std::int64_t offset) {
        const auto found = std::find_if(block.begin(), block.end(), [](std::uint8_t byte) { return byte != 0xFF; });
        if (found == block.end()) return true;
        firstNotBlank = end + offset + (found - block.begin());
        return false;
      },
      connected);
  // A failed connection has logged its lines in full.
  if (!outcome.done() && connected) host_.AppendLog("");
  if (outcome.done() && firstNotBlank) {
    FlashPlan erase = PlanErase(image);
    erase.bytesDiffering = plan.bytesDiffering;
    erase.notBlankPastTheGame = static_cast<std::uint32_t>(*firstNotBlank);
    plan = std::move(erase);
  }
  return outcome;
}

Outcome CartOperations::ReadRange(const OperationRequest& request, std::uint32_t offset,
                                  std::span<std::uint8_t> bytes) {
  OperationFrame frame(*this);
  host_.BeginPhase(Phase::kReading);
  if (std::optional<Outcome> failed = Connect(EchoFirst::kUntilInStep)) return std::move(*failed);
  const std::int64_t total = static_cast<std::int64_t>(bytes.size());
  Failure failure = Failure::kNone;
  if (const LinkStatus status = link_.SetCartAddress(offset); status != LinkStatus::kOk) {
    host_.AppendLog(kTransferErrorLine);
    failure = FailureOf(status);
  }
  Block block;
  std::int64_t done = 0;
  while (failure == Failure::kNone && done < total && !cancelRequested) {
    host_.ReportProgress({Phase::kReading, done, total});
    host_.PumpMessages();
    if (const LinkStatus status = link_.ReadBlock(request.storage, block); status != LinkStatus::kOk) {
      host_.AppendLog(kTransferErrorLine);
      failure = FailureOf(status);
      break;
    }
    const std::size_t at = static_cast<std::size_t>(done);
    std::copy_n(block.begin(), std::min(block.size(), bytes.size() - at), bytes.subspan(at).begin());
    done += static_cast<std::int64_t>(kBlockSize);
  }
  host_.EndPhase(Phase::kReading);
  Outcome outcome = TransferOutcome(failure, failure == Failure::kNone ? "" : std::string(kTransferErrorLine),
                                    std::min(done, total), total);
  if (outcome.result == Result::kFailed) host_.AppendLog("");
  return outcome;
}

Outcome CartOperations::BlankCheck(const OperationRequest& request, BlankCount& count) {
  OperationFrame frame(*this);
  count = BlankCount{};
  std::optional<std::int64_t> firstOffset;
  bool connected = false;
  Outcome outcome = ReceiveStorage(
      request, Phase::kReading, TraitsOf(request.storage).size,
      [&](std::span<const std::uint8_t, kBlockSize> block, std::int64_t offset) {
        for (std::size_t i = 0; i < block.size(); ++i) {
          if (block[i] == 0xFF) continue;
          if (!firstOffset) firstOffset = offset + static_cast<std::int64_t>(i);
          ++count.notBlank;
        }
      },
      connected);
  if (!connected) return outcome;  // the connection has logged its lines in full
  count.bytesChecked = outcome.bytesDone;
  const StorageTraits& traits = TraitsOf(request.storage);
  if (firstOffset) {
    const std::uint32_t start = request.storage == Storage::kSram ? sramAddress : 0;
    count.firstNotBlank = start + static_cast<std::uint32_t>(*firstOffset);
  }
  if (outcome.done() && count.blank()) {
    host_.AppendLog(std::string(traits.name) + " is blank.");
  } else if (outcome.done()) {
    outcome = Outcome::Failed(Failure::kNotBlank,
                              std::string(traits.name) + " is not blank: " + std::to_string(count.notBlank) +
                                  " bytes are not 0xFF, the first at address 0x" + Hex(*count.firstNotBlank) + ".",
                              outcome.bytesDone);
    host_.AppendLog(outcome.errorLine);
  } else if (outcome.result == Result::kCancelled) {
    outcome.errorLine = "Blank check cancelled after " + std::to_string(outcome.bytesDone) + " bytes.";
    host_.AppendLog(outcome.errorLine);
  }
  host_.AppendLog("");
  return outcome;
}

}  // namespace quorvel::ops
