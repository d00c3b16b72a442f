// Where a document's DOCTYPE declaration lies, for the DAT readers that must
// blank what it declares itself before their parser sees it (XmlLite as Wine
// has it cannot read such declarations; the browser's parser would apply
// them).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::convert {

struct DoctypeWithSubset {
  std::size_t start;        // its "<!DOCTYPE"
  std::size_t subsetStart;  // the '[' that opens its own declarations
  std::size_t subsetEnd;    // one past the ']' that closes them
  // One past its closing '>'; nothing when the text ends first.
  std::optional<std::size_t> end;
};

// The DOCTYPE declaration that follows the prolog (a byte-order mark, the XML
// declaration, processing instructions, comments and white space), when it
// declares anything itself (an internal subset in '[' ... ']'). Nothing for
// a document without one, or whose subset never closes. Quoted literals,
// comments and processing instructions may hold a ']' or '>' of their own.
std::optional<DoctypeWithSubset> FindDoctypeWithSubset(std::string_view text);

}  // namespace quorvel::convert
