// ParseDat with pugixml; built where pugixml is found.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "convert/dat.h"
#include "convert/printable.h"

namespace quorvel::convert {

namespace {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool DatSupported() { return true; }

std::variant<std::vector<DatRom>, DatError> ParseDat(std::string_view text, const std::string& path) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) {
    return DatError{"Error: " + Printable(path) + " is not a DAT file: " + parsed.description() + " at byte " +
                    std::to_string(parsed.offset)};
  }
  const pugi::xml_node root = document.child("datafile");
  if (!root) return DatError{"Error: " + Printable(path) + " is not a DAT file: it has no <datafile>"};

  const auto isGame = [](const pugi::xml_node node) {
    return std::string_view(node.name()) == "game" || std::string_view(node.name()) == "machine";
  };
  // Counted first, so that the entries take no more memory than they need.
  std::size_t count = 0;
  for (const pugi::xml_node game : root.children())
    if (isGame(game))
      count += static_cast<std::size_t>(std::distance(game.children("rom").begin(), game.children("rom").end()));
  std::vector<DatRom> roms;
  roms.reserve(count);
  for (const pugi::xml_node game : root.children()) {
    if (!isGame(game)) continue;
    for (const pugi::xml_node rom : game.children("rom")) {
      DatRom entry;
      entry.game = game.attribute("name").as_string();
      if (const pugi::xml_attribute size = rom.attribute("size")) {
        entry.size = DatSizeOf(size.as_string());
        entry.sizeUnreadable = !entry.size;
      }
      entry.crc32 = LowerCase(rom.attribute("crc").as_string());
      entry.sha1 = LowerCase(rom.attribute("sha1").as_string());
      entry.status = rom.attribute("status").as_string();
      roms.push_back(std::move(entry));
    }
  }
  return roms;
}

}  // namespace quorvel::convert
