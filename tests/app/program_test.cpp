// The window program as a user starts it: --version answers without a
// display, before any window or application object exists.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/child_process.h"

namespace {

using quorvel::cli_test::ChildResult;
using quorvel::cli_test::RunChild;

// A platform plugin that does not exist: an application object created under
// it ends the program at once, so only an answer given before it gets out.
const std::vector<std::pair<std::string, std::string>> kNoDisplay = {{"QT_QPA_PLATFORM", "no-such-platform"}};

TEST(WindowProgramTest, VersionIsAnsweredWithoutADisplay) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::vector<std::vector<std::string>> cases = {
      {"--version"}, {"-platform", "offscreen", "--version"},  // wherever it stands among Qt's own options
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const ChildResult r = RunChild(QUORVEL_WINDOW, args, kNoDisplay, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quorvel " QUORVEL_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }

  // Without it the program does build its application object, which fails
  // here: the environment above indeed leaves it no display.
  const ChildResult window = RunChild(QUORVEL_WINDOW, {}, kNoDisplay, dir);
  EXPECT_NE(window.status, 0);
  EXPECT_EQ(window.out, "");
}

}  // namespace
