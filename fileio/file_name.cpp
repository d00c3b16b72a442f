#include "fileio/file_name.h"

#include <array>
#include <cstdint>

namespace quorvel::fileio {

namespace {

constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kEscaped = "/\\<>:\"|?*#&%";
// What a cut spelling ends in: "%~" and the 16 digits of the hash.
constexpr std::size_t kHashSuffixSize = 2 + 16;

bool StandsForItself(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && kEscaped.find(c) == std::string_view::npos;
}

void AppendEscape(std::string& out, unsigned char byte) {
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0xF];
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether Windows takes a name with this start for a device: the part before
// the first '.', without its trailing spaces, is one of the device names.
bool IsDeviceName(std::string_view name) {
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  std::string upper;
  for (const char c : name) upper += Upper(c);
  for (const std::string_view device : kNames)
    if (upper == device) return true;
  // COM0 to COM9 and LPT0 to LPT9.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// FNV-1a, 64 bits: the same digits on every system and in every run.
std::uint64_t HashOf(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string FileNameSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (StandsForItself(c)) {
      out += c;
    } else {
      AppendEscape(out, static_cast<unsigned char>(c));
    }
  }
  if (IsDeviceName(out)) {
    std::string first;
    AppendEscape(first, static_cast<unsigned char>(out.front()));
    out.replace(0, 1, first);
  }
  if (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
    const auto last = static_cast<unsigned char>(out.back());
    out.pop_back();
    AppendEscape(out, last);
  }
  if (out.size() <= kFileNameSafeMax) return out;

  std::size_t cut = kFileNameSafeMax - kHashSuffixSize;
  // An escape is three bytes: a cut within one goes back to its '%'.
  if (out[cut - 1] == '%') {
    cut -= 1;
  } else if (out[cut - 2] == '%') {
    cut -= 2;
  }
  out.resize(cut);
  out += "%~";
  const std::uint64_t hash = HashOf(text);
  for (int shift = 60; shift >= 0; shift -= 4) out += kUpperHex[(hash >> shift) & 0xF];
  return out;
}

}  // namespace quorvel::fileio
