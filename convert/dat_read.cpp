// ParseDat with pugixml; built where pugixml is found.
#include <pugixml.hpp>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/dat.h"
#include "convert/printable.h"

namespace quorvel::convert {

namespace {

// The text of an element holds no node of its own but stays the element's
// value: a DAT's <description> costs the tree one node, not two.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

// The piece of a DAT's games parsed at a time: its tree costs a few times
// as much, for a moment.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

DatError NotADat(const std::string& path, const std::string& why) {
  return DatError{"Error: " + Printable(path) + " is not a DAT file: " + why};
}

bool IsGame(const pugi::xml_node node) {
  return std::string_view(node.name()) == "game" || std::string_view(node.name()) == "machine";
}

// The roms of the games among the node's children, in file order.
void AddGames(const pugi::xml_node parent, Dat& dat) {
  const auto text = [](const pugi::xml_node node, const char* name) {
    return std::string_view(node.attribute(name).as_string());
  };
  for (const pugi::xml_node game : parent.children()) {
    if (!IsGame(game)) continue;
    const std::string_view name = text(game, "name");
    for (const pugi::xml_node rom : game.children("rom")) {
      const pugi::xml_attribute size = rom.attribute("size");
      dat.Add(name, {size ? std::optional<std::string_view>(size.as_string()) : std::nullopt, text(rom, "crc"),
                     text(rom, "sha1"), text(rom, "status")});
    }
  }
}

// The entries of a whole document parsed at once.
std::variant<Dat, DatError> EntriesOf(const pugi::xml_document& document, const pugi::xml_parse_result& parsed,
                                      const std::string& path) {
  if (!parsed) return NotADat(path, std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset));
  const pugi::xml_node root = document.child("datafile");
  if (!root) return NotADat(path, "it has no <datafile>");
  // Counted first, so that the entries take no more memory than they need.
  std::size_t count = 0;
  for (const pugi::xml_node game : root.children())
    if (IsGame(game))
      count += static_cast<std::size_t>(std::distance(game.children("rom").begin(), game.children("rom").end()));
  Dat dat;
  dat.Reserve(count);
  AddGames(root, dat);
  return dat;
}

// Where the root <datafile>'s content lies, and its ends of pieces of about
// pieceSize bytes, each at a boundary between the root's children.
struct Pieces {
  std::size_t contentStart = 0;   // one past the '>' of the root's start tag
  std::size_t contentEnd = 0;     // the '<' of its end tag
  std::vector<std::size_t> ends;  // the last is contentEnd
};

// One past the '>' that ends the tag starting at at, quoted values read
// over; npos when there is none.
std::size_t TagEnd(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '>') return at + 1;
    if (text[at] == '"' || text[at] == '\'') {
      at = text.find(text[at], at + 1);
      if (at == std::string_view::npos) return at;
    }
  }
  return std::string_view::npos;
}

// Where the root's start tag starts, past a prolog of the XML declaration,
// processing instructions, comments, white space and a DOCTYPE that declares
// nothing itself; none for any other prolog, or a root of another name.
std::optional<std::size_t> RootStart(std::string_view text) {
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto past = [&](std::string_view end) {
    const std::size_t found = text.find(end, at);
    at = found == std::string_view::npos ? std::string_view::npos : found + end.size();
    return found != std::string_view::npos;
  };
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<?")) {
      if (!past("?>")) return std::nullopt;
    } else if (rest.starts_with("<!--")) {
      if (!past("-->")) return std::nullopt;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // Its public and system names are quoted; a '[' outside them opens
      // declarations of its own.
      const std::size_t start = at;
      at = TagEnd(text, at);
      if (at == std::string_view::npos || text.substr(start, at - start).find('[') != std::string_view::npos)
        return std::nullopt;
    } else if (rest.starts_with("<datafile") && rest.size() > 9 &&
               std::string_view(" \t\r\n>").find(rest[9]) != std::string_view::npos) {
      return at;
    } else {
      return std::nullopt;
    }
  }
}

// The root's content divided into pieces, for a document the scan reads
// plainly: elements, text, comments and CDATA sections within the root.
// None for anything else (a processing instruction or declaration within
// the root, an empty root, a zero byte, a file that ends early): it is
// parsed whole.
std::optional<Pieces> PiecesOf(std::string_view text, std::size_t pieceSize) {
  // pugixml ends a text at a zero byte: a piece would end where the whole
  // file does not.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<std::size_t> root = RootStart(text);
  if (!root) return std::nullopt;
  Pieces pieces;
  std::size_t at = TagEnd(text, *root);
  if (at == std::string_view::npos || text[at - 2] == '/') return std::nullopt;
  pieces.contentStart = at;
  std::size_t pieceStart = at;
  int depth = 0;
  for (;;) {
    at = text.find('<', at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    std::size_t end = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      end = text.find("-->", at);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.starts_with("<![CDATA[")) {
      end = text.find("]]>", at);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.starts_with("</")) {
      if (depth == 0) break;
      end = text.find('>', at);
      if (end != std::string_view::npos) ++end;
      --depth;
    } else if (!rest.starts_with("<!") && !rest.starts_with("<?")) {
      end = TagEnd(text, at);
      if (end != std::string_view::npos && text[end - 2] != '/') ++depth;
    }
    if (end == std::string_view::npos) return std::nullopt;
    at = end;
    if (depth == 0 && at - pieceStart >= pieceSize) {
      pieces.ends.push_back(at);
      pieceStart = at;
    }
  }
  pieces.contentEnd = at;
  if (pieceStart < at) pieces.ends.push_back(at);
  return pieces;
}

// At most how many roms the text holds: every <rom> starts so.
std::size_t RomsAtMost(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("<rom"); at != std::string_view::npos; at = text.find("<rom", at + 4))
    if (at + 4 < text.size() && std::string_view(" \t\r\n/>").find(text[at + 4]) != std::string_view::npos) ++count;
  return count;
}

// The entries read piece by piece, so that no more than one piece's tree is
// held at a time: the prolog with the root's two tags as one small document,
// then each piece of the root's content on its own. None when the document
// cannot be divided so or a piece does not parse: it is then parsed whole,
// and its error is the whole document's.
std::optional<Dat> ReadInPieces(std::string_view text, std::size_t pieceSize) {
  const std::optional<Pieces> pieces = PiecesOf(text, pieceSize);
  if (!pieces) return std::nullopt;
  {
    std::string outline(text.substr(0, pieces->contentStart));
    outline += text.substr(pieces->contentEnd);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(outline.data(), outline.size(), kParseOptions);
    if (!parsed || parsed.encoding != pugi::encoding_utf8 || !document.child("datafile")) return std::nullopt;
  }
  Dat dat;
  dat.Reserve(RomsAtMost(text.substr(pieces->contentStart, pieces->contentEnd - pieces->contentStart)));
  std::size_t start = pieces->contentStart;
  for (const std::size_t end : pieces->ends) {
    pugi::xml_document document;
    if (!document.load_buffer(text.data() + start, end - start, kParseOptions | pugi::parse_fragment,
                              pugi::encoding_utf8))
      return std::nullopt;
    AddGames(document, dat);
    start = end;
  }
  return dat;
}

}  // namespace

bool DatSupported() { return true; }

std::variant<Dat, DatError> ParseDat(std::string_view text, const std::string& path) {
  return ParseDatInPieces(text, path, kPieceSize);
}

std::variant<Dat, DatError> ParseDatInPieces(std::string_view text, const std::string& path, std::size_t pieceSize) {
  if (pieceSize > 0)
    if (std::optional<Dat> dat = ReadInPieces(text, pieceSize)) return std::move(*dat);
  pugi::xml_document document;
  return EntriesOf(document, document.load_buffer(text.data(), text.size(), kParseOptions), path);
}

std::variant<Dat, DatError> ParseDatInPlace(std::vector<std::uint8_t> bytes, const std::string& path) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::optional<Dat> dat = ReadInPieces(text, kPieceSize)) return std::move(*dat);
  // The tree's names and values stay in bytes, which outlive it here.
  pugi::xml_document document;
  return EntriesOf(document, document.load_buffer_inplace(bytes.data(), bytes.size(), kParseOptions), path);
}

}  // namespace quorvel::convert
