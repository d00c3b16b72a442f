// The terminal examples of the documentation, as the docs write them: a
// fenced block whose info string starts with "console", in which a line
// starting with "$ " is a command and the lines up to the next command are
// what it prints (standard output and error together). After "console" the
// info string may name the cartridges the block runs on ("cartridges=3").
//
// The printed lines are compared after the same normalisation on both sides
// (see Normalised), so that the time of day, the date and the seconds taken
// may differ; an expected line "..." stands for any number of lines, one that
// ends in "# varies" for any one line, and "…" (U+2026) in a line for any
// text there. Empty lines at the end of either side are not compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::docs_test {

struct ExampleCommand {
  std::string command;             // the words after "$ "
  std::vector<std::string> lines;  // what the doc says it prints
};

struct ExampleBlock {
  std::string file;  // the page, relative to docs/
  int line = 0;      // of the opening fence, from 1
  int cartridges = 1;
  std::vector<ExampleCommand> commands;
};

// The console blocks of one page's text.
std::vector<ExampleBlock> ParseExamples(const std::string& file, std::string_view text);

// Where a fenced block that is not a console block holds lines written like
// an example's ("$ " commands, or "#   " output after a command): the page and
// line of each, so that an example cannot leave the checked format unseen.
std::vector<std::string> ExamplesOutsideConsoleBlocks(const std::string& file, std::string_view text);

// The line with each date (YYYY-MM-DD), time of day (HH:MM:SS, or HH-MM-SS in
// a file name) and JSON "seconds" value replaced by a placeholder.
std::string Normalised(std::string_view line);

// Whether the printed lines are what the doc's lines say, by the rules above.
bool Matches(const std::vector<std::string>& expected, const std::vector<std::string>& printed);

// The text split at '\n'; a final line end ends the last line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace quorvel::docs_test
