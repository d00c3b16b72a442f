// ReadDat with pugixml; built where pugixml is found.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli/dat_lookup.h"
#include "cli/printable.h"
#include "fileio/file_io.h"

namespace quorvel::cli {

namespace {

std::string LowerCase(std::string text) {
  // Taking each char as unsigned keeps bytes above 127 valid for std::tolower, whose behaviour is
  // undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The whole text must be a decimal number that fits 64 bits: "40976" gives 40976, while "", "40976
// " and "-1" give nothing.
std::optional<std::uint64_t> SizeOf(const char* text) {
  const std::string_view digits(text);
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

}  // namespace

bool DatSupported() { return true; }

std::variant<std::vector<DatRom>, DatError> ReadDat(const std::string& path) {
  // Read through the file helpers, which take a UTF-8 name on every system.
  const fileio::File file(fileio::OpenFile(path, "rb"));
  std::string text;
  if (file) {
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
  }
  // fread returns 0 at the end of the file and on an error alike, so ferror is what tells a whole
  // file from one cut short.
  if (!file || std::ferror(file.get())) return DatError{"Error: cannot read DAT file " + Printable(path)};

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) {
    return DatError{"Error: " + Printable(path) + " is not a DAT file: " + parsed.description() + " at byte " +
                    std::to_string(parsed.offset)};
  }
  const pugi::xml_node root = document.child("datafile");
  if (!root) return DatError{"Error: " + Printable(path) + " is not a DAT file: it has no <datafile>"};

  std::vector<DatRom> roms;
  // Entries keep the file's order. A game with several rom children gives one entry for each, all
  // under that game's name.
  for (const pugi::xml_node game : root.children()) {
    if (std::string_view(game.name()) != "game" && std::string_view(game.name()) != "machine") continue;
    for (const pugi::xml_node rom : game.children("rom")) {
      DatRom entry;
      entry.game = game.attribute("name").as_string();
      // A size that is absent or unreadable does not drop the rom or fail the file; the entry is
      // still added.
      if (const pugi::xml_attribute size = rom.attribute("size")) entry.size = SizeOf(size.as_string());
      // pugixml gives "" for an absent attribute. Lower case makes "3B1F" and "3b1f" the same
      // text; the status keeps its spelling.
      entry.crc32 = LowerCase(rom.attribute("crc").as_string());
      entry.sha1 = LowerCase(rom.attribute("sha1").as_string());
      entry.status = rom.attribute("status").as_string();
      roms.push_back(std::move(entry));
    }
  }
  return roms;
}

}  // namespace quorvel::cli
