// ParseDat with pugixml; built where pugixml is found.
#include <pugixml.hpp>

#include <iterator>

#include "convert/dat.h"
#include "convert/printable.h"

namespace quorvel::convert {

namespace {

// The entries of a parsed document. The tree is dropped by the caller as
// soon as they are out of it.
std::variant<Dat, DatError> EntriesOf(const pugi::xml_document& document, const pugi::xml_parse_result& parsed,
                                      const std::string& path) {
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
  Dat dat;
  dat.Reserve(count);
  const auto text = [](const pugi::xml_node node, const char* name) {
    return std::string_view(node.attribute(name).as_string());
  };
  for (const pugi::xml_node game : root.children()) {
    if (!isGame(game)) continue;
    const std::string_view name = text(game, "name");
    for (const pugi::xml_node rom : game.children("rom")) {
      const pugi::xml_attribute size = rom.attribute("size");
      dat.Add(name, {size ? std::optional<std::string_view>(size.as_string()) : std::nullopt, text(rom, "crc"),
                     text(rom, "sha1"), text(rom, "status")});
    }
  }
  return dat;
}

// The text of an element holds no node of its own but stays the element's
// value: a DAT's <description> costs the tree one node, not two.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

}  // namespace

bool DatSupported() { return true; }

std::variant<Dat, DatError> ParseDat(std::string_view text, const std::string& path) {
  pugi::xml_document document;
  return EntriesOf(document, document.load_buffer(text.data(), text.size(), kParseOptions), path);
}

std::variant<Dat, DatError> ParseDatInPlace(std::vector<std::uint8_t> bytes, const std::string& path) {
  // The tree's names and values stay in bytes, which outlive it here.
  pugi::xml_document document;
  return EntriesOf(document, document.load_buffer_inplace(bytes.data(), bytes.size(), kParseOptions), path);
}

}  // namespace quorvel::convert
