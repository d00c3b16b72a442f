// A build without pugixml reads no DAT file: LookUpInDat says so before it
// would call ReadDat.
#include "cli/dat_lookup.h"

namespace quorvel::cli {

bool DatSupported() { return false; }

std::variant<std::vector<DatRom>, DatError> ReadDat(const std::string&) {
  return DatError{"Error: this build cannot read DAT files (it was built without pugixml)"};
}

}  // namespace quorvel::cli
