// The JSON of a DAT lookup's answer (convert/dat.h), for --json.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "convert/dat.h"

namespace quorvel::cli {

using convert::DatMatch;
using convert::DatMatchLines;

// What the lookup found (convert::DatMatchLines) as JSON: {"game": NAME or null, "in_dat": bool, "bad_dump": bool}.
nlohmann::json DatMatchJson(const DatMatch& match);

}  // namespace quorvel::cli
