/*
 * Pulls blocks from the link one at a time and hands each to the sink, whose answer decides
 * whether the loop goes on, ends or fails. Each failure is logged and ends the read at once.
 */
#include "ops/block_reader.h"

#include <array>

#include "ops/connection.h"

namespace quorvel::ops {

using link::kBlockSize;
using link::LinkStatus;

Outcome ReadBlocks(OperationHost& host, link::CartLink& link, const BlockRange& range, const BlockSink& sink) {
  const auto failed = [&](Failure failure, std::string line, std::int64_t done) {
    host.AppendLog(line);
    return Outcome::Failed(failure, std::move(line), done);
  };
  if (range.address) {
    if (const LinkStatus status = link.SetCartAddress(*range.address); status != LinkStatus::kOk)
      return failed(FailureOf(status), std::string(kTransferErrorLine), 0);
  }
  const std::int64_t shownTotal = range.shownTotal > 0 ? range.shownTotal : range.length;
  // Every pass overwrites this one buffer, so a sink must copy what it wants to keep.
  std::array<std::uint8_t, kBlockSize> block;
  std::int64_t done = 0;
  while (done < range.length) {
    if (range.phase) {
      if (host.stop().requested()) return Outcome::Cancelled(done);
      host.ReportProgress({*range.phase, range.shownFrom + done, shownTotal});
      host.PumpMessages();
    }
    if (const LinkStatus status = link.ReadBlock(range.storage, block); status != LinkStatus::kOk)
      return failed(FailureOf(status), std::string(kTransferErrorLine), done);
    BlockTaken taken = sink(block, done);
    if (taken.kind == BlockTaken::Kind::kRefused) return failed(taken.failure, std::move(taken.line), done);
    // Reached only once the sink has taken the block, and counts whole blocks: if blocks held 64
    // bytes, a length of 100 would end with 128 done.
    done += static_cast<std::int64_t>(kBlockSize);
    if (taken.kind == BlockTaken::Kind::kEnough) break;
  }
  return Outcome::Done(done);
}

}  // namespace quorvel::ops
