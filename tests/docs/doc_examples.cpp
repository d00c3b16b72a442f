#include "doc_examples.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorvel::docs_test {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kConsole = "console";
constexpr std::string_view kPrompt = "$ ";
constexpr std::string_view kAnyLines = "...";
constexpr std::string_view kVaries = "# varies";
constexpr std::string_view kAnyText = "\u2026";  // "…", in UTF-8

// Whether text is pieces in order, "…" between them standing for any text.
bool MatchesPieces(std::string_view text, std::string_view pattern) {
  const std::size_t first = pattern.find(kAnyText);
  if (first == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, first))) return false;
  text.remove_prefix(first);
  pattern.remove_prefix(first + kAnyText.size());
  for (std::size_t next = pattern.find(kAnyText); next != std::string_view::npos; next = pattern.find(kAnyText)) {
    const std::size_t at = text.find(pattern.substr(0, next));
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + next);
    pattern.remove_prefix(next + kAnyText.size());
  }
  return text.size() >= pattern.size() && text.ends_with(pattern);
}

// Whether a printed line is what the doc's line says.
bool SameLine(const std::string& expected, const std::string& printed) {
  return expected.ends_with(kVaries) || MatchesPieces(Normalised(printed), Normalised(expected));
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether the text at `at` has the shape ('9' a digit, anything else itself)
// and stands apart from the word characters around it.
bool HasShape(std::string_view text, std::size_t at, std::string_view shape) {
  if (at + shape.size() > text.size()) return false;
  if (at > 0 && IsWordChar(text[at - 1])) return false;
  if (at + shape.size() < text.size() && IsWordChar(text[at + shape.size()])) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[at + i];
    if (shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(c)) == 0 : c != shape[i]) return false;
  }
  return true;
}

// The fenced blocks of a page, line by line: a block opens with three or more
// backticks and its info string, and closes with a line of at least as many
// backticks and nothing else, so that a block of four can show one of three.
class Fences {
 public:
  // Takes the next line; true when it opens or closes a block.
  bool Take(std::string_view line) {
    const std::size_t ticks = std::min(line.find_first_not_of('`'), line.size());
    if (ticks < kFence.size()) return false;
    if (open_ == 0) {
      open_ = ticks;
      info_ = std::string(line.substr(ticks));
      return true;
    }
    if (ticks < open_ || line.find_first_not_of(' ', ticks) != std::string_view::npos) return false;
    open_ = 0;
    return true;
  }
  bool Inside() const { return open_ != 0; }
  // The info string of the block the last line opened.
  const std::string& Info() const { return info_; }

 private:
  std::size_t open_ = 0;  // the opening fence's backticks; 0 outside a block
  std::string info_;
};

// The info string's "cartridges=N", 1 without one.
int CartridgesOf(std::string_view info) {
  constexpr std::string_view kKey = "cartridges=";
  const std::size_t at = info.find(kKey);
  if (at == std::string_view::npos) return 1;
  return std::stoi(std::string(info.substr(at + kKey.size())));
}

// Whether the info string names a console block: its first word is "console".
bool IsConsole(std::string_view info) {
  return info.starts_with(kConsole) && (info.size() == kConsole.size() || info[kConsole.size()] == ' ');
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<ExampleBlock> ParseExamples(const std::string& file, std::string_view text) {
  std::vector<ExampleBlock> blocks;
  const std::vector<std::string> lines = SplitLines(text);
  Fences fences;
  bool console = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (fences.Take(line)) {
      console = fences.Inside() && IsConsole(fences.Info());
      if (console) blocks.push_back({file, static_cast<int>(i + 1), CartridgesOf(fences.Info()), {}});
      continue;
    }
    if (!fences.Inside() || !console) continue;
    ExampleBlock& block = blocks.back();
    if (line.starts_with(kPrompt)) {
      block.commands.push_back({line.substr(kPrompt.size()), {}});
    } else if (!block.commands.empty()) {
      block.commands.back().lines.push_back(line);
    }
  }
  return blocks;
}

std::vector<std::string> ExamplesOutsideConsoleBlocks(const std::string& file, std::string_view text) {
  std::vector<std::string> found;
  const std::vector<std::string> lines = SplitLines(text);
  Fences fences;
  bool console = false;
  bool afterCommand = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (fences.Take(line)) {
      console = fences.Inside() && IsConsole(fences.Info());
      afterCommand = false;
      continue;
    }
    if (!fences.Inside() || console) continue;
    const bool output = afterCommand && line.starts_with("#   ");
    if (line.starts_with(kPrompt) || output) {
      std::string place = file;
      place += ":" + std::to_string(i + 1) + ": ";
      found.push_back(place + line);
    }
    if (line.starts_with("quorvel-cli ") || line.find("/quorvel-cli ") != std::string::npos) afterCommand = true;
  }
  return found;
}

std::string Normalised(std::string_view line) {
  static constexpr std::pair<std::string_view, std::string_view> kShapes[] = {
      {"9999-99-99", "YYYY-MM-DD"},
      {"99:99:99", "HH:MM:SS"},
      {"99-99-99", "HH-MM-SS"},
  };
  constexpr std::string_view kSeconds = "\"seconds\":";
  std::string text;
  for (std::size_t at = 0; at < line.size();) {
    bool replaced = false;
    for (const auto& [shape, placeholder] : kShapes) {
      if (HasShape(line, at, shape)) {
        text += placeholder;
        at += shape.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (line.substr(at).starts_with(kSeconds)) {
      text += kSeconds;
      text += 'S';
      at += kSeconds.size();
      while (at < line.size() && std::string_view("0123456789.eE+-").find(line[at]) != std::string_view::npos) ++at;
      continue;
    }
    text += line[at++];
  }
  return text;
}

bool Matches(const std::vector<std::string>& expected, const std::vector<std::string>& printed) {
  auto trimmed = [](std::vector<std::string> lines) {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  };
  const std::vector<std::string> want = trimmed(expected);
  const std::vector<std::string> got = trimmed(printed);
  // can[i][j]: want from i on matches got from j on.
  std::vector<std::vector<bool>> can(want.size() + 1, std::vector<bool>(got.size() + 1, false));
  can[want.size()][got.size()] = true;
  for (std::size_t i = want.size(); i-- > 0;) {
    for (std::size_t j = got.size() + 1; j-- > 0;) {
      const std::string& line = want[i];
      if (line == kAnyLines) {
        can[i][j] = can[i + 1][j] || (j < got.size() && can[i][j + 1]);
      } else if (j < got.size()) {
        can[i][j] = SameLine(line, got[j]) && can[i + 1][j + 1];
      }
    }
  }
  return can[0][0];
}

}  // namespace quorvel::docs_test
