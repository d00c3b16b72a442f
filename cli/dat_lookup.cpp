#include "cli/dat_lookup.h"

#include <algorithm>

namespace quorvel::cli {

RomDigest DigestOf(const Checksums& checksums, std::uint64_t size) {
  return {size, checksums.crc32.Hex(), checksums.sha1.Hex()};
}

RomDigest DigestOf(std::span<const std::uint8_t> data) {
  Checksums checksums;
  checksums.Update(data);
  return DigestOf(checksums, data.size());
}

DatMatch MatchInDat(const std::vector<DatRom>& roms, const RomDigest& digest) {
  const auto agrees = [&](const DatRom& rom) {
    return (rom.crc32.empty() || rom.crc32 == digest.crc32) && (!rom.size || *rom.size == digest.size);
  };
  auto found =
      std::find_if(roms.begin(), roms.end(), [&](const DatRom& rom) { return rom.sha1 == digest.sha1 && agrees(rom); });
  if (found == roms.end()) {
    found = std::find_if(roms.begin(), roms.end(),
                         [&](const DatRom& rom) { return rom.sha1.empty() && !rom.crc32.empty() && agrees(rom); });
  }
  if (found == roms.end()) return {DatMatch::Kind::kNotInDat, {}};
  return {found->status == "baddump" ? DatMatch::Kind::kBadDump : DatMatch::Kind::kFound, found->game};
}

std::variant<DatMatch, DatError> LookUpInDat(const std::string& datPath, const RomDigest& digest) {
  std::variant<std::vector<DatRom>, DatError> roms = ReadDat(datPath);
  if (const DatError* error = std::get_if<DatError>(&roms)) return *error;
  return MatchInDat(std::get<std::vector<DatRom>>(roms), digest);
}

std::string DatMatchLines(const DatMatch& match, const std::string& datPath) {
  switch (match.kind) {
    case DatMatch::Kind::kFound: return "Game: " + match.game + "\n";
    case DatMatch::Kind::kBadDump:
      return "Warning: " + match.game + " is marked as a bad dump in the DAT\nGame: " + match.game + "\n";
    case DatMatch::Kind::kNotInDat:
    default: return "Game: not in " + datPath + "\n";
  }
}

nlohmann::json DatMatchJson(const DatMatch& match) {
  const bool inDat = match.kind != DatMatch::Kind::kNotInDat;
  return {{"game", inDat ? nlohmann::json(match.game) : nlohmann::json(nullptr)},
          {"in_dat", inDat},
          {"bad_dump", match.kind == DatMatch::Kind::kBadDump}};
}

}  // namespace quorvel::cli
