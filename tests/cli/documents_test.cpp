// The manual page and the bash completion against the program's own table
// of commands and options: a command or option added to the table and not to
// them fails here. The completion is run by bash itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "testing/temp_folder.h"

namespace quorvel::cli {
namespace {

#ifndef _WIN32

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// roff writes each '-' of an option as "\-".
std::string Roff(std::string_view text) {
  std::string escaped;
  for (const char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

TEST(Documents, TheManualPageNamesEveryCommandAndOption) {
  const std::string page = ReadText(QUORVEL_SOURCE_DIR "/packaging/quorvel-cli.1");
  ASSERT_FALSE(page.empty());
  const std::string commands = page.substr(page.find(".SH COMMANDS"));
  for (const CommandEntry& entry : Commands()) {
    EXPECT_NE(page.find("\n.B quorvel-cli " + std::string(entry.word) + "\n"), std::string::npos) << entry.word;
    EXPECT_NE(commands.find("\n.TP\n.B " + std::string(entry.word) + "\n"), std::string::npos) << entry.word;
  }
  const std::string options = page.substr(page.find(".SH OPTIONS"));
  for (const OptionEntry& option : Options()) {
    EXPECT_NE(options.find("\n.TP\n.B" + std::string(option.value.empty() ? " " : "I ") + Roff(option.name)),
              std::string::npos)
        << option.name;
  }
}

// The text of the manual page's entry that starts with the line head, its
// lines joined by spaces.
std::string ManualEntry(const std::string& page, const std::string& head) {
  const std::size_t start = page.find("\n.TP\n" + head + "\n");
  if (start == std::string::npos) return "";
  const std::size_t body = start + head.size() + 5;
  std::string entry = page.substr(body, std::min(page.find("\n.TP\n", body), page.find("\n.SH ", body)) - body);
  std::replace(entry.begin(), entry.end(), '\n', ' ');
  return entry;
}

std::string Joined(std::string_view text) {
  std::string joined(text);
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  return joined;
}

// The manual page says what the program's own help says, where it once did
// not: the rule nes2bin splits by, and what --bank means on the saves
// commands.
TEST(Documents, TheManualPageAgreesWithTheHelp) {
  const std::string page = ReadText(QUORVEL_SOURCE_DIR "/packaging/quorvel-cli.1");
  const std::string splitRule = "header byte 6 is exactly 0x40 or 0x10";
  EXPECT_NE(Joined(FindCommand("nes2bin")->details).find(splitRule), std::string::npos);
  EXPECT_NE(ManualEntry(page, ".B nes2bin").find(splitRule), std::string::npos) << ManualEntry(page, ".B nes2bin");

  const std::string allBanks = "all 32 banks";
  const OptionEntry& bank =
      *std::find_if(Options().begin(), Options().end(), [](const OptionEntry& o) { return o.bit == kOptBank; });
  for (const char* command : {"saves backup", "saves restore"})
    EXPECT_NE(std::string(OptionHelp(*FindCommand(command), bank)).find(allBanks), std::string::npos) << command;
  EXPECT_NE(ManualEntry(page, ".BI \\-\\-bank \" N\"").find(allBanks), std::string::npos);
}

// The program names of the paths "build/FOLDER/PROGRAM" in text (FOLDER of
// [a-z_], PROGRAM of [a-z-], not part of a longer word before "build/").
std::vector<std::string> ProgramsUnderBuild(const std::string& text) {
  const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  const auto spanOf = [&](std::size_t at, auto accepts) {
    std::size_t end = at;
    while (end < text.size() && accepts(text[end])) ++end;
    return end;
  };
  std::vector<std::string> programs;
  for (std::size_t at = text.find("build/"); at != std::string::npos; at = text.find("build/", at + 1)) {
    if (at > 0 && isWordChar(text[at - 1])) continue;
    const std::size_t folderEnd = spanOf(at + 6, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    if (folderEnd == at + 6 || folderEnd >= text.size() || text[folderEnd] != '/') continue;
    const std::size_t nameEnd = spanOf(folderEnd + 1, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    if (nameEnd > folderEnd + 1) programs.push_back(text.substr(folderEnd + 1, nameEnd - folderEnd - 1));
  }
  return programs;
}

// The README's quick start builds with scripts/run-window, and it and the
// user's pages of docs/ then run the programs from build/: each must be one
// that script builds.
TEST(Documents, TheWindowScriptBuildsEveryProgramTheReadmeRuns) {
  std::string readme = ReadText(QUORVEL_SOURCE_DIR "/README.md");
  for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_SOURCE_DIR "/docs"))
    if (entry.path().extension() == ".md") readme += ReadText(entry.path().string());
  const std::string script = ReadText(QUORVEL_SOURCE_DIR "/scripts/run-window");
  const std::size_t targetsAt = script.find(" --target ");
  ASSERT_NE(targetsAt, std::string::npos);
  std::set<std::string> built;
  std::istringstream targets(script.substr(targetsAt + 10, script.find('\n', targetsAt) - targetsAt - 10));
  for (std::string word; targets >> word && !word.starts_with("-");) built.insert(word);

  std::set<std::string> run;
  for (const std::string& path : ProgramsUnderBuild(readme)) run.insert(path);
  EXPECT_FALSE(run.empty());
  for (const std::string& name : run) EXPECT_EQ(built.count(name), 1u) << name << " is not built by run-window";
}

// The words bash offers after the words typed (as bash words: '' is an
// empty one); the last one is the word being completed.
std::set<std::string> Complete(const std::string& typed) {
  const testing::TempFolder temp("quorvel-completion");
  const std::string script = "source '" QUORVEL_SOURCE_DIR
                             "/packaging/quorvel-cli.bash-completion'\n"
                             "COMP_WORDS=(" +
                             typed +
                             ")\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_quorvel_cli\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const std::string path =
      temp.WriteFile("complete.sh", std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
  std::set<std::string> words;
  std::FILE* pipe = popen(("bash '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return words;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string word(line);
    if (!word.empty() && word.back() == '\n') word.pop_back();
    if (!word.empty()) words.insert(word);
  }
  pclose(pipe);
  return words;
}

TEST(Documents, TheCompletionOffersEveryCommandAndItsOptions) {
  // A command of two words ("saves backup") is offered by its first word, and
  // its second after that.
  std::set<std::string> commands = {"--help", "--version"};
  std::map<std::string, std::set<std::string>> actions;
  for (const CommandEntry& entry : Commands()) {
    const std::string word(entry.word);
    const std::size_t space = word.find(' ');
    commands.insert(word.substr(0, space));
    if (space != std::string::npos) actions[word.substr(0, space)].insert(word.substr(space + 1));
  }
  EXPECT_EQ(Complete("quorvel-cli ''"), commands);
  for (const auto& [group, second] : actions) EXPECT_EQ(Complete("quorvel-cli " + group + " ''"), second) << group;

  for (const CommandEntry& entry : Commands()) {
    SCOPED_TRACE(entry.word);
    std::set<std::string> options = {"--help"};
    for (const OptionEntry& option : Options()) {
      if (((entry.options | kOptJson) & option.bit) != 0) options.insert(std::string(option.name));
    }
    EXPECT_EQ(Complete("quorvel-cli " + std::string(entry.word) + " -"), options);
    if (entry.takesStorage) {
      EXPECT_EQ(Complete("quorvel-cli " + std::string(entry.word) + " ''"),
                (std::set<std::string>{"prg", "chr", "sram"}));
    }
  }
  // A value is completed as what it is, and does not count as the storage.
  EXPECT_EQ(Complete("quorvel-cli read --bank 9"), (std::set<std::string>{"9"}));
  EXPECT_EQ(Complete("quorvel-cli read --device QV1 ''"), (std::set<std::string>{"prg", "chr", "sram"}));
}

#endif

}  // namespace
}  // namespace quorvel::cli
