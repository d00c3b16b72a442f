// The folder where the program keeps data of its own between runs (the save
// vault, DAT files): $XDG_DATA_HOME/quorvel, or ~/.local/share/quorvel when
// that is unset or not an absolute path, on Linux and macOS;
// %LOCALAPPDATA%\Quorvel on Windows. Only the path is made here; whoever
// writes there creates the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::fileio {

// The program's data folder as a UTF-8 path, or nothing when the environment
// names no home for it (neither XDG_DATA_HOME nor HOME; on Windows neither
// LOCALAPPDATA nor USERPROFILE).
std::optional<std::string> DataFolder();

// A folder inside DataFolder(): unixName on Linux and macOS ("vault"),
// windowsName on Windows ("Vault"), as each system names such folders.
std::optional<std::string> DataSubfolder(std::string_view unixName, std::string_view windowsName);
// The same folder inside a data folder given.
std::string DataSubfolderOf(const std::string& dataFolder, std::string_view unixName, std::string_view windowsName);

}  // namespace quorvel::fileio
