// The DAT files the game work names games by: those kept in the data
// folder, and one the user names. Read once here for both front ends: the
// window's tab "Game" reads the kept ones, quorvel-cli the kept ones or the
// one given with --dat.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/dat.h"
#include "ops/process_environment.h"

namespace quorvel::ops {

// One DAT file read.
struct LoadedDat {
  std::string path;
  convert::Dat entries;
};

// The DAT files kept in the environment's DAT folder ("dat", "Dat" on
// Windows), *.dat and *.xml, in name order: regular files only, no link,
// FIFO or device; none when there is no such folder. Read them as
// convert::DatSource::kKept.
std::vector<std::string> KeptDatFiles(const ProcessEnvironment& environment);

// Told the line that passes over a kept DAT that cannot be read.
using DatWarning = std::function<void(const std::string& line)>;

// What LoadDats read, or why it read nothing.
struct DatsLoaded {
  std::vector<LoadedDat> dats;
  // A DAT was named, and this build reads none (convert::DatSupported).
  bool unsupported = false;
  // The named DAT could not be read.
  std::optional<convert::DatError> error;
  bool ok() const { return !unsupported && !error; }
};

// Reads the named DAT, or without one every kept DAT. A kept one that
// cannot be read is passed over, told to warn (convert::PassedOverLine): the
// user did not ask for it; the named one is the error. A build that reads no
// DAT reads no kept one and says nothing of it.
DatsLoaded LoadDats(const std::optional<std::string>& named, const ProcessEnvironment& environment,
                    const DatWarning& warn);

// The name of the game whose ROM data (without its header) the first kept
// DAT that names it gives, made printable; the kept DATs before it that
// cannot be read are passed over, told to warn. Nothing when none names it.
std::optional<std::string> NameInKeptDats(std::span<const std::uint8_t> romData, const ProcessEnvironment& environment,
                                          const DatWarning& warn);

}  // namespace quorvel::ops
