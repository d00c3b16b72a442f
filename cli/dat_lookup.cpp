/*
 * Turns a lookup's answer into JSON; a bad dump still counts as in the DAT and keeps its name.
 */
#include "cli/dat_lookup.h"

#include <nlohmann/json.hpp>

namespace quorvel::cli {

nlohmann::json DatMatchJson(const DatMatch& match) {
  const bool inDat = match.kind != DatMatch::Kind::kNotInDat;
  return {{"game", inDat ? nlohmann::json(match.game) : nlohmann::json(nullptr)},
          {"in_dat", inDat},
          {"bad_dump", match.kind == DatMatch::Kind::kBadDump}};
}

}  // namespace quorvel::cli
