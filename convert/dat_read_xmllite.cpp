// ParseDat on Windows with XmlLite, the XML reader every Windows since Vista
// ships as a system DLL. mingw-w64 has its header but no import library, so
// xmllite.dll is loaded when the first DAT is read, from the system folder
// only: nothing goes beside the program, and nothing beside it is taken.
#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>
#include <xmllite.h>

#include <algorithm>
#include <cstdio>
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

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// CreateXmlReader from the system's xmllite.dll; null when it is not there.
CreateXmlReaderFunction LoadCreateXmlReader() {
  // A function-local static runs the lambda once, on the first call, and later calls get the same
  // answer, a null one too, so a DLL that was not found is not looked for again. The module is not
  // freed, which keeps the function pointer valid.
  static const CreateXmlReaderFunction create = [] {
    const HMODULE dll = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return CreateXmlReaderFunction{nullptr};
    // The pointer is cast from FARPROC, whose type GetProcAddress has to give
    // every function.
    return reinterpret_cast<CreateXmlReaderFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "CreateXmlReader")));
  }();
  return create;
}

// A COM pointer released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  // A copy would hold the same pointer without an AddRef, and the two destructors would release
  // one reference twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return pointer_; }
  // For functions that return an object through a pointer to a pointer. An object already held
  // would be overwritten without a Release, so use this on an empty Com only.
  T** out() { return &pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }

 private:
  T* pointer_ = nullptr;
};

std::string Utf8Of(const wchar_t* text, UINT length) {
  if (length == 0) return {};
  // The first call has no buffer and only returns the number of bytes needed; the second fills a
  // string of that size. The length is passed, so no terminating null is counted: a single U+00E9
  // gives size 2. A failed call returns 0, and the result is empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The current element's attribute of that name, as UTF-8; nothing when it
// has none.
std::optional<std::string> Attribute(IXmlReader& reader, const wchar_t* name) {
  // A missing attribute gives S_FALSE, which SUCCEEDED would take for success, so the test is for
  // S_OK itself.
  if (reader.MoveToAttributeByName(name, nullptr) != S_OK) return std::nullopt;
  const wchar_t* value = nullptr;
  UINT length = 0;
  std::optional<std::string> text;
  // The value belongs to the reader and lasts only until it moves, so it is copied before
  // MoveToElement. An attribute that is present but empty gives an empty string, not nothing.
  if (SUCCEEDED(reader.GetValue(&value, &length))) text = Utf8Of(value, length);
  reader.MoveToElement();
  return text;
}

// The name without its namespace prefix, so a:rom counts as rom. A failure gives an empty name,
// which matches no element that ParseDat looks for.
std::string LocalName(IXmlReader& reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetLocalName(&name, &length))) return {};
  return Utf8Of(name, length);
}

// XmlLite's errors in words.
constexpr struct {
  // Unsigned because error codes have their top bit set. E_NOTIMPL and E_OUTOFMEMORY are negative
  // HRESULTs, which braces would refuse to narrow, hence their casts.
  unsigned long code;
  const char* words;
} kXmlLiteErrors[] = {
    {MX_E_INPUTEND, "the file ends inside the document"},
    {MX_E_ENCODING, "a byte that is not of the file's encoding"},
    {MX_E_ENCODINGSWITCH, "an encoding that cannot be switched to"},
    {MX_E_ENCODINGSIGNATURE, "an encoding signature that is not known"},
    {WC_E_WHITESPACE, "white space missing"},
    {WC_E_SEMICOLON, "';' missing"},
    {WC_E_GREATERTHAN, "'>' missing"},
    {WC_E_QUOTE, "a quote missing"},
    {WC_E_EQUAL, "'=' missing"},
    {WC_E_LESSTHAN, "a '<' where none may be"},
    {WC_E_HEXDIGIT, "a hexadecimal digit missing"},
    {WC_E_DIGIT, "a decimal digit missing"},
    {WC_E_LEFTBRACKET, "'[' missing"},
    {WC_E_LEFTPAREN, "'(' missing"},
    {WC_E_XMLCHARACTER, "a character that XML does not allow"},
    {WC_E_NAMECHARACTER, "a character that no name may hold"},
    {WC_E_SYNTAX, "a syntax error"},
    {WC_E_CDSECT, "a malformed CDATA section"},
    {WC_E_COMMENT, "a malformed comment"},
    {WC_E_CONDSECT, "a malformed conditional section"},
    {WC_E_DECLATTLIST, "a malformed ATTLIST declaration"},
    {WC_E_DECLDOCTYPE, "a malformed DOCTYPE declaration"},
    {WC_E_DECLELEMENT, "a malformed ELEMENT declaration"},
    {WC_E_DECLENTITY, "a malformed ENTITY declaration"},
    {WC_E_DECLNOTATION, "a malformed NOTATION declaration"},
    {WC_E_NDATA, "NDATA missing"},
    {WC_E_PUBLIC, "PUBLIC missing"},
    {WC_E_SYSTEM, "SYSTEM missing"},
    {WC_E_NAME, "a name missing"},
    {WC_E_ROOTELEMENT, "more than one root element"},
    {WC_E_ELEMENTMATCH, "an end tag that does not match its start tag"},
    {WC_E_UNIQUEATTRIBUTE, "an attribute given twice in one element"},
    {WC_E_TEXTXMLDECL, "an XML declaration that is not at the start"},
    {WC_E_LEADINGXML, "an XML declaration that is not at the start"},
    {WC_E_TEXTDECL, "a malformed text declaration"},
    {WC_E_XMLDECL, "a malformed XML declaration"},
    {WC_E_ENCNAME, "a malformed encoding name"},
    {WC_E_PUBLICID, "a malformed public identifier"},
    {WC_E_PESINTERNALSUBSET, "a parameter entity inside a declaration"},
    {WC_E_PESBETWEENDECLS, "a malformed parameter entity between declarations"},
    {WC_E_NORECURSION, "an entity that refers to itself"},
    {WC_E_ENTITYCONTENT, "a malformed entity"},
    {WC_E_UNDECLAREDENTITY, "an entity that is not declared"},
    {WC_E_PARSEDENTITY, "an entity that cannot be parsed"},
    {WC_E_NOEXTERNALENTITYREF, "an external entity in an attribute"},
    {WC_E_PI, "a malformed processing instruction"},
    {WC_E_SYSTEMID, "a malformed system identifier"},
    {WC_E_QUESTIONMARK, "'?' missing"},
    {WC_E_CDSECTEND, "']]>' outside a CDATA section"},
    {WC_E_MOREDATA, "more after the root element"},
    {WC_E_DTDPROHIBITED, "a DTD, which is not allowed"},
    {WC_E_INVALIDXMLSPACE, "an xml:space that is neither default nor preserve"},
    {NC_E_QNAMECHARACTER, "a character that no qualified name may hold"},
    {NC_E_QNAMECOLON, "a qualified name with more than one ':'"},
    {NC_E_NAMECOLON, "a name with a ':'"},
    {NC_E_DECLAREDPREFIX, "a namespace prefix declared twice"},
    {NC_E_UNDECLAREDPREFIX, "a namespace prefix that is not declared"},
    {NC_E_EMPTYURI, "a namespace with an empty name"},
    {NC_E_XMLPREFIXRESERVED, "the reserved prefix xml"},
    {NC_E_XMLNSPREFIXRESERVED, "the reserved prefix xmlns"},
    {NC_E_XMLURIRESERVED, "the reserved namespace of xml"},
    {NC_E_XMLNSURIRESERVED, "the reserved namespace of xmlns"},
    {SC_E_MAXELEMENTDEPTH, "elements nested deeper than 256"},
    {SC_E_MAXENTITYEXPANSION, "entities that expand too far"},
    {XML_E_INVALID_DECIMAL, "a malformed decimal character reference"},
    {XML_E_INVALID_HEXIDECIMAL, "a malformed hexadecimal character reference"},
    {XML_E_INVALID_UNICODE, "a character reference to no character"},
    {XML_E_INVALIDENCODING, "an encoding that is not known"},
    {static_cast<unsigned long>(E_NOTIMPL), "XML that this XmlLite cannot read"},
    {static_cast<unsigned long>(E_OUTOFMEMORY), "more than the memory can hold"},
};

// What XmlLite's error means, in words; its code for one of no words.
std::string WordsOf(HRESULT result) {
  for (const auto& error : kXmlLiteErrors)
    if (error.code == static_cast<unsigned long>(result)) return error.words;
  char code[48];
  // E_FAIL, for one, is not in the table and comes out as "XML error 0x80004005".
  std::snprintf(code, sizeof code, "XML error 0x%08lx", static_cast<unsigned long>(result));
  return code;
}

DatError NotADat(IXmlReader* reader, const std::string& path, HRESULT result) {
  UINT line = 0;
  UINT column = 0;
  if (reader != nullptr) {
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
  }
  std::string text = "Error: " + Printable(path) + " is not a DAT file: " + WordsOf(result);
  if (line != 0) text += " at line " + std::to_string(line) + ", column " + std::to_string(column);
  return DatError{text};
}

}  // namespace

bool DatSupported() { return LoadCreateXmlReader() != nullptr; }

std::variant<Dat, DatError> ParseDat(std::string_view text, const std::string& path) {
  const CreateXmlReaderFunction create = LoadCreateXmlReader();
  if (create == nullptr) return DatError{"Error: cannot read DAT file " + Printable(path) + ": xmllite.dll is missing"};
  // Stands before the text is copied and before its size is narrowed to a UINT for the stream.
  if (text.size() > kLargestDat) return DatError{"Error: " + Printable(path) + " is larger than a DAT file can be"};
  // XmlLite as Wine has it cannot read a DTD's own declarations (an internal
  // subset), which the reader would not use anyway: the whole DOCTYPE is
  // blanked out, its line ends kept so that an error's line stays right.
  std::string blanked;
  // When no end was found there is no range to blank, and XmlLite gets the text unchanged.
  if (const auto doctype = FindDoctypeWithSubset(text); doctype && doctype->end) {
    blanked.assign(text);
    // Bytes are overwritten, not erased: a DOCTYPE of 13 characters, a line feed and "]>" becomes
    // 13 spaces, the line feed and 2 spaces.
    for (std::size_t i = doctype->start; i < *doctype->end; ++i)
      if (blanked[i] != '\n' && blanked[i] != '\r') blanked[i] = ' ';
    // From here text is a view of blanked, which is declared outside this block so that it
    // outlives the view.
    text = blanked;
  }
  Com<IStream> stream;
  *stream.out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  Com<IXmlReader> reader;
  // SHCreateMemStream reports failure by a null pointer only, so the stream is tested before a
  // reader is made.
  if (stream.get() == nullptr || FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr)))
    return DatError{"Error: cannot read DAT file " + Printable(path) + ": XmlLite did not start"};
  // No-Intro DATs name their DTD in a DOCTYPE; it is parsed, never fetched
  // (the reader has no resolver), and its entities cannot grow without end.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  reader->SetProperty(XmlReaderProperty_MaxEntityExpansion, 100000);
  // The words for SC_E_MAXELEMENTDEPTH name this limit; change both together.
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, 256);
  if (HRESULT result = reader->SetInput(stream.get()); FAILED(result)) return NotADat(reader.get(), path, result);

  Dat dat;
  // Depth 0 is the root element, 1 its children (the games), 2 theirs.
  int depth = -1;
  // Stays false under another root, whose elements are still read to the end, so that malformed
  // XML is reported as such first.
  bool rootIsDatafile = false;
  // Depth alone cannot tell a rom inside a game from one inside another child of the root, such as
  // a header.
  bool inGame = false;
  // Kept across reads, because the reader has left the game's start tag by the time its roms come.
  std::string game;
  XmlNodeType node = XmlNodeType_None;
  HRESULT result = S_OK;
  // The end of the file gives S_FALSE, which ends the loop but is no failure; the FAILED test
  // after the loop tells the two apart.
  while ((result = reader->Read(&node)) == S_OK) {
    if (node == XmlNodeType_EndElement) {
      // depth is still that of the element being closed, so this test has to come before the
      // decrement.
      if (depth == 1) inGame = false;
      --depth;
      continue;
    }
    if (node != XmlNodeType_Element) continue;
    // An element written as a single empty tag gets no EndElement node, so the end of this loop
    // must close it. This is asked before Attribute moves the reader off the element.
    const bool empty = reader->IsEmptyElement() != FALSE;
    // With a datafile holding one game with one empty rom tag, depth goes 0, 1, 2, back to 1 after
    // the rom, then 0 and -1 at the two end tags.
    ++depth;
    const std::string name = LocalName(*reader);
    if (depth == 0) {
      rootIsDatafile = name == "datafile";
    } else if (depth == 1 && rootIsDatafile && (name == "game" || name == "machine")) {
      inGame = !empty;
      game = Attribute(*reader, L"name").value_or("");
    } else if (depth == 2 && inGame && name == "rom") {
      // Stays optional, so that a rom without a size is passed on as having none, while the other
      // attributes become empty strings when missing.
      const std::optional<std::string> size = Attribute(*reader, L"size");
      const std::string crc32 = Attribute(*reader, L"crc").value_or("");
      const std::string sha1 = Attribute(*reader, L"sha1").value_or("");
      const std::string status = Attribute(*reader, L"status").value_or("");
      dat.Add(game, {size ? std::optional<std::string_view>(*size) : std::nullopt, crc32, sha1, status});
    }
    if (empty) {
      if (depth == 1) inGame = false;
      --depth;
    }
  }
  // An error anywhere refuses the whole file, and the games gathered so far are dropped.
  if (FAILED(result)) return NotADat(reader.get(), path, result);
  if (!rootIsDatafile) return DatError{"Error: " + Printable(path) + " is not a DAT file: it has no <datafile>"};
  return dat;
}

}  // namespace quorvel::convert
