/*
 * Walks the text once, copying ordinary bytes and passing control bytes to AppendEscaped, with one
 * byte of lookahead to catch the two-byte C1 controls.
 */
#include "convert/printable.h"

#include <cstdint>
#include <cstdio>

namespace quorvel::convert {

namespace {

void AppendEscaped(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
      out += hex;
    }
  }
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without this cast and pass
    // for a control below 0x20.
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F; U+009B is a CSI.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<std::uint8_t>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) {
      AppendEscaped(out, byte);
      // The increment consumes the second byte too.
      AppendEscaped(out, static_cast<std::uint8_t>(text[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quorvel::convert
