// ParseDat on Windows with XmlLite, the XML reader every Windows since Vista
// ships as a system DLL. mingw-w64 has its header but no import library, so
// xmllite.dll is loaded when the first DAT is read, from the system folder
// only: nothing goes beside the program, and nothing beside it is taken.
#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>
#include <xmllite.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "convert/dat.h"
#include "convert/printable.h"

namespace quorvel::convert {

namespace {

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// CreateXmlReader from the system's xmllite.dll; null when it is not there.
CreateXmlReaderFunction LoadCreateXmlReader() {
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
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return pointer_; }
  T** out() { return &pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }

 private:
  T* pointer_ = nullptr;
};

std::string Utf8Of(const wchar_t* text, UINT length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The current element's attribute of that name, as UTF-8; nothing when it
// has none.
std::optional<std::string> Attribute(IXmlReader& reader, const wchar_t* name) {
  if (reader.MoveToAttributeByName(name, nullptr) != S_OK) return std::nullopt;
  const wchar_t* value = nullptr;
  UINT length = 0;
  std::optional<std::string> text;
  if (SUCCEEDED(reader.GetValue(&value, &length))) text = Utf8Of(value, length);
  reader.MoveToElement();
  return text;
}

std::string LocalName(IXmlReader& reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetLocalName(&name, &length))) return {};
  return Utf8Of(name, length);
}

DatError NotADat(IXmlReader* reader, const std::string& path, HRESULT result) {
  UINT line = 0;
  UINT column = 0;
  if (reader != nullptr) {
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
  }
  char where[96];
  std::snprintf(where, sizeof where, "XML error 0x%08lx at line %u, column %u", static_cast<unsigned long>(result),
                line, column);
  return DatError{"Error: " + Printable(path) + " is not a DAT file: " + where};
}

}  // namespace

bool DatSupported() { return LoadCreateXmlReader() != nullptr; }

std::variant<std::vector<DatRom>, DatError> ParseDat(std::string_view text, const std::string& path) {
  const CreateXmlReaderFunction create = LoadCreateXmlReader();
  if (create == nullptr) return DatError{"Error: cannot read DAT file " + Printable(path) + ": xmllite.dll is missing"};
  if (text.size() > kLargestDat) return DatError{"Error: " + Printable(path) + " is larger than a DAT file can be"};
  Com<IStream> stream;
  *stream.out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  Com<IXmlReader> reader;
  if (stream.get() == nullptr || FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr)))
    return DatError{"Error: cannot read DAT file " + Printable(path) + ": XmlLite did not start"};
  // No-Intro DATs name their DTD in a DOCTYPE; it is parsed, never fetched
  // (the reader has no resolver), and its entities cannot grow without end.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  reader->SetProperty(XmlReaderProperty_MaxEntityExpansion, 100000);
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, 256);
  if (HRESULT result = reader->SetInput(stream.get()); FAILED(result)) return NotADat(reader.get(), path, result);

  std::vector<DatRom> roms;
  // Depth 0 is the root element, 1 its children (the games), 2 theirs.
  int depth = -1;
  bool rootIsDatafile = false;
  bool inGame = false;
  std::string game;
  XmlNodeType node = XmlNodeType_None;
  HRESULT result = S_OK;
  while ((result = reader->Read(&node)) == S_OK) {
    if (node == XmlNodeType_EndElement) {
      if (depth == 1) inGame = false;
      --depth;
      continue;
    }
    if (node != XmlNodeType_Element) continue;
    const bool empty = reader->IsEmptyElement() != FALSE;
    ++depth;
    const std::string name = LocalName(*reader);
    if (depth == 0) {
      rootIsDatafile = name == "datafile";
    } else if (depth == 1 && rootIsDatafile && (name == "game" || name == "machine")) {
      inGame = !empty;
      game = Attribute(*reader, L"name").value_or("");
    } else if (depth == 2 && inGame && name == "rom") {
      DatRom entry;
      entry.game = game;
      if (const std::optional<std::string> size = Attribute(*reader, L"size")) {
        entry.size = DatSizeOf(*size);
        entry.sizeUnreadable = !entry.size;
      }
      entry.crc32 = LowerCase(Attribute(*reader, L"crc").value_or(""));
      entry.sha1 = LowerCase(Attribute(*reader, L"sha1").value_or(""));
      entry.status = Attribute(*reader, L"status").value_or("");
      roms.push_back(std::move(entry));
    }
    if (empty) {
      if (depth == 1) inGame = false;
      --depth;
    }
  }
  if (FAILED(result)) return NotADat(reader.get(), path, result);
  if (!rootIsDatafile) return DatError{"Error: " + Printable(path) + " is not a DAT file: it has no <datafile>"};
  return roms;
}

}  // namespace quorvel::convert
