#include "cli/dat_lookup.h"

#include "convert/printable.h"

namespace quorvel::cli {

using convert::Printable;

std::string DatMatchLines(const DatMatch& match, const std::string& datPath) {
  switch (match.kind) {
    case DatMatch::Kind::kFound: return "Game: " + Printable(match.game) + "\n";
    case DatMatch::Kind::kBadDump:
      return "Warning: " + Printable(match.game) +
             " is marked as a bad dump in the DAT\nGame: " + Printable(match.game) + "\n";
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
