// The reading of the docs' examples and the comparison of their lines: a
// fault here would let every example pass whatever the program prints.
#include "doc_examples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::docs_test {
namespace {

using Lines = std::vector<std::string>;

// The page surrounds two real console blocks with look-alikes that must yield nothing: an sh
// block, an info string that merely begins with the word ("consoles"), and a console fence quoted
// inside a four-backtick block, where the shorter inner fences are plain text and neither open nor
// close anything.
TEST(DocExamplesParse, ReadsCommandsAndTheirLinesFromConsoleBlocksOnly) {
  const std::string page =
      "Text\n"
      "```sh\n"
      "scripts/run-tests\n"
      "```\n"
      "```console cartridges=3\n"
      "$ quorvel-cli detect\n"
      "Quorvel is present!\n"
      "\n"
      "$ quorvel-cli list\n"
      "```\n"
      "```consoles\n"
      "$ not a console block\n"
      "```\n"
      "```console\n"
      "$ quorvel-cli --version\n"
      "quorvel-cli 0.1.0\n"
      "```\n"
      "````\n"
      "```console\n"
      "$ shown inside a block of four backticks, not run\n"
      "```\n"
      "````\n";
  const std::vector<ExampleBlock> blocks = ParseExamples("cli.md", page);
  // Fatal on a wrong count, because the checks below index into the vector.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].file, "cli.md");
  EXPECT_EQ(blocks[0].line, 5);
  EXPECT_EQ(blocks[0].cartridges, 3);
  ASSERT_EQ(blocks[0].commands.size(), 2u);
  EXPECT_EQ(blocks[0].commands[0].command, "quorvel-cli detect");
  // The blank line before the next command still belongs to this one. Parsing keeps it, and
  // Matches is what later disregards empty lines at the end.
  EXPECT_EQ(blocks[0].commands[0].lines, (Lines{"Quorvel is present!", ""}));
  EXPECT_EQ(blocks[0].commands[1].command, "quorvel-cli list");
  EXPECT_TRUE(blocks[0].commands[1].lines.empty());
  EXPECT_EQ(blocks[1].cartridges, 1);
  ASSERT_EQ(blocks[1].commands.size(), 1u);
  EXPECT_EQ(blocks[1].commands[0].lines, (Lines{"quorvel-cli 0.1.0"}));
}

TEST(DocExamplesParse, FindsExamplesWrittenOutsideConsoleBlocks) {
  const std::string page =
      "```sh\n"
      "quorvel-cli detect\n"
      "#   Quorvel is present!\n"
      "```\n"
      "```\n"
      "$ quorvel-cli list\n"
      "```\n"
      "```sh\n"
      "# a comment, no command before it\n"
      "#   indented comment\n"
      "```\n"
      "```console\n"
      "$ quorvel-cli detect\n"
      "```\n"
      "````markdown\n"
      "```console\n"
      "$ quorvel-cli list\n"
      "```\n"
      "````\n";
  EXPECT_EQ(
      ExamplesOutsideConsoleBlocks("cli.md", page),
      (Lines{"cli.md:3: #   Quorvel is present!", "cli.md:6: $ quorvel-cli list", "cli.md:17: $ quorvel-cli list"}));
}

TEST(DocExamplesNormalised, ReplacesWhatChangesFromRunToRun) {
  // The last cases guard against replacing too much: 114:02:11 contains 14:02:11, and 2026-12-245
  // begins like a date, yet a digit touching either end must prevent the match. The seconds value
  // may also be in exponent form, as in 2e-05.
  const struct {
    const char* line;
    const char* normalised;
  } cases[] = {
      {"Time: 14:02:11", "Time: HH:MM:SS"},
      {"Saves kept: QV0001 2026-12-24 14-03-20 bank 3.srm", "Saves kept: QV0001 YYYY-MM-DD HH-MM-SS bank 3.srm"},
      {R"({"seconds":0.0021,"error":null})", R"({"seconds":S,"error":null})"},
      {R"({"seconds":2e-05})", R"({"seconds":S})"},
      {"CRC32: 3de23e27", "CRC32: 3de23e27"},
      {"Read size 8388608 is done.", "Read size 8388608 is done."},
      {"address 0x2000-0x2fff", "address 0x2000-0x2fff"},
      {"digits that run on: 2026-12-245 and 114:02:11", "digits that run on: 2026-12-245 and 114:02:11"},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalised(c.line), c.normalised) << c.line;
}

TEST(DocExamplesMatch, ComparesLineByLineWithItsWildcards) {
  // Each wildcard has a case that matches and one that must not, so a comparison that accepts
  // everything fails here too. "{}" against one empty line matches because trailing empty lines
  // are dropped, leaving both sides with none. The "a.c" case fails if the text around "…" is ever
  // treated as a regular expression, where the dot would accept the "b".
  const struct {
    const char* what;
    Lines expected;
    Lines printed;
    bool matches;
  } cases[] = {
      {"the same lines", {"a", "b"}, {"a", "b"}, true},
      {"a changed line", {"a", "b"}, {"a", "c"}, false},
      {"a line missing", {"a", "b"}, {"a"}, false},
      {"a line more", {"a"}, {"a", "b"}, false},
      {"an empty line in the middle counts", {"a", "b"}, {"a", "", "b"}, false},
      {"trailing empty lines do not count", {"a", ""}, {"a", "", ""}, true},
      {"... stands for no line", {"a", "...", "b"}, {"a", "b"}, true},
      {"... stands for many", {"a", "...", "z"}, {"a", "b", "c", "z"}, true},
      {"... at the end", {"a", "..."}, {"a", "b", "c"}, true},
      {"... still needs the lines after it", {"...", "z"}, {"a", "b"}, false},
      {"# varies stands for one line", {"a", "Seconds 2.3  # varies"}, {"a", "Seconds 9.1"}, true},
      {"# varies needs its line", {"a", "x  # varies"}, {"a"}, false},
      {"times differ", {"Time: 14:02:11"}, {"Time: 09:00:59"}, true},
      {"but the text around them must not", {"Time: 14:02:11"}, {"Time is 09:00:59"}, false},
      {"… stands for any text", {"QVEMU0001  done  1048576  …"}, {"QVEMU0001  done  1048576  2.3"}, true},
      {"… in the middle", {"Time is … now"}, {"Time is late now"}, true},
      {"… twice", {"a … c … e"}, {"a b c d e"}, true},
      {"… twice, the pieces in order", {"a … d … c"}, {"a c d"}, false},
      {"but the rest of the line counts", {"QVEMU0001  done  …"}, {"QVEMU0001  mismatch  2.3"}, false},
      {"a line with … is no pattern otherwise", {"a.c (…)"}, {"abc (x)"}, false},
      {"nothing expected, nothing printed", {}, {""}, true},
  };
  // Non-fatal, so one wrong case does not hide the rest, and the case's description identifies it
  // in the output.
  for (const auto& c : cases) EXPECT_EQ(Matches(c.expected, c.printed), c.matches) << c.what;
}

}  // namespace
}  // namespace quorvel::docs_test
