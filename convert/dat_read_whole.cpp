// The in-place and piece-wise reads of a DAT for the readers that hold
// neither pieces nor the caller's bytes (XmlLite reads a stream, the
// browser's parser a copy, and a build without a reader reads nothing):
// each is the reader's ParseDat of the whole text.
#include "convert/dat.h"

namespace quorvel::convert {

// Taken by value as the readers that parse in place take it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::variant<Dat, DatError> ParseDatInPlace(std::vector<std::uint8_t> bytes, const std::string& path) {
  return ParseDat(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

std::variant<Dat, DatError> ParseDatInPieces(std::string_view text, const std::string& path, std::size_t) {
  return ParseDat(text, path);
}

}  // namespace quorvel::convert
