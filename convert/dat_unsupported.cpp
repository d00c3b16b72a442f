// A build without an XML reader reads no DAT file: LookUpInDat says so
// before it would call ReadDat.
#include "convert/dat.h"

namespace quorvel::convert {

bool DatSupported() { return false; }

std::variant<Dat, DatError> ParseDat(std::string_view, const std::string&) {
  return DatError{"Error: this build cannot read DAT files (it was built without an XML reader)"};
}

}  // namespace quorvel::convert
