// Read: the dump of a whole storage to a file or a stream.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fileio/file_io.h"
#include "ops/cart_operations.h"
#include "ops/operation_frame.h"

namespace quorvel::ops {

using link::kSramBankSize;
using link::LinkStatus;
using link::Storage;
using link::TraitsOf;

namespace {

// The name the save dialog offers.
std::string DumpPresetName(const OperationRequest& request) {
  if (request.storage != Storage::kSram) return "Dump " + std::string(TraitsOf(request.storage).name) + ".bin";
  return "Dump SRAM Bank " + std::to_string(StartOf(request) / kSramBankSize) + ".srm";
}

}  // namespace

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
  if (std::optional<Outcome> failed = connection_.Open(EchoFirst::kWhenInDoubt)) return std::move(*failed);

  // An SRAM bank's address goes out before the dialog, so the cartridge is
  // ready at the bank whatever the user takes to choose a file.
  if (request.storage == Storage::kSram) {
    if (const LinkStatus status = link_.SetCartAddress(StartOf(request)); status != LinkStatus::kOk) {
      host_.AppendLog(kTransferErrorLine);
      host_.AppendLog("");
      return Outcome::Failed(FailureOf(status), std::string(kTransferErrorLine));
    }
  }
  const std::optional<std::string> path = request.path ? request.path : host_.RunSaveDialog(DumpPresetName(request));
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

  const Outcome received = ReceiveDump(request.storage, dump);
  host_.AppendLog("Read size " + std::to_string(received.bytesDone) + " is done.");
  host_.AppendLog(TimeLine("Time: "));
  Outcome outcome = CloseDump(request.storage, dump, received);
  host_.EndPhase(Phase::kReading);
  host_.AppendLog("");
  return outcome;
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

Outcome CartOperations::ReceiveDump(Storage storage, Dump& dump) {
  BlockRange range{storage, std::nullopt, TraitsOf(storage).size, Phase::kReading};
  // An SRAM bank's address went out before the dialog.
  if (storage != Storage::kSram) range.address = 0;
  return ReadBlocks(host_, link_, range, [&](BlockView block, std::int64_t) {
    // The caller's stream is flushed block by block, so that a block counts
    // once it has got through (a full disk behind a buffer fails only at a
    // flush).
    if (std::fwrite(block.data(), 1, block.size(), dump.file) != block.size() ||
        (dump.target.stream != nullptr && std::fflush(dump.file) != 0))
      return BlockTaken::Refused(Failure::kDumpUnwritable, "Error: cannot write file " + dump.path);
    if (dump.target.onBlock) dump.target.onBlock(block);
    return BlockTaken::More();
  });
}

Outcome CartOperations::CloseDump(Storage storage, Dump& dump, Outcome received) {
  const bool complete = received.done() && received.bytesDone >= TraitsOf(storage).size;
  const bool closeFailed = dump.madeFile  ? !dump.target.finishFile(complete)
                           : dump.ownFile ? std::fclose(dump.file) != 0
                                          : std::fflush(dump.file) != 0;
  if (closeFailed && received.result != Result::kFailed) {
    std::string line = "Error: cannot write file " + dump.path;
    host_.AppendLog(line);
    received = Outcome::Failed(Failure::kDumpUnwritable, std::move(line), received.bytesDone);
  }
  // A disk that fills up in the middle of a block keeps the part of it that
  // fitted: the file is cut back to the whole blocks counted above, so that
  // it holds what "Read size" says. (A device such as /dev/full has no size
  // to cut; a stream is the caller's.)
  if (dump.ownFile && received.failure == Failure::kDumpUnwritable) {
    std::error_code ignored;
    const auto done = static_cast<std::uintmax_t>(received.bytesDone);
    if (fileio::FileSize(dump.path).value_or(0) > done)
      std::filesystem::resize_file(fileio::PathOf(dump.path), done, ignored);
  }
  return received;
}

}  // namespace quorvel::ops
