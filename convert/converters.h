// The two ROM image converters, as the window and the terminal call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::convert {

// Caption of every message a converter shows.
inline constexpr std::string_view kRefusalCaption = "Error file:";

// Why a conversion did not produce its outputs: the message box text.
struct Refusal {
  std::string text;
};

// Converts the iNES image at imagePath into raw binaries beside it, named by
// appending a suffix to imagePath. Nothing on success (which is silent);
// the message to show when the image is refused or an output cannot be
// written.
std::optional<Refusal> ConvertNesToBin(const std::string& imagePath);
std::optional<Refusal> ExpandNromToMmc3(const std::string& imagePath);

}  // namespace quorvel::convert
