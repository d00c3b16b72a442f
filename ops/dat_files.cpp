/*
 * Finds DAT files and either loads them whole or searches them for the name of a ROM. Both uses
 * take their list from the same sorted scan of the environment's DAT folder, unless the caller of
 * the loader names one file, which then replaces the folder. A kept file that cannot be read costs
 * a warning and the work goes on, while a named one ends the load with its error.
 */
#include "ops/dat_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "convert/printable.h"
#include "fileio/file_io.h"

namespace quorvel::ops {

std::vector<std::string> KeptDatFiles(const ProcessEnvironment& environment) {
  std::vector<std::string> files;
  const std::optional<std::string> folder = environment.DatFolder();
  if (!folder) return files;
  std::error_code error;
  // The error_code forms keep an unreadable folder from throwing: the loop ends and the files
  // found so far are returned.
  for (std::filesystem::directory_iterator it(fileio::PathOf(*folder), error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    // Lets ".DAT" match as ".dat". The unsigned char matters because tolower is undefined for
    // negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A link, a FIFO or a device is no DAT of the folder, whatever its name.
    if (extension != ".dat" && extension != ".xml") continue;
    std::error_code entryError;
    // symlink_status does not follow links, so even a link to a regular file is passed over.
    if (!std::filesystem::is_regular_file(it->symlink_status(entryError))) continue;
    const std::u8string name = it->path().u8string();
    files.emplace_back(name.begin(), name.end());
  }
  // Directory order is unspecified; sorting makes the file that wins in NameInKeptDats
  // predictable.
  std::sort(files.begin(), files.end());
  return files;
}

DatsLoaded LoadDats(const std::optional<std::string>& named, const ProcessEnvironment& environment,
                    const DatWarning& warn) {
  DatsLoaded loaded;
  if (!convert::DatSupported()) {
    // Lack of support is reported only to a caller who named a file.
    loaded.unsupported = named.has_value();
    return loaded;
  }
  const std::vector<std::string> files = named ? std::vector<std::string>{*named} : KeptDatFiles(environment);
  const convert::DatSource source = named ? convert::DatSource::kNamed : convert::DatSource::kKept;
  for (const std::string& path : files) {
    std::variant<convert::Dat, convert::DatError> read = convert::ReadDat(path, convert::kLargestDat, source);
    if (auto* dat = std::get_if<convert::Dat>(&read)) {
      loaded.dats.push_back({path, std::move(*dat)});
    } else if (named) {
      loaded.error = std::move(std::get<convert::DatError>(read));
      return loaded;
    } else {
      warn(convert::PassedOverLine(std::get<convert::DatError>(read)));
    }
  }
  return loaded;
}

std::optional<std::string> NameInKeptDats(std::span<const std::uint8_t> romData, const ProcessEnvironment& environment,
                                          const DatWarning& warn) {
  if (!convert::DatSupported()) return std::nullopt;
  // Computed once, then reused for each file.
  const convert::RomDigest digest = convert::DigestOf(romData);
  for (const std::string& path : KeptDatFiles(environment)) {
    const std::variant<convert::DatMatch, convert::DatError> match =
        convert::LookUpInDat(path, digest, convert::DatSource::kKept);
    if (const auto* error = std::get_if<convert::DatError>(&match)) warn(convert::PassedOverLine(*error));
    const auto* found = std::get_if<convert::DatMatch>(&match);
    // The first file that knows the ROM decides, and later ones are not opened.
    if (found != nullptr && found->kind != convert::DatMatch::Kind::kNotInDat) return convert::Printable(found->game);
  }
  return std::nullopt;
}

}  // namespace quorvel::ops
