// SKELETON: replaced by the reader over the browser's DOMParser.

#include "convert/dat.h"

namespace quorvel::convert {

bool DatSupported() { return false; }

std::variant<Dat, DatError> ParseDat(std::string_view, const std::string&) {
  return DatError{"Error: this build cannot read DAT files (it was built without an XML reader)"};
}

// Taken by value as the readers that parse in place take it; unused here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::variant<Dat, DatError> ParseDatInPlace(std::vector<std::uint8_t>, const std::string& path) {
  return ParseDat({}, path);
}

std::variant<Dat, DatError> ParseDatInPieces(std::string_view text, const std::string& path, std::size_t) {
  return ParseDat(text, path);
}

}  // namespace quorvel::convert
