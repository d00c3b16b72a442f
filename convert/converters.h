// The two ROM image converters on files, as the window and the terminal call
// them. They read the image, run the conversion of rom_image.h on its bytes
// and write the outputs beside the image. They show nothing themselves: a
// caller presents a refusal in a message box captioned kRefusalCaption.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/rom_image.h"

namespace quorvel::convert {

// Caption of every message a converter shows.
inline constexpr std::string_view kRefusalCaption = "Error file:";

// Converts the iNES image at imagePath into raw binaries beside it, named by
// appending a suffix to imagePath (see NesToBin and NromToMmc3). Returns
// nothing on success, which is silent; otherwise the message to show.
//
// The image is read whole, in binary mode, until its end; an image that
// cannot be opened or read gives kCannotReadText. Only as many bytes are
// read as can change the result (kMaxNesFileSize + 1, kNromBytesUsed), so a
// huge or endless file costs no more than a small one. A refused image
// creates no output. The outputs are then written, each to a new file beside
// it, and only once every one of them is complete are they renamed to the
// outputs' names: an existing file of that name is replaced, and a symbolic
// link of that name is replaced itself, never followed. The first output
// that cannot be written in full stops the conversion with
// kCannotWritePrefix and its path, before any output has taken its name:
// the files that had the outputs' names keep their old content, and no
// temporary file is left.
std::optional<Refusal> ConvertNesToBin(const std::string& imagePath);
std::optional<Refusal> ExpandNromToMmc3(const std::string& imagePath);

}  // namespace quorvel::convert
