// The columns of the help texts: every row's second column starts where the
// others' do, and no line of a column goes past what an 80-column console
// (the Windows default) shows without wrapping.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace quorvel::cli {
namespace {

// The lines of text after the line header, up to the next empty line.
std::vector<std::string> Section(const std::string& text, const std::string& header) {
  std::vector<std::string> lines;
  std::size_t start = text.find("\n" + header + "\n");
  if (start == std::string::npos) return lines;
  start += header.size() + 2;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos && end > start; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Where the second column of a row starts: after the first run of two
// spaces that follows the row's first word; npos for a continuation line.
std::size_t SecondColumn(const std::string& row) {
  if (row.rfind("  ", 0) != 0 || row.size() < 3 || row[2] == ' ') return std::string::npos;
  const std::size_t gap = row.find("  ", 2);
  return gap == std::string::npos ? gap : row.find_first_not_of(' ', gap);
}

// Checks that a section's rows have their second column at one place, that
// each continuation line is indented to it, and that no line is wider than 79.
void ExpectColumns(const std::vector<std::string>& rows, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(rows.empty());
  const std::size_t column = SecondColumn(rows.front());
  ASSERT_NE(column, std::string::npos) << rows.front();
  for (const std::string& row : rows) {
    EXPECT_LE(row.size(), 79U) << row;
    const std::size_t second = SecondColumn(row);
    if (second == std::string::npos) {
      EXPECT_EQ(row.find_first_not_of(' '), column) << "continuation: " << row;
    } else {
      EXPECT_EQ(second, column) << row;
    }
  }
}

TEST(HelpColumns, CommandsAndOptionsLineUp) {
  ExpectColumns(Section(HelpText(), "Commands:"), "quorvel-cli --help");
  for (const CommandEntry& entry : Commands())
    ExpectColumns(Section(CommandHelpText(entry), "Options:"), std::string(entry.word) + " --help");
}

}  // namespace
}  // namespace quorvel::cli
