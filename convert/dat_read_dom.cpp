// ParseDat in the page, with the browser's own XML parser (DOMParser,
// "text/xml"). The text is prepared so that the browser reads it as the
// desktop's pugixml does: in UTF-8 whatever pugixml took its encoding for; a
// DOCTYPE's own declarations blanked out and an '&' that starts no reference
// pugixml knows standing for itself, so that nothing is ever expanded from a
// DTD (the browser fetches none either); and the markup pugixml takes that
// the browser refuses (a '<' in a value, an attribute given twice, a prefix
// never declared, anything after the root) made into what it takes. One
// small walk in JS hands back the games and roms as one buffer, which the
// Dat is built from here.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/dat.h"
#include "convert/printable.h"
#include "convert/xml_doctype.h"

namespace quorvel::convert {

namespace {

// Parses length bytes of UTF-8 at text and answers a malloc'd buffer whose
// first 4 bytes give the length of what follows: 'O' and the records of the
// games, or 'E' and the parser's message, or 'R' when the root is not
// <datafile>. A record is "G" + game name + "\x02", or "R" + 'y'/'n' (a size
// attribute or none) + size + "\x01" + crc + "\x01" + sha1 + "\x01" + status
// + "\x02": the parser refuses \x01 and \x02 in a document, so no value holds
// them.
// NOLINTBEGIN
// clang-format off
EM_JS(std::uint8_t*, quorvel_parse_dat_dom, (const char* text, std::size_t length), {
  const source = new TextDecoder("utf-8").decode(HEAPU8.subarray(text, text + length));
  const field = String.fromCharCode(1);
  const record = String.fromCharCode(2);
  const doc = new DOMParser().parseFromString(source, "text/xml");
  let out;
  // The browser's report of an error, which it puts in the document; an
  // element of that name that the text holds itself is no report.
  let error = null;
  for (const found of doc.getElementsByTagNameNS("http://www.w3.org/1999/xhtml", "parsererror")) {
    if (source.indexOf("parsererror") < 0 || found.querySelector("h3")) {
      error = found;
      break;
    }
  }
  if (error) {
    const detail = error.querySelector("div");
    out = "E" + (detail ? detail.textContent : error.textContent);
  } else if (!doc.documentElement || doc.documentElement.nodeName !== "datafile") {
    out = "R";
  } else {
    const parts = ["O"];
    for (let game = doc.documentElement.firstElementChild; game; game = game.nextElementSibling) {
      if (game.nodeName !== "game" && game.nodeName !== "machine") continue;
      parts.push("G", game.getAttribute("name") || "", record);
      for (let rom = game.firstElementChild; rom; rom = rom.nextElementSibling) {
        if (rom.nodeName !== "rom") continue;
        const size = rom.getAttribute("size");
        parts.push("R", size === null ? "n" : "y" + size, field, rom.getAttribute("crc") || "", field,
                   rom.getAttribute("sha1") || "", field, rom.getAttribute("status") || "", record);
      }
    }
    out = parts.join("");
  }
  const bytes = new TextEncoder().encode(out);
  const buffer = _malloc(bytes.length + 4);
  HEAPU32[buffer >> 2] = bytes.length;
  HEAPU8.set(bytes, buffer + 4);
  return buffer;
});
// clang-format on
// NOLINTEND

struct FreeBuffer {
  void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};

DatError NotADat(const std::string& path, const std::string& why) {
  return DatError{"Error: " + Printable(path) + " is not a DAT file: " + why};
}

// The encodings pugixml reads other than UTF-8.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be, kLatin1 };

// Whether the XML declaration at the text's start names ISO-8859-1 (or
// latin1), of either case.
bool DeclaresLatin1(std::string_view text) {
  if (!text.starts_with("<?xml") || text.size() < 6 ||
      std::string_view(" \t\r\n").find(text[5]) == std::string_view::npos)
    return false;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return false;
  at = declaration.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string_view::npos || declaration[at] != '=') return false;
  at = declaration.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\'')) return false;
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return false;
  std::string name(declaration.substr(at + 1, end - at - 1));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "iso-8859-1" || name == "latin1";
}

// The encoding pugixml takes the text to be in: by its byte-order mark, by
// how its first '<' is written, else by its XML declaration.
Encoding EncodingOf(std::string_view text) {
  constexpr std::pair<std::string_view, Encoding> kStarts[] = {
      {{"\0\0\xFE\xFF", 4}, Encoding::kUtf32Be}, {{"\xFF\xFE\0\0", 4}, Encoding::kUtf32Le},
      {{"\0\0\0<", 4}, Encoding::kUtf32Be},      {{"<\0\0\0", 4}, Encoding::kUtf32Le},
      {"\xFE\xFF", Encoding::kUtf16Be},          {"\xFF\xFE", Encoding::kUtf16Le},
      {{"\0<\0?", 4}, Encoding::kUtf16Be},       {{"<\0?\0", 4}, Encoding::kUtf16Le},
  };
  for (const auto& [start, encoding] : kStarts)
    if (text.starts_with(start)) return encoding;
  return DeclaresLatin1(text) ? Encoding::kLatin1 : Encoding::kUtf8;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text of another encoding than UTF-8 in UTF-8, as pugixml converts it
// before it parses; a surrogate that pairs with none is passed over.
std::string Utf8Of(std::string_view text, Encoding encoding) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])); };
  if (encoding == Encoding::kLatin1) {
    for (std::size_t at = 0; at < text.size(); ++at) AppendUtf8(out, byte(at));
    return out;
  }
  const bool wide = encoding == Encoding::kUtf32Le || encoding == Encoding::kUtf32Be;
  const bool little = encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf32Le;
  const std::size_t unit = wide ? 4 : 2;
  const auto unitAt = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < unit; ++i) value |= byte(at + i) << (8 * (little ? i : unit - 1 - i));
    return value;
  };
  for (std::size_t at = 0; at + unit <= text.size(); at += unit) {
    std::uint32_t c = unitAt(at);
    if (!wide && c >= 0xD800 && c < 0xDC00 && at + 2 * unit <= text.size()) {
      const std::uint32_t low = unitAt(at + unit);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += unit;
      }
    }
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) continue;
    AppendUtf8(out, c);
  }
  return out;
}

// The text pugixml reads, in UTF-8: it ends at a zero byte, and its
// byte-order mark goes (the decoder would keep it as a character before the
// prolog).
std::string_view AsPugixmlReads(std::string_view text, std::string& converted) {
  if (const Encoding encoding = EncodingOf(text); encoding != Encoding::kUtf8) {
    converted = Utf8Of(text, encoding);
    text = converted;
  }
  text = text.substr(0, text.find('\0'));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Whether the text at at (an '&') is a reference pugixml replaces: one of
// XML's five names or a character reference in decimal or hexadecimal.
bool IsKnownReference(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at + 1);
  for (const std::string_view name : {"lt;", "gt;", "amp;", "apos;", "quot;"})
    if (rest.starts_with(name)) return true;
  if (!rest.starts_with('#')) return false;
  const bool hex = rest.size() > 1 && rest[1] == 'x';
  std::size_t digits = hex ? 2 : 1;
  const std::size_t first = digits;
  for (; digits < rest.size(); ++digits) {
    const char c = rest[digits];
    const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) break;
  }
  return digits > first && digits < rest.size() && rest[digits] == ';';
}

bool IsNameStart(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || byte >= 0x80;
}

// The start tag at at copied to out as pugixml reads it: a '<' in a quoted
// value written as "&lt;", an attribute given again left out (pugixml keeps
// both, and the first is the one looked up); the namespace prefixes of its
// names added to prefixes. Answers where the tag ends.
std::size_t CopyStartTag(std::string_view text, std::size_t at, std::string& out,
                         std::vector<std::string_view>& prefixes) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto copy = [&] { out += text[at++]; };
  const auto addPrefix = [&](std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon != 0 && colon != std::string_view::npos) prefixes.push_back(name.substr(0, colon));
  };
  copy();  // the '<'
  const std::size_t elementStart = at;
  while (at < text.size() && std::string_view(" \t\r\n/>").find(text[at]) == std::string_view::npos) copy();
  addPrefix(text.substr(elementStart, at - elementStart));
  std::vector<std::string_view> names;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>') {
      copy();
      return at;
    }
    if (c == '/' || kSpace.find(c) != std::string_view::npos) {
      copy();
      continue;
    }
    const std::size_t start = at;
    const std::size_t kept = out.size();
    while (at < text.size() && std::string_view(" \t\r\n=/>\"'").find(text[at]) == std::string_view::npos) copy();
    const std::string_view name = text.substr(start, at - start);
    while (at < text.size() && kSpace.find(text[at]) != std::string_view::npos) copy();
    if (at >= text.size() || text[at] != '=') {
      if (name.empty()) copy();  // a quote where a name belongs: the browser finds it wrong
      continue;
    }
    copy();
    while (at < text.size() && kSpace.find(text[at]) != std::string_view::npos) copy();
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) continue;
    const char quote = text[at];
    copy();
    // The value in runs up to the next '<' or its end.
    const std::string_view ends = quote == '"' ? "\"<" : "'<";
    for (std::size_t stop = 0;
         (stop = std::min(text.find_first_of(ends, at), text.size())) < text.size() && text[stop] == '<'; at = stop + 1)
      out.append(text.substr(at, stop - at)).append("&lt;");
    const std::size_t close = std::min(text.find(quote, at), text.size());
    out.append(text.substr(at, close - at));
    at = close;
    if (at >= text.size()) return at;
    copy();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      out.resize(kept);
    } else {
      names.push_back(name);
      addPrefix(name);
    }
  }
  return at;
}

// The name of the tag that starts at text's start ("<name" or "</name").
std::string_view TagName(std::string_view text) {
  text.remove_prefix(text.starts_with("</") ? 2 : 1);
  return text.substr(0, text.find_first_of(" \t\r\n/>"));
}

// The element that holds what follows the root in the text the browser
// reads: pugixml reads on past the root (a second root, text) and finds
// only broken markup wrong there, the browser refuses anything but
// comments and processing instructions.
constexpr std::string_view kAfterRoot = "quorvel-after-root";

// What follows the root, if anything does, put inside it (in kAfterRoot),
// where the browser reads it as pugixml does and no game is looked for;
// the root's end at rootEnd (the '<' of its end tag, or the '/' of "/>").
void HoldWhatFollows(std::string& out, std::size_t rootEnd, std::string_view root) {
  const bool empty = out.compare(rootEnd, 2, "/>") == 0;
  const std::size_t restStart = empty ? rootEnd + 2 : out.find('>', rootEnd) + 1;
  if (restStart == 0 || out.find_first_not_of(" \t\r\n", restStart) == std::string::npos) return;
  std::string rest = out.substr(restStart);
  out.resize(rootEnd);
  out.append(empty ? ">" : "").append("<").append(kAfterRoot).append(">").append(rest);
  out.append("</").append(kAfterRoot).append("></").append(root).append(">");
}

// pugixml takes "x:game" for a name like any other; the browser refuses a
// prefix that no xmlns:x declares. Each that the root does not declare
// itself is declared on it (at nameEnd, past its name), each with a
// namespace of its own.
void DeclarePrefixes(std::string& out, std::size_t nameEnd, std::vector<std::string_view> prefixes) {
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  const std::string_view rootTag = std::string_view(out).substr(0, out.find('>', nameEnd)).substr(nameEnd);
  std::string declarations;
  for (const std::string_view prefix : prefixes) {
    if (prefix == "xml" || prefix == "xmlns") continue;
    const std::string declared = "xmlns:" + std::string(prefix) + "=";
    if (rootTag.find(declared) != std::string_view::npos) continue;
    declarations.append(" ").append(declared).append("\"urn:quorvel:").append(prefix).append("\"");
  }
  out.insert(nameEnd, declarations);
}

// The text with its start tags as pugixml reads them (CopyStartTag), what
// follows the root held in it (HoldWhatFollows) and every prefix declared
// (DeclarePrefixes); comments, CDATA
// sections, processing instructions, declarations and end tags as they
// are.
std::string WithTagsAsPugixmlReads(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  std::size_t at = 0;
  const auto copyPast = [&](std::string_view end) {
    const std::size_t found = text.find(end, at);
    const std::size_t stop = found == std::string_view::npos ? text.size() : found + end.size();
    out.append(text.substr(at, stop - at));
    at = stop;
  };
  std::string_view root;
  std::size_t rootNameEnd = 0;
  std::vector<std::string_view> prefixes;
  std::size_t depth = 0;
  std::size_t rootEnd = std::string::npos;
  while (at < text.size()) {
    const std::size_t open = std::min(text.find('<', at), text.size());
    out.append(text.substr(at, open - at));
    at = open;
    if (at >= text.size()) break;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      copyPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      copyPast("]]>");
    } else if (rest.starts_with("<?")) {
      copyPast("?>");
    } else if (rest.starts_with("</")) {
      // The root's own end tag ends it; another at its depth leaves the
      // browser's error where pugixml finds it.
      if (depth == 1 && rootEnd == std::string::npos && TagName(rest) == root) rootEnd = out.size();
      if (depth > 0) --depth;
      copyPast(">");
    } else if (rest.size() < 2 || !IsNameStart(rest[1])) {
      out += text[at++];
    } else {
      if (root.empty()) {
        root = TagName(rest);
        rootNameEnd = out.size() + 1 + root.size();
      }
      at = CopyStartTag(text, at, out, prefixes);
      if (!out.ends_with("/>")) {
        ++depth;
      } else if (depth == 0 && rootEnd == std::string::npos) {
        rootEnd = out.size() - 2;
      }
    }
  }
  if (rootEnd != std::string::npos && !root.empty()) HoldWhatFollows(out, rootEnd, root);
  if (!prefixes.empty() && !root.empty()) DeclarePrefixes(out, rootNameEnd, std::move(prefixes));
  return out;
}

// The text as the browser is to read it: the DOCTYPE's internal subset
// blanked (its line ends kept, so that an error's line stays right), every
// other '&' written as "&amp;", and its start tags as pugixml reads them.
std::string Prepared(std::string_view text) {
  std::string prepared;
  prepared.reserve(text.size() + text.size() / 64);
  const auto doctype = FindDoctypeWithSubset(text);
  std::size_t at = 0;
  if (doctype) {
    prepared.append(text.substr(0, doctype->subsetStart + 1));
    for (at = doctype->subsetStart + 1; at + 1 < doctype->subsetEnd; ++at)
      prepared += text[at] == '\n' || text[at] == '\r' ? text[at] : ' ';
  }
  // The rest in runs up to the next '&'.
  for (std::size_t amp = 0; (amp = std::min(text.find('&', at), text.size())) < text.size(); at = amp + 1)
    prepared.append(text.substr(at, amp - at)).append(IsKnownReference(text, amp) ? "&" : "&amp;");
  prepared.append(text.substr(at));
  return WithTagsAsPugixmlReads(prepared);
}

// What the text holds at a place, as far as pugixml tells its errors apart.
enum class Construct {
  kText,
  kComment,
  kCdata,
  kInstruction,  // a processing instruction or the XML declaration
  kDoctype,
  kEndTag,
  kNoTag,      // a '<' that starts no name
  kStartTag,   // a start tag's name, or between its attributes
  kAttribute,  // an attribute's name, '=' or quoted value
};

struct Place {
  Construct construct = Construct::kText;
  bool element = false;  // whether an element has started before it
};

// The construct open at offset in text, read from its start.
Place PlaceOf(std::string_view text, std::size_t offset) {
  Place place;
  std::size_t at = 0;
  const auto past = [&](std::string_view end, Construct construct) {
    const std::size_t found = text.find(end, at);
    if (found == std::string_view::npos || found + end.size() > offset) {
      place.construct = construct;
      return false;
    }
    at = found + end.size();
    return true;
  };
  while ((at = text.find('<', at)) < offset) {
    const std::string_view rest = text.substr(at);
    bool closed = true;
    if (rest.starts_with("<!--")) {
      closed = past("-->", Construct::kComment);
    } else if (rest.starts_with("<![CDATA[")) {
      closed = past("]]>", Construct::kCdata);
    } else if (rest.starts_with("<?")) {
      closed = past("?>", Construct::kInstruction);
    } else if (rest.starts_with("<!")) {
      closed = past(">", Construct::kDoctype);
    } else if (rest.starts_with("</")) {
      closed = past(">", Construct::kEndTag);
    } else if (rest.size() < 2 || !IsNameStart(rest[1])) {
      return {at + 1 < offset ? Construct::kNoTag : Construct::kText, place.element};
    } else {
      place.element = true;
      // The name, then attributes: name, '=' and a quoted value each.
      std::size_t i = at + 1;
      while (i < text.size() && i < offset && std::string_view(" \t\r\n/>").find(text[i]) == std::string_view::npos)
        ++i;
      bool inAttribute = false;
      for (; i < offset && i < text.size() && (inAttribute || text[i] != '>'); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
          const std::size_t close = text.find(c, i + 1);
          if (close == std::string_view::npos || close >= offset) return {Construct::kAttribute, true};
          i = close;
          inAttribute = false;
        } else if (std::string_view(" \t\r\n/").find(c) == std::string_view::npos) {
          inAttribute = true;
        } else if (inAttribute && c == '/') {
          break;
        }
      }
      if (i >= offset || i >= text.size()) return {inAttribute ? Construct::kAttribute : Construct::kStartTag, true};
      at = i + 1;
    }
    if (!closed) return place;
  }
  return place;
}

// The offset of line and column (counted from 1) in text.
std::size_t OffsetOf(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t at = 0;
  for (; line > 1 && at < text.size(); --line) at = std::min(text.find('\n', at), text.size() - 1) + 1;
  return std::min(at + (column > 0 ? column - 1 : 0), text.size());
}

std::size_t NumberOf(std::string_view digits) {
  std::size_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number;
}

// pugixml's words for the construct an error is found in.
std::string_view WordsOf(const Place& place, bool atEnd) {
  switch (place.construct) {
    case Construct::kComment: return "Error parsing comment";
    case Construct::kCdata: return "Error parsing CDATA section";
    case Construct::kInstruction: return "Error parsing document declaration/processing instruction";
    case Construct::kDoctype: return "Error parsing document type declaration";
    case Construct::kEndTag: return "Error parsing end element tag";
    case Construct::kNoTag: return "Could not determine tag type";
    case Construct::kStartTag: return "Error parsing start element tag";
    case Construct::kAttribute: return "Error parsing element attribute";
    case Construct::kText:
    default:
      if (!place.element) return "No document element found";
      // pugixml finds nothing wrong in text but its end (a second root, say):
      // the browser's own words say it.
      return atEnd ? "Start-end tags mismatch" : "";
  }
}

// The browser's message ("error on line L at column C: MESSAGE" or the
// like) in pugixml's words, so that a broken file gives on the page the
// error it gives on the desktop, and where in the text: its line and
// column, as the browser counts them.
std::string ErrorOf(std::string_view text, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  std::size_t line = 0;
  std::size_t column = 0;
  if (const std::size_t on = message.find("line "); on != std::string_view::npos) {
    line = NumberOf(message.substr(on + 5));
    if (const std::size_t at = message.find("column ", on); at != std::string_view::npos)
      column = NumberOf(message.substr(at + 7));
    if (const std::size_t colon = message.find(": ", on); colon != std::string_view::npos)
      message.remove_prefix(colon + 2);
  }
  const std::string where =
      line > 0 ? " at line " + std::to_string(line) + ", column " + std::to_string(column) : std::string();
  const auto says = [&](std::string_view words) { return message.find(words) != std::string_view::npos; };
  // What pugixml lets pass (an attribute given twice, a second root, a '<'
  // in a value, a prefix never declared, a character XML does not allow)
  // has no words of pugixml's: the browser's own say what is wrong.
  for (const std::string_view own : {"redefined", "unbound", "Invalid character", "not allowed in attributes"})
    if (says(own)) return Printable(message) + where;
  if (says("tag mismatch") || says("Unexpected closing tag")) return "Start-end tags mismatch" + where;
  if (says("no root element") || says("Document is empty") || says("Start tag expected"))
    return "No document element found" + where;
  const bool atEnd = line == 0 || says("end of stream") || says("Premature end");
  const std::size_t offset = atEnd ? text.size() : OffsetOf(text, line, column);
  const Place place = PlaceOf(text, offset);
  if (says("outside the root element"))
    return (place.element ? Printable(message) : std::string("No document element found")) + where;
  const std::string_view words = WordsOf(place, atEnd);
  return (words.empty() ? Printable(message) : std::string(words)) + where;
}

}  // namespace

bool DatSupported() { return true; }

std::variant<Dat, DatError> ParseDat(std::string_view text, const std::string& path) {
  std::string converted;
  const std::string prepared = Prepared(AsPugixmlReads(text, converted));
  const std::unique_ptr<std::uint8_t, FreeBuffer> buffer(quorvel_parse_dat_dom(prepared.data(), prepared.size()));
  std::uint32_t length = 0;
  std::memcpy(&length, buffer.get(), sizeof length);
  const std::string_view answer(reinterpret_cast<const char*>(buffer.get()) + 4, length);
  if (answer.starts_with('E')) return NotADat(path, ErrorOf(prepared, answer.substr(1)));
  if (!answer.starts_with('O')) return NotADat(path, "it has no <datafile>");
  Dat dat;
  std::size_t roms = 0;
  for (std::size_t at = answer.find("\x02R"); at != std::string_view::npos; at = answer.find("\x02R", at + 2)) ++roms;
  dat.Reserve(roms);
  std::string_view game;
  std::string_view rest = answer.substr(1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\x02');
    std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (record.starts_with('G')) {
      game = record.substr(1);
      continue;
    }
    // "R" size crc sha1 status, divided by \x01.
    std::string_view fields[4];
    record.remove_prefix(1);
    for (std::string_view& field : fields) {
      const std::size_t divide = record.find('\x01');
      field = record.substr(0, divide);
      record.remove_prefix(divide == std::string_view::npos ? record.size() : divide + 1);
    }
    const bool sized = fields[0].starts_with('y');
    dat.Add(game, {sized ? std::optional(fields[0].substr(1)) : std::nullopt, fields[1], fields[2], fields[3]});
  }
  return dat;
}

}  // namespace quorvel::convert
