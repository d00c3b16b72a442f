// What the command line prints of a DAT lookup (convert/dat.h): the lines
// and the JSON of the answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "convert/dat.h"

namespace quorvel::cli {

using convert::DatMatch;

// The lines that say what the lookup found, each ending in '\n':
// "Game: NAME", "Game: not in DAT-FILE", or "Warning: NAME is marked as a bad
// dump in the DAT" before "Game: NAME". NAME comes from the DAT and is
// written through Printable; datPath is printed as it is given.
std::string DatMatchLines(const DatMatch& match, const std::string& datPath);
// The same as JSON: {"game": NAME or null, "in_dat": bool, "bad_dump": bool}.
nlohmann::json DatMatchJson(const DatMatch& match);

}  // namespace quorvel::cli
