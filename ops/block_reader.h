// The one loop that reads a run of blocks from the cartridge: a dump, a
// comparison, a read into memory, a blank check and the save vault's copy
// all hand it a range and a sink that takes each block as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "link/cart_link.h"
#include "ops/operation_host.h"
#include "ops/outcome.h"
#include "ops/progress.h"

namespace quorvel::ops {

// One block as it came, and where it lies from the range's start.
using BlockView = std::span<const std::uint8_t, link::kBlockSize>;

// What a sink made of a block.
struct BlockTaken {
  enum class Kind {
    kMore,     // taken: read the next one
    kEnough,   // taken, and the sink needs no more: the read is done with it
    kRefused,  // not taken (a file that would not take it, a byte that differs): the read fails
  };
  Kind kind = Kind::kMore;
  Failure failure = Failure::kNone;  // kRefused: why
  std::string line;                  // kRefused: the line the reader logs and the outcome keeps

  static BlockTaken More() { return {}; }
  static BlockTaken Enough() { return {Kind::kEnough, Failure::kNone, {}}; }
  static BlockTaken Refused(Failure failure, std::string line) { return {Kind::kRefused, failure, std::move(line)}; }
};

using BlockSink = std::function<BlockTaken(BlockView block, std::int64_t offset)>;

// The run of blocks to read from one storage.
struct BlockRange {
  link::Storage storage = link::Storage::kPrg;
  // Sent before the first block; nothing when the cartridge stands at the
  // range's start already (a dump of an SRAM bank sets it before its dialog).
  std::optional<std::uint32_t> address;
  // Bytes: whole blocks are read while fewer than these have come, so the
  // last one may reach past it.
  std::int64_t length = 0;
  // Where the course shows: before each block the progress of that phase,
  // counted from shownFrom of shownTotal (0: of length), then a pump and a
  // look at the host's stop. Nothing: a read that shows no course and must
  // not stop half-way (the vault's copy of a bank before it changes).
  std::optional<Phase> phase;
  std::int64_t shownFrom = 0;
  std::int64_t shownTotal = 0;
};

// Reads the range into the sink. Done when length bytes came (or the sink
// had enough); cancelled, with the blocks so far, when a stop came (the
// block under way when it came is still read and taken); failed when a
// transfer failed (kTransferErrorLine logged) or the sink refused a block
// (its line logged), bytesDone counting the blocks taken before. Begins no
// phase and connects nothing: the caller does both.
Outcome ReadBlocks(OperationHost& host, link::CartLink& link, const BlockRange& range, const BlockSink& sink);

}  // namespace quorvel::ops
