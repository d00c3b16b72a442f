// DataFolder from the environment: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share; nothing without either.
#include "fileio/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::fileio {
namespace {

#ifndef _WIN32

// Sets a variable for the test's length, or unsets it (nothing), and puts
// back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST(DataFolder, FollowsTheBaseDirectoryRules) {
  const struct Case {
    const char* name;
    std::optional<std::string> xdg, home, folder;
  } cases[] = {
      {"XDG_DATA_HOME", "/data", "/home/u", "/data/quorvel"},
      {"its trailing slash", "/data/", "/home/u", "/data/quorvel"},
      {"a relative XDG_DATA_HOME is ignored", "data", "/home/u", "/home/u/.local/share/quorvel"},
      {"an empty one too", "", "/home/u", "/home/u/.local/share/quorvel"},
      {"HOME without XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share/quorvel"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(DataFolder(), c.folder);
    EXPECT_EQ(DataSubfolder("dat"), c.folder ? std::optional(*c.folder + "/dat") : std::nullopt);
  }
}

#else

TEST(DataFolder, IsQuorvelInTheLocalApplicationData) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr) GTEST_SKIP() << "no LOCALAPPDATA";
  const std::optional<std::string> folder = DataFolder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->ends_with("\\Quorvel")) << *folder;
  EXPECT_EQ(DataSubfolder("dat"), *folder + "\\Dat");
}

#endif

}  // namespace
}  // namespace quorvel::fileio
