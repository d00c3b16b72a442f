// Where the program keeps the user's own data between runs (the DAT files it
// names games from): $XDG_DATA_HOME/quorvel, by default
// ~/.local/share/quorvel, on Linux and macOS; %LOCALAPPDATA%\Quorvel on
// Windows.
#pragma once

#include <optional>
#include <string>

namespace quorvel::fileio {

// The folder as a UTF-8 path, without a separator at its end; nothing when
// the environment names no home for it (no absolute $XDG_DATA_HOME and no
// $HOME; on Windows no %LOCALAPPDATA%). The folder need not exist.
std::optional<std::string> DataFolder();

// The subfolder of DataFolder() of that name ("dat" gives
// ~/.local/share/quorvel/dat, and %LOCALAPPDATA%\Quorvel\Dat on Windows,
// where folder names are capitalised).
std::optional<std::string> DataSubfolder(const std::string& name);

}  // namespace quorvel::fileio
