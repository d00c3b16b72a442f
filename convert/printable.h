// Text that comes from outside the program (a file name, a path in a log
// line) made safe for a terminal: a control character in it would move the
// cursor, start an escape sequence or begin a line that the program never
// printed.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::convert {

// The text with each control character written out: "\n", "\r", "\t" and
// "\xHH" (lower case) for the other C0 controls, DEL and the C1 controls as
// UTF-8 encodes them (each of their two bytes). Everything else, backslashes
// and other UTF-8 included, stays as it is, so that a Windows path or a
// non-English name prints as the user typed it.
std::string Printable(std::string_view text);

}  // namespace quorvel::convert
