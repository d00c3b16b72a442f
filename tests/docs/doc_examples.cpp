#include "doc_examples.h"

#include <regex>
#include <utility>

namespace quorvel::docs_test {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kConsole = "console";
constexpr std::string_view kPrompt = "$ ";
constexpr std::string_view kAnyLines = "...";
constexpr std::string_view kVaries = "# varies";
constexpr std::string_view kAnyText = "\u2026";  // "…", in UTF-8

// Whether a printed line is what the doc's line says, "…" in it standing for
// any text.
bool SameLine(const std::string& expected, const std::string& printed) {
  if (expected.ends_with(kVaries)) return true;
  const std::string want = Normalised(expected);
  const std::string got = Normalised(printed);
  if (want.find(kAnyText) == std::string::npos) return want == got;
  std::string pattern;
  std::size_t start = 0;
  for (std::size_t at = want.find(kAnyText); start <= want.size(); at = want.find(kAnyText, start)) {
    const std::size_t end = at == std::string::npos ? want.size() : at;
    for (const char c : want.substr(start, end - start)) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    if (at == std::string::npos) break;
    pattern += ".*";
    start = at + kAnyText.size();
  }
  return std::regex_match(got, std::regex(pattern));
}

bool IsFence(std::string_view line) { return line.starts_with(kFence); }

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
  bool inBlock = false;
  bool console = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsFence(line)) {
      if (!inBlock) {
        const std::string_view info = std::string_view(line).substr(kFence.size());
        console = IsConsole(info);
        if (console) blocks.push_back({file, static_cast<int>(i + 1), CartridgesOf(info), {}});
      }
      inBlock = !inBlock;
      continue;
    }
    if (!inBlock || !console) continue;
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
  bool inBlock = false;
  bool console = false;
  bool afterCommand = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsFence(line)) {
      if (!inBlock) console = IsConsole(std::string_view(line).substr(kFence.size()));
      inBlock = !inBlock;
      afterCommand = false;
      continue;
    }
    if (!inBlock || console) continue;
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
  static const std::pair<std::regex, const char*> kRules[] = {
      {std::regex(R"(\b\d{4}-\d{2}-\d{2}\b)"), "YYYY-MM-DD"},
      {std::regex(R"(\b\d{2}:\d{2}:\d{2}\b)"), "HH:MM:SS"},
      {std::regex(R"(\b\d{2}-\d{2}-\d{2}\b)"), "HH-MM-SS"},
      {std::regex(R"("seconds":[0-9.eE+-]+)"), "\"seconds\":S"},
  };
  std::string text(line);
  for (const auto& [pattern, placeholder] : kRules) text = std::regex_replace(text, pattern, placeholder);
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
