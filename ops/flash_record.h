// What a flash keeps of the game it put on a cartridge: a small record in the
// data folder ("flashed", "Flashed" on Windows), one file per cartridge
// serial number, named "SERIAL.record" (SERIAL as VaultSerialOf names the
// cartridge), that holds the game's iNES header and
// the size and CRC32 of what went into each flash. While the flashes still
// hold those bytes, dump and identify give the game back with that header
// (its mapper, mirroring and battery) instead of the board's mapper 4 one.
// The record is outside input when it is read again: it is opened only as a
// regular file, read no further than kFlashRecordLimit bytes, and anything that is not
// a record as FlashRecords writes one counts as no record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/flash_image.h"
#include "convert/rom_image.h"
#include "ops/process_environment.h"

namespace quorvel::ops {

// No record file is larger; a larger one is not read.
inline constexpr std::size_t kFlashRecordLimit = 1024;

struct FlashRecord {
  // The first 16 bytes of the image flashed, as it held them.
  std::array<std::uint8_t, convert::kInesHeaderSize> header{};
  // What the flash wrote to each flash from its start (for mapper 0, the
  // MMC3 layout of its banks), and its CRC32.
  std::uint32_t prgSize = 0;
  std::uint32_t prgCrc32 = 0;
  std::uint32_t chrSize = 0;
  std::uint32_t chrCrc32 = 0;
  std::string stamp;  // when, as LocalDateTimeStamp gives it: "YYYY-MM-DD HH-MM-SS"

  std::string Date() const { return stamp.substr(0, 10); }  // "YYYY-MM-DD"
  bool operator==(const FlashRecord&) const = default;
};

// The record of a flash of images (their header, and their PRG and CHR as
// the flash writes them), stamped with stamp.
FlashRecord FlashRecordOf(const convert::FlashImages& images, std::string stamp);

std::string FormatFlashRecord(const FlashRecord& record);
// The record that FormatFlashRecord wrote as text; nothing for any other
// text, and for a record no flash could have made (a header that flash
// refuses, sizes that disagree with it, a stamp of another shape).
std::optional<FlashRecord> ParseFlashRecord(std::string_view text);

// The game a matching record names, as an image file holds it.
struct FlashedGame {
  std::vector<std::uint8_t> prg;
  std::vector<std::uint8_t> chr;
  std::vector<std::uint8_t> image;  // the record's header (without a trainer), then prg and chr
};
// From the starts of the two flashes, at least the record's sizes long. A
// mapper 0 game's banks are taken back out of the MMC3 layout (bank 0 from
// the first slot, the second bank from the last); the trainer bit of the
// header is cleared, as no trainer is on the cartridge.
FlashedGame GameAsFlashed(const FlashRecord& record, std::span<const std::uint8_t> prgFlash,
                          std::span<const std::uint8_t> chrFlash);

// Whether the flashes' starts hold what the record says was written.
bool FlashesMatch(const FlashRecord& record, std::span<const std::uint8_t> prgFlash,
                  std::span<const std::uint8_t> chrFlash);

class FlashRecords {
 public:
  // folder: where the records go, created when first needed (the
  // environment's FlashRecordFolder, or one a test names); nothing: none is
  // kept or found. The environment's date stamp stamps them; it must outlive
  // the records.
  explicit FlashRecords(std::optional<std::string> folder,
                        const ProcessEnvironment& environment = TheSystemEnvironment());

  const std::optional<std::string>& folder() const { return folder_; }

  // Stamps record and keeps it as the serial number's, in place of the one
  // before, whole or not at all. Nothing when kept; else why not.
  std::optional<std::string> Keep(std::string_view serial, FlashRecord record) const;
  // The serial number's record; nothing when there is none or it is not one
  // (see the top of this file). Without one under serial, the record kept
  // under formerSerial, the name earlier versions gave the cartridge
  // (FormerVaultSerialOf), when that is another.
  std::optional<FlashRecord> Find(std::string_view serial, std::string_view formerSerial = {}) const;

 private:
  std::string PathOf(std::string_view serial) const;

  std::optional<std::string> folder_;
  const ProcessEnvironment* environment_;
};

}  // namespace quorvel::ops
