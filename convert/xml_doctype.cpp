/*
 * Moves one offset through the text from left to right: over the prolog, the DOCTYPE's names, its
 * subset and the tail up to '>'. The offsets returned count from the start of text, byte-order
 * mark included. An unclosed literal, comment or instruction sends the offset to text.size(),
 * which ends the loop that is running.
 */
#include "convert/xml_doctype.h"

#include <algorithm>

namespace quorvel::convert {

std::optional<DoctypeWithSubset> FindDoctypeWithSubset(std::string_view text) {
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto skipPast = [&](std::string_view end) {
    const std::size_t found = text.find(end, at);
    at = found == std::string_view::npos ? text.size() : found + end.size();
  };
  // Past a quoted literal that starts at at.
  const auto skipQuoted = [&] {
    const std::size_t close = text.find(text[at], at + 1);
    at = close == std::string_view::npos ? text.size() : close + 1;
  };
  for (;;) {
    // Turns npos into text.size(), since substr throws for an offset past the end.
    at = std::min(text.find_first_not_of(" \t\r\n", at), text.size());
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<!DOCTYPE")) {
      break;
    } else {
      return std::nullopt;
    }
  }
  // For "<!DOCTYPE a [b]>" the result is start 0, subsetStart 12, subsetEnd 15 and end 16.
  DoctypeWithSubset doctype{at, 0, 0, std::nullopt};
  // Its public and system names, up to the '[' of the subset.
  for (at += 9; at < text.size() && text[at] != '>' && text[at] != '[';) {
    if (text[at] == '"' || text[at] == '\'') {
      skipQuoted();
    } else {
      ++at;
    }
  }
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  doctype.subsetStart = at;
  for (++at; at < text.size() && text[at] != ']';) {
    const std::string_view rest = text.substr(at);
    // Tested before quotes, so that an apostrophe in a comment opens no literal that could swallow
    // the ']'.
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (text[at] == '"' || text[at] == '\'') {
      skipQuoted();
    } else {
      ++at;
    }
  }
  if (at >= text.size()) return std::nullopt;
  doctype.subsetEnd = at + 1;
  for (at = doctype.subsetEnd; at < text.size() && text[at] != '>';) {
    if (text[at] == '"' || text[at] == '\'') {
      skipQuoted();
    } else {
      ++at;
    }
  }
  if (at < text.size()) doctype.end = at + 1;
  return doctype;
}

}  // namespace quorvel::convert
