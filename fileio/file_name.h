// Outside text (a cartridge's serial number, a port) as it stands in the name
// of a file the program writes, spelled one way wherever it goes: the save
// vault, the flash records and the files of one cartridge among several.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::fileio {

// The longest text FileNameSafe gives: with the vault's date, bank and copy
// after it, a name stays far below the 255 bytes a file name may have.
inline constexpr std::size_t kFileNameSafeMax = 128;

// The text as part of a file name on Linux, macOS and Windows alike. Printable
// ASCII stands for itself but for the bytes that no file name may hold on one
// of them (/ \ < > : " | ? *), '#' and '&' (which shells and URLs take as
// their own) and '%', the escape; those, every control byte and every byte
// outside ASCII are written as '%' and two upper-case hexadecimal digits, so
// that the name is the same bytes on every file system. Also so written: a
// final '.' or ' ' (which Windows drops from a name) and the first letter of a
// name that Windows keeps for a device ("CON", "nul.x", "COM1" give
// "%43ON", "%6Eul.x", "%43OM1"). Two texts never give one spelling: every
// '%' of the spelling starts an escape, so the text can be read back from it.
// A spelling longer than kFileNameSafeMax is cut (never inside an escape) and
// ends in "%~" and 16 hexadecimal digits of a hash of the whole text, which
// no shorter spelling can end in. The empty text stays empty.
std::string FileNameSafe(std::string_view text);

}  // namespace quorvel::fileio
